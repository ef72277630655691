// Boost 1.74's asio/awaitable.hpp uses std::exchange without including <utility>; with g++ 12
// and C++23 nothing else brings it in first.
#include <utility>
// Keep the line above first.

#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>

#include "shell/web/answer_session.h"
#include "shell/web/server.h"
#include "shell/web/streamed_answer.h"

namespace tdr::web {

using boost::system::error_code;

AnswerSession::AnswerSession(Server& server, boost::asio::ip::tcp::socket socket, bool watch)
    : Session(server), stream_(std::move(socket)), timer_(server.io), watch_(watch) {}

void AnswerSession::start(std::string body, std::string page) {
  answer_ = std::make_shared<StreamedAnswer>();
  answer_->head(
      "HTTP/1.1 200 OK\r\n"
      "Content-Type: application/x-ndjson; charset=utf-8\r\n"
      "Cache-Control: no-store\r\n"
      "X-Content-Type-Options: nosniff\r\n"
      "Transfer-Encoding: chunked\r\n"
      "Connection: close\r\n"
      "\r\n");
  watchForGone();
  Server& server = server_;
  std::weak_ptr<AnswerSession> weak = self<AnswerSession>();
  auto wake = [&server, weak] {
    net::post(server.io, [weak] {
      if (auto self = weak.lock()) self->pump();
    });
  };
  bool started = server.calls.run(
      [answer = answer_, &server, wake, body = std::move(body), page = std::move(page)]() mutable {
        server.runStreamed(body, page, *answer, wake);
        wake();
      });
  if (!started) answer_->push("{\"error\":\"too many calls at once\"}\n", true);
  pump();
}

void AnswerSession::close() {
  if (closed_) return;
  closed_ = true;
  // Nobody will read what the call still answers.
  if (answer_) answer_->abandon();
  timer_.cancel();
  stream_.close();
  leave();
}

void AnswerSession::watchForGone() {
  if (!watch_) return;
  watching_ = true;
  stream_.expires_never();
  stream_.async_read_some(
      net::buffer(watchByte_),
      [self = self<AnswerSession>()](error_code ec, std::size_t) { self->onWatch(ec); });
}

void AnswerSession::onWatch(error_code ec) {
  watching_ = false;
  if (closed_) return;
  // Bytes that come are the start of a request this connection will never serve.
  if (ec && ec != net::error::operation_aborted) return clientGone();
  if (done_) close();
}

void AnswerSession::clientGone() {
  if (answer_) answer_->abandon();
  close();
}

void AnswerSession::pump() {
  if (closed_ || writing_ || done_) return;
  auto [data, last] = answer_->take();
  if (data.empty()) {
    if (last) finish();
    return;
  }
  if (last) done_ = true;
  writing_ = true;
  out_ = std::move(data);
  // A client that takes nothing for this long is treated as gone.
  timer_.expires_after(server_.options.limits.write);
  timer_.async_wait([self = self<AnswerSession>()](error_code e) {
    if (!e && self->writing_ && !self->closed_) self->clientGone();
  });
  net::async_write(stream_.socket(), net::buffer(out_),
                   [self = self<AnswerSession>()](error_code ec, std::size_t n) {
                     self->writing_ = false;
                     self->timer_.cancel();
                     self->out_.clear();
                     if (self->closed_) return;
                     if (ec) return self->clientGone();
                     self->answer_->written(n);
                     if (self->done_) return self->finish();
                     self->pump();
                   });
}

// Everything is written: the client closes its side, or is closed after a short while.
void AnswerSession::finish() {
  done_ = true;
  if (!watching_) return close();
  error_code ignored;
  stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
  timer_.expires_after(kLingerFor);
  timer_.async_wait([self = self<AnswerSession>()](error_code e) {
    if (!e) self->close();
  });
}

}  // namespace tdr::web
