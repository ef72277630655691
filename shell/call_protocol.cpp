#include "shell/call_protocol.h"

#include <utility>

namespace tdr {
namespace {

std::string lineOf(std::string_view key, const ojson& value) {
  ojson o = ojson::object();
  o[std::string(key)] = value;
  return toJsonText(o) + "\n";
}

}  // namespace

std::string callArgsText(const json& message) {
  auto args = message.find("args");
  return args == message.end() ? "[]" : args->dump(-1, ' ', false, json::error_handler_t::replace);
}

CallRequest readCallBody(std::string_view text) {
  CallRequest r;
  auto body = parseJson(text);
  if (r.error = callBodyProblem(body, text); !r.error.empty()) return r;
  r.name = body->find("name")->get<std::string>();
  r.args = callArgsText(*body);
  return r;
}

std::string callReplyText(CallOutcome out) {
  if (out.kind == CallOutcome::Kind::Ran && out.resultText) {
    std::string reply = std::move(*out.resultText);
    reply.insert(0, "{\"result\":");
    reply.push_back('}');
    return reply;
  }
  ojson reply = ojson::object();
  if (out.kind == CallOutcome::Kind::Ran) {
    reply["result"] = std::move(out.result);
  } else {
    reply["error"] = out.error;
  }
  return toJsonText(reply);
}

void runStreamedCall(const BoundObject& bound, std::string_view body, std::stop_token stop,
                     const std::string& page, const AnswerLineWriter& write) {
  CallRequest req = readCallBody(body);
  if (!req.error.empty()) {
    write(lineOf("error", req.error), true);
    return;
  }
  ListingParts parts;
  std::string frame;
  parts.part = [&](std::string_view piece) {
    frame.assign("{\"part\":").append(piece).append("}\n");
    write(frame, false);
  };
  parts.restart = [&] { write("{\"restart\":true}\n", false); };
  CallOutcome o = [&] {
    PageCallScope scope(std::move(stop), &parts, page);
    return bound.call(req.name, req.args);
  }();
  if (o.kind == CallOutcome::Kind::Ran) {
    std::string line = "{\"result\":";
    line += o.resultJson();
    line += "}\n";
    write(line, true);
    return;
  }
  write(lineOf("error", o.error), true);
}

}  // namespace tdr
