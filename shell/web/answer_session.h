#pragma once
// A streamed answer (POST /api/stream): the head goes out at once, the call's pieces as it makes
// them, and the connection closes after the last. Meanwhile the connection is read for one thing
// only, the client going away, which stops the call (a listing's archiver is killed) instead of
// letting it run on for nobody.
#include <array>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <memory>
#include <string>

#include "shell/web/session.h"

namespace tdr::web {

class StreamedAnswer;

class AnswerSession : public Session {
 public:
  // watch: the client has sent nothing beyond the request, so the connection can be read to
  // learn that it went away.
  AnswerSession(Server& server, boost::asio::ip::tcp::socket socket, bool watch);
  // Starts the call on a thread of its own.
  void start(std::string body, std::string page);
  void close() override;

 private:
  void watchForGone();
  void onWatch(boost::system::error_code ec);
  void clientGone();
  void pump();
  void finish();

  boost::beast::tcp_stream stream_;
  boost::asio::steady_timer timer_;  // a write that takes too long; the lingering close
  std::shared_ptr<StreamedAnswer> answer_;
  std::string out_;  // the chunks being written
  std::array<char, 1> watchByte_{};
  bool watch_;
  bool closed_ = false;
  bool watching_ = false;
  bool writing_ = false;
  bool done_ = false;  // the answer's last chunk is written or being written
};

}  // namespace tdr::web
