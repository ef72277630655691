#pragma once
// An event stream (GET /api/events): the application's events, framed as server-sent events,
// written to the page as they come, with a comment line when it has been quiet a while. Nothing
// more is read from the connection. When the server stops, the stream gets its last piece.
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <list>
#include <string>
#include <string_view>

#include "shell/web/session.h"

namespace tdr::web {

class EventSession : public Session {
 public:
  EventSession(Server& server, boost::asio::ip::tcp::socket socket);
  ~EventSession() override;

  // Writes the response's head and the first comment.
  void start();
  void close() override;
  void stop() override;
  // One framed event.
  void queueFrame(std::string_view frame);

 private:
  void unlist();
  void write();
  void onWritten(boost::system::error_code ec);

  boost::beast::tcp_stream stream_;
  boost::asio::steady_timer ping_;
  std::list<EventSession*>::iterator streamAt_;
  bool listed_ = true;
  bool closed_ = false;
  bool writing_ = false;
  bool ending_ = false;  // the last piece is queued
  std::string pending_;  // chunks waiting to be written
  std::string out_;      // the chunks being written
  std::size_t queuedFrames_ = 0;
};

}  // namespace tdr::web
