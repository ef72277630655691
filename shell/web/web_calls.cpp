// Boost 1.74's asio/awaitable.hpp uses std::exchange without including <utility>; with g++ 12
// and C++23 nothing else brings it in first.
#include <utility>
// Keep the line above first.

// The web shell's calls, each on a thread of its own: a call answered whole, a call whose
// answer is streamed, and a dialog.
#include "shell/web/server.h"
#include "shell/web/streamed_answer.h"

namespace tdr::web {
namespace {

// A call's body: the operation's name and its arguments as JSON text, or the reason it can't
// be called.
struct CallRequest {
  std::string name;
  std::string args;
  std::string error;
};

CallRequest readCallBody(const std::string& text) {
  CallRequest r;
  auto body = parseJson(text);
  if (r.error = callBodyProblem(body, text); !r.error.empty()) return r;
  auto name = body->find("name");
  r.name = name->get<std::string>();
  auto args = body->find("args");
  r.args = args == body->end() ? "[]" : args->dump(-1, ' ', false, json::error_handler_t::replace);
  return r;
}

}  // namespace

// As lines of JSON: {"part":...}, {"restart":true}, and last {"result":...} or {"error":...}.
void Server::runStreamed(const std::string& text, const std::string& page, StreamedAnswer& out,
                         const std::function<void()>& wake) {
  CallRequest req = readCallBody(text);
  auto finish = [&](const ojson& last) {
    std::string line = toJsonText(last);
    line += '\n';
    out.push(line, true);
  };
  if (!req.error.empty()) {
    ojson e = ojson::object();
    e["error"] = req.error;
    return finish(e);
  }
  ListingParts parts;
  std::string frame;
  parts.part = [&](std::string_view piece) {
    frame.assign("{\"part\":").append(piece).append("}\n");
    if (out.push(frame)) wake();
  };
  parts.restart = [&] {
    if (out.push("{\"restart\":true}\n")) wake();
  };
  PageCallScope scope(out.token(), &parts, page);
  CallOutcome o = bound.call(req.name, req.args);
  if (o.kind == CallOutcome::Kind::Ran) {
    std::string line = "{\"result\":";
    line += o.resultJson();
    line += "}\n";
    out.push(line, true);
    return;
  }
  ojson e = ojson::object();
  e["error"] = o.error;
  finish(e);
}

Reply Server::runCall(const std::string& text, std::stop_token gone, const std::string& page) {
  CallRequest req = readCallBody(text);
  if (!req.error.empty()) return errorReply(http::status::bad_request, req.error);
  PageCallScope scope(std::move(gone), nullptr, page);
  CallOutcome out = bound.call(req.name, req.args);
  ojson reply = ojson::object();
  switch (out.kind) {
    case CallOutcome::Kind::Ran:
      if (out.resultText) {
        // Ready text goes out as it is, never read into values and written again.
        // Wrapped in place: a listing's answer comes with room for it.
        Reply r;
        r.body = std::move(*out.resultText);
        r.body.insert(0, "{\"result\":");
        r.body.push_back('}');
        return r;
      }
      reply["result"] = std::move(out.result);
      return jsonReply(http::status::ok, reply);
    case CallOutcome::Kind::Rejected:
      reply["error"] = out.error;
      return jsonReply(http::status::ok, reply);
    case CallOutcome::Kind::UnknownOperation:
      break;
  }
  return errorReply(http::status::not_found, out.error);
}

Reply Server::runDialog(const std::string& text) {
  auto body = parseJson(text);
  auto request = body ? parseDialogRequest(*body) : std::nullopt;
  if (!request) {
    return errorReply(http::status::bad_request,
                      "kind must be openFiles, chooseFolder or saveFile");
  }
  ojson reply = ojson::object();
  reply["answer"] = dialogAnswers.next();
  return jsonReply(http::status::ok, reply);
}

}  // namespace tdr::web
