// Boost 1.74's asio/awaitable.hpp uses std::exchange without including <utility>; with g++ 12
// and C++23 nothing else brings it in first.
#include <utility>
// Keep the line above first.

#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <cctype>
#include <cstring>

#include "shell/web/answer_session.h"
#include "shell/web/event_session.h"
#include "shell/web/http_session.h"
#include "shell/web/peer_user.h"
#include "shell/web/server.h"

namespace tdr::web {
namespace {

namespace beast = boost::beast;

// The page that sent a request, as its binding names itself (a random name made when the page
// loads): short letters, digits and '-' only; anything else counts as no name.
std::string pageName(const std::optional<std::string>& given) {
  if (!given || given->empty() || given->size() > 64) return {};
  for (char c : *given)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-') return {};
  return *given;
}

}  // namespace

HttpSession::HttpSession(Server& server, tcp::socket socket)
    : Session(server),
      limits_(server.options.limits),
      stream_(std::move(socket)),
      buffer_(limits_.headerCap) {}

void HttpSession::vouchOnFirstBytes(const tcp::endpoint& local, const tcp::endpoint& remote) {
  unvouched_.emplace(local, remote);
}

void HttpSession::start() {
  error_code ignored;
  // Answers are small and written in pieces: without this, delayed acknowledgements stall
  // each one for tens of milliseconds.
  stream_.socket().set_option(tcp::no_delay(true), ignored);
  waitForRequest();
}

void HttpSession::close() {
  if (closed_) return;
  closed_ = true;
  // Nobody will read what a call still running here answers.
  if (callGone_) callGone_->request_stop();
  stream_.close();
  leave();
}

bool HttpSession::vouch() {
  const auto [local, remote] = *unvouched_;
  unvouched_.reset();
  return peerIsThisUser(local.data(), remote.data());
}

void HttpSession::waitForRequest() {
  parser_.emplace(limits_);
  setIdle(true);
  if (buffer_.size() > 0) return readHeader();  // the next request came with the last one
  buffer_.shrink_to_fit();                      // nothing is kept while the connection idles
  stream_.expires_after(limits_.idle);
  stream_.async_read_some(buffer_.prepare(1024),
                          [self = self<HttpSession>()](error_code ec, std::size_t n) {
                            if (self->closed_) return;
                            if (ec) return self->close();
                            if (self->unvouched_ && !self->vouch()) return self->close();
                            self->buffer_.commit(n);
                            self->readHeader();
                          });
}

void HttpSession::readHeader() {
  stream_.expires_after(limits_.header);
  http::async_read_header(
      stream_, buffer_, *parser_,
      [self = self<HttpSession>()](error_code ec, std::size_t) { self->onHeader(ec); });
}

void HttpSession::onHeader(error_code ec) {
  if (closed_) return;
  if (ec == http::error::header_limit || ec == http::error::buffer_overflow) {
    return respond(
        errorReply(http::status::request_header_fields_too_large, "request header too large"),
        false);
  }
  if (isParseError(ec))
    return respond(errorReply(http::status::bad_request, "malformed request"), false);
  if (ec) return close();  // the client went away or took too long
  setIdle(false);
  follow(route(parser_->finishedHead(), server_.routeContext()));
}

void HttpSession::follow(Route r) {
  switch (r.kind) {
    case Route::Kind::Answer:
      // The connection stays open only when there was no body to leave unread.
      return respond(std::move(r.reply), parser_->keep_alive() && parser_->is_done());
    case Route::Kind::Refuse:
      return respond(std::move(r.reply), false);
    case Route::Kind::Events:
      return toEvents();
    case Route::Kind::Call:
    case Route::Kind::Stream:
    case Route::Kind::Dialog:
      return readBody(r.kind);
  }
}

void HttpSession::readBody(Route::Kind kind) {
  RequestParser& req = *parser_;
  req.body_limit(limits_.bodyCap);
  auto read = [self = self<HttpSession>(), kind] {
    // A slow body is as evictable as a slow header.
    self->setIdle(true);
    self->stream_.expires_after(self->limits_.body);
    http::async_read(self->stream_, self->buffer_, *self->parser_,
                     [self, kind](error_code ec, std::size_t) { self->onBody(ec, kind); });
  };
  if (req.head.expect && beast::iequals(*req.head.expect, "100-continue") && !req.is_done()) {
    static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
    stream_.expires_after(limits_.write);
    net::async_write(stream_, net::buffer(kContinue.data(), kContinue.size()),
                     [self = self<HttpSession>(), read](error_code ec, std::size_t) {
                       if (self->closed_) return;
                       if (ec) return self->close();
                       read();
                     });
    return;
  }
  read();
}

void HttpSession::onBody(error_code ec, Route::Kind kind) {
  if (closed_) return;
  if (ec == http::error::body_limit)
    return respond(errorReply(http::status::payload_too_large, "the body is too large"), false);
  if (isParseError(ec))
    return respond(errorReply(http::status::bad_request, "malformed request"), false);
  if (ec) return close();
  setIdle(false);
  const bool keep = parser_->keep_alive();
  std::string body = std::move(parser_->body);
  std::string page = pageName(parser_->head.page);
  parser_.reset();
  if (kind == Route::Kind::Stream) return toAnswer(std::move(body), std::move(page));
  runCall(kind, keep, std::move(body), std::move(page));
}

void HttpSession::runCall(Route::Kind kind, bool keep, std::string body, std::string page) {
  if (kind == Route::Kind::Call) {
    callGone_.emplace();
    watchForGone();
  }
  std::stop_token gone = callGone_ ? callGone_->get_token() : std::stop_token();
  Server& server = server_;
  bool started =
      server.calls.run([self = self<HttpSession>(), &server, kind, keep, gone = std::move(gone),
                        body = std::move(body), page = std::move(page)]() mutable {
        Reply r =
            kind == Route::Kind::Dialog ? server.runDialog(body) : server.runCall(body, gone, page);
        body = std::string();
        // The session goes back to the server's thread with the answer; this thread keeps nothing
        // of it.
        net::post(server.io, [self = std::move(self), r = std::move(r), keep]() mutable {
          self->callAnswered(std::move(r), keep);
        });
      });
  if (!started) {
    callGone_.reset();
    stopWatching();
    respond(errorReply(http::status::service_unavailable, "too many calls at once"), false);
  }
}

// While a call runs, the connection is read for one thing only: the client going away (the
// page reloaded or left). The call is then stopped, a listing's archiver killed, instead of
// running on for nobody.
void HttpSession::watchForGone() {
  if (buffer_.size() > 0) return;  // the client already sent more: nothing to learn here
  watching_ = true;
  stream_.expires_never();
  stream_.async_read_some(
      net::buffer(watchByte_),
      [self = self<HttpSession>()](error_code ec, std::size_t n) { self->onWatch(ec, n); });
}

void HttpSession::stopWatching() {
  if (!watching_) return;
  error_code ignored;
  stream_.socket().cancel(ignored);
}

void HttpSession::onWatch(error_code ec, std::size_t n) {
  watching_ = false;
  if (closed_) return;
  if (!ec && n > 0) {
    // The client sent the start of its next request while waiting: kept for later.
    auto room = buffer_.prepare(n);
    std::memcpy(room.data(), watchByte_.data(), n);
    buffer_.commit(n);
  } else if (ec != net::error::operation_aborted) {
    return close();  // the client went away: the call is stopped
  }
  if (held_) {
    auto [r, keep] = std::move(*held_);
    held_.reset();
    respond(std::move(r), keep);
  }
}

// The call's answer arrived: first the watch on the connection ends.
void HttpSession::callAnswered(Reply r, bool keep) {
  if (closed_) return;
  callGone_.reset();
  if (watching_) {
    held_.emplace(std::move(r), keep);
    return stopWatching();
  }
  respond(std::move(r), keep);
}

void HttpSession::respond(Reply r, bool keep) {
  if (closed_) return;
  auto res = std::make_shared<http::response<http::string_body>>(r.status, 11);
  res->set(http::field::content_type, beast::string_view(r.type.data(), r.type.size()));
  if (r.noStore) res->set(http::field::cache_control, "no-store");
  res->set("X-Content-Type-Options", "nosniff");
  if (r.pageDoc) res->set("Referrer-Policy", "no-referrer");
  res->body() = std::move(r.body);
  res->keep_alive(keep);
  res->prepare_payload();
  stream_.expires_after(limits_.write);
  http::async_write(stream_, *res,
                    [self = self<HttpSession>(), res, keep](error_code ec, std::size_t) {
                      if (self->closed_) return;
                      if (ec) return self->close();
                      if (!keep) return self->linger();
                      self->waitForRequest();
                    });
}

void HttpSession::linger() {
  if (server_.stopping) return close();
  error_code ignored;
  stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
  parser_.reset();
  buffer_.clear();
  buffer_.shrink_to_fit();
  scratch_ = std::make_unique<std::array<char, 16384>>();
  lingerLeft_ = kLingerBytes;
  setIdle(true);
  stream_.expires_after(kLingerFor);
  discard();
}

void HttpSession::discard() {
  stream_.async_read_some(net::buffer(*scratch_),
                          [self = self<HttpSession>()](error_code ec, std::size_t n) {
                            if (self->closed_) return;
                            if (ec || n >= self->lingerLeft_) return self->close();
                            self->lingerLeft_ -= n;
                            self->discard();
                          });
}

// The connection becomes an event stream, and this session ends.
void HttpSession::toEvents() {
  parser_.reset();
  auto events = std::make_shared<EventSession>(server_, stream_.release_socket());
  closed_ = true;
  leave();
  events->start();
}

// The connection carries the streamed answer, and this session ends.
void HttpSession::toAnswer(std::string body, std::string page) {
  const bool watch = buffer_.size() == 0;
  auto answer = std::make_shared<AnswerSession>(server_, stream_.release_socket(), watch);
  closed_ = true;
  leave();
  answer->start(std::move(body), std::move(page));
}

}  // namespace tdr::web
