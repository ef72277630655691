// Boost 1.74's asio/awaitable.hpp uses std::exchange without including <utility>; with g++ 12
// and C++23 nothing else brings it in first.
#include <utility>
// Keep the line above first.

#include <boost/asio/write.hpp>
#include <cstdio>

#include "shell/web/event_session.h"
#include "shell/web/server.h"

namespace tdr::web {
namespace {

// How often an idle event stream sends a comment line: it finds a closed connection and keeps
// proxies and the browser from timing the stream out.
constexpr std::chrono::seconds kPingEvery{10};
// A stream that falls this far behind is closed rather than allowed to grow without bound; the
// browser opens it again.
constexpr std::size_t kMaxQueuedFrames = 10000;
// When stopping, how long open event streams get to take their last piece.
constexpr std::chrono::seconds kStopGrace{2};

}  // namespace

EventSession::EventSession(Server& server, boost::asio::ip::tcp::socket socket)
    : Session(server), stream_(std::move(socket)), ping_(server.io) {
  streamAt_ = server_.streams.insert(server_.streams.end(), this);
}

EventSession::~EventSession() { unlist(); }

void EventSession::unlist() {
  if (!listed_) return;
  server_.streams.erase(streamAt_);
  listed_ = false;
}

void EventSession::start() {
  pending_ =
      "HTTP/1.1 200 OK\r\n"
      "Content-Type: text/event-stream\r\n"
      "Cache-Control: no-store\r\n"
      "X-Content-Type-Options: nosniff\r\n"
      "Transfer-Encoding: chunked\r\n"
      "\r\n";
  queueFrame(": connected\n\n");
}

void EventSession::close() {
  if (closed_) return;
  closed_ = true;
  ping_.cancel();
  stream_.close();
  unlist();
  leave();
}

void EventSession::stop() {
  if (ending_) return;
  ending_ = true;
  pending_ += "0\r\n\r\n";
  if (!writing_) write();
}

void EventSession::queueFrame(std::string_view frame) {
  if (closed_ || ending_) return;
  if (++queuedFrames_ > kMaxQueuedFrames) return close();
  char size[24];
  int n = std::snprintf(size, sizeof size, "%zx\r\n", frame.size());
  pending_.append(size, static_cast<size_t>(n)).append(frame).append("\r\n");
  if (!writing_) write();
}

void EventSession::write() {
  writing_ = true;
  ping_.cancel();
  out_.swap(pending_);
  pending_.clear();
  queuedFrames_ = 0;
  stream_.expires_after(ending_ ? std::chrono::milliseconds(kStopGrace)
                                : server_.options.limits.write);
  net::async_write(stream_, net::buffer(out_),
                   [self = self<EventSession>()](boost::system::error_code ec, std::size_t) {
                     self->onWritten(ec);
                   });
}

void EventSession::onWritten(boost::system::error_code ec) {
  writing_ = false;
  out_.clear();
  if (closed_) return;
  if (ec) return close();
  if (!pending_.empty()) return write();
  if (ending_) return close();
  stream_.expires_never();
  ping_.expires_after(kPingEvery);
  ping_.async_wait([self = self<EventSession>()](boost::system::error_code e) {
    if (e || self->closed_ || self->writing_) return;
    self->queueFrame(": ping\n\n");
  });
}

}  // namespace tdr::web
