// Boost 1.74's asio/awaitable.hpp uses std::exchange without including <utility>; with g++ 12
// and C++23 nothing else brings it in first.
#include <utility>
// Keep the line above first.

#include <boost/asio/post.hpp>
#include <cstdlib>
#include <vector>

#include "base/random.h"
#include "shell/call_protocol.h"
#include "shell/web/event_session.h"
#include "shell/web/http_session.h"
#include "shell/web/peer_user.h"
#include "shell/web/server.h"
#include "shell/web/streamed_answer.h"
#include "shell/web/web_platform.h"

namespace tdr::web {
namespace {

// When stopping, how long open sessions get to end before the loop is stopped under them.
constexpr std::chrono::seconds kStopDeadline{3};

std::string randomToken() {
  // Without a secret token the shell must not serve at all.
  auto raw = randomBytes(32);  // 256 bits
  if (!raw) std::abort();
  return hexOf(*raw);
}

}  // namespace

Server::Server(const PageFiles& pageFiles, BoundObject boundObject, WebShellOptions opts)
    : page(pageFiles),
      bound(std::move(boundObject)),
      options(std::move(opts)),
      token(randomToken()),
      maxConnections(connectionRoom(options.limits.maxConnections)),
      dialogAnswers(options.dialogAnswersFile) {
  if (const PageFile* f = page.find("/")) {
    index = injectScript(f->bytes(), bindingScript(bound, "http"));
  }
  hub->attach([this](std::string frame) {
    net::post(io, [this, frame = std::move(frame)] { broadcast(frame); });
  });
}

Server::~Server() {
  hub->detach();
  calls.wait();
}

RouteContext Server::routeContext() const {
  return {.port = port,
          .token = token,
          .index = index,
          .page = page,
          .bodyCap = options.limits.bodyCap};
}

std::expected<int, std::string> Server::bind() {
  error_code ec;
  tcp::endpoint at(net::ip::make_address_v4("127.0.0.1"),
                   static_cast<unsigned short>(options.port));
  acceptor_.open(at.protocol(), ec);
  // Only address reuse after a restart; never SO_REUSEPORT, which would let a second listener
  // share the port and receive some of the page's connections.
  if (!ec) acceptor_.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) acceptor_.bind(at, ec);
  if (!ec) acceptor_.listen(net::socket_base::max_listen_connections, ec);
  if (ec) {
    error_code ignored;
    acceptor_.close(ignored);
    return std::unexpected("cannot listen on 127.0.0.1:" + std::to_string(options.port) + ": " +
                           ec.message());
  }
  keepFromChildren(acceptor_.native_handle());
  port = acceptor_.local_endpoint(ec).port();
  return port;
}

bool Server::serve() {
  if (!acceptor_.is_open()) return false;
  accept();
  try {
    io.run();
  } catch (const std::exception&) {
    return false;
  }
  return true;
}

void Server::stop() {
  net::post(io, [this] { shutdown(); });
}

void Server::accept() {
  acceptor_.async_accept([this](error_code ec, tcp::socket socket) {
    if (stopping) return;
    if (ec == net::error::operation_aborted) return;
    if (ec == net::error::no_descriptors || ec == net::error::no_buffer_space ||
        ec == net::error::no_memory || ec == std::errc::too_many_files_open_in_system) {
      // Out of descriptors: give the oldest idle connection's back and try again shortly
      // (at once would spin while the listener stays readable).
      closeOldestIdle();
      acceptRetry_.expires_after(std::chrono::milliseconds(20));
      acceptRetry_.async_wait([this](error_code e) {
        if (!e && !stopping) accept();
      });
      return;
    }
    if (!ec) admit(std::move(socket));
    accept();
  });
}

void Server::admit(tcp::socket socket) {
  error_code e1, e2;
  tcp::endpoint local = socket.local_endpoint(e1);
  tcp::endpoint remote = socket.remote_endpoint(e2);
  if (e1 || e2) return;
  // Only this user's own programs are served: the program behind this shell can start any
  // program as the user. A connection from anyone else is closed before a byte of it is read,
  // or, where the owner is known only once the socket was used, before a byte of it is looked
  // at.
  const bool knownNow = peerKnownAtAccept();
  if (knownNow && !peerIsThisUser(local.data(), remote.data())) return;
  keepFromChildren(socket.native_handle());
  if (all.size() >= maxConnections && !closeOldestIdle()) return;
  auto session = std::make_shared<HttpSession>(*this, std::move(socket));
  if (!knownNow) session->vouchOnFirstBytes(local, remote);
  session->start();
}

bool Server::closeOldestIdle() {
  if (idle.empty()) return false;
  idle.front()->close();
  return true;
}

void Server::closed() {
  if (stopping && all.empty()) stopDeadline_.cancel();
}

void Server::broadcast(const std::string& frame) {
  // queueFrame may close a stream that fell behind, which takes it off the list.
  std::vector<std::weak_ptr<Session>> targets;
  targets.reserve(streams.size());
  for (EventSession* s : streams) targets.push_back(s->weak_from_this());
  for (auto& w : targets) {
    if (auto s = w.lock()) std::static_pointer_cast<EventSession>(s)->queueFrame(frame);
  }
}

void Server::shutdown() {
  if (stopping) return;
  stopping = true;
  hub->detach();
  error_code ignored;
  acceptor_.close(ignored);
  acceptRetry_.cancel();
  std::vector<std::shared_ptr<Session>> open;
  for (Session* s : all) open.push_back(s->shared_from_this());
  for (auto& s : open) s->stop();
  if (all.empty()) return;
  // Streams finish their last write, or are cut off after a short grace.
  stopDeadline_.expires_after(kStopDeadline);
  stopDeadline_.async_wait([this](error_code ec) {
    if (!ec) io.stop();
  });
}

Reply Server::runCall(const std::string& body, std::stop_token gone, const std::string& page) {
  CallRequest req = readCallBody(body);
  if (!req.error.empty()) return errorReply(http::status::bad_request, req.error);
  PageCallScope scope(std::move(gone), nullptr, page);
  CallOutcome out = bound.call(req.name, req.args);
  Reply r;
  if (out.kind == CallOutcome::Kind::UnknownOperation) r.status = http::status::not_found;
  r.body = callReplyText(std::move(out));
  return r;
}

void Server::runStreamed(const std::string& body, const std::string& page, StreamedAnswer& out,
                         const std::function<void()>& wake) {
  runStreamedCall(bound, body, out.token(), page, [&](std::string_view line, bool last) {
    if (!out.push(line, last)) return false;
    if (!last) wake();
    return true;
  });
}

Reply Server::runDialog(const std::string& body) {
  auto parsed = parseJson(body);
  auto request = parsed ? parseDialogRequest(*parsed) : std::nullopt;
  if (!request) {
    return errorReply(http::status::bad_request,
                      "kind must be openFiles, chooseFolder or saveFile");
  }
  ojson reply = ojson::object();
  // The system's own dialog where it has one (Windows), even beside the page's chooser.
  if (options.dialogAnswersFile.empty() && options.dialogs) {
    reply["answer"] = options.dialogs(*request);
    return jsonReply(http::status::ok, reply);
  }
  // Without answers to give, this shell has no file dialog: the page asks with its own chooser.
  if (options.dialogAnswersFile.empty())
    return errorReply(http::status::not_implemented, kNoFileDialog);
  reply["answer"] = dialogAnswers.next();
  return jsonReply(http::status::ok, reply);
}

}  // namespace tdr::web
