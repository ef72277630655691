#pragma once
// An HTTP session: one connection's requests, one after another (keep-alive). It reads each
// request's header within the limits, asks route() what to do with it, reads a body that passed,
// runs the call on a thread of its own and writes the answer. While a call runs the connection
// is watched for the client going away, which stops the call. An event stream or a streamed
// answer takes the connection over; an answer that ends the connection lingers briefly, so the
// client reads it instead of a reset.
#include <array>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>

#include "shell/web/http_request.h"
#include "shell/web/route.h"
#include "shell/web/session.h"

namespace tdr::web {

class HttpSession : public Session {
 public:
  HttpSession(Server& server, boost::asio::ip::tcp::socket socket);
  // The peer's owner is checked when its first bytes have arrived, before they are looked at.
  void vouchOnFirstBytes(const boost::asio::ip::tcp::endpoint& local,
                         const boost::asio::ip::tcp::endpoint& remote);
  void start();
  void close() override;

 private:
  bool vouch();
  void waitForRequest();
  void readHeader();
  void onHeader(error_code ec);
  void follow(Route r);
  void readBody(Route::Kind kind);
  void onBody(error_code ec, Route::Kind kind);
  void runCall(Route::Kind kind, bool keep, std::string body, std::string page);
  void watchForGone();
  void stopWatching();
  void onWatch(error_code ec, std::size_t n);
  void callAnswered(Reply r, bool keep);
  void respond(Reply r, bool keep);
  void linger();
  void discard();
  void toEvents();
  void toAnswer(std::string body, std::string page);

  const WebLimits& limits_;
  boost::beast::tcp_stream stream_;
  boost::beast::flat_buffer buffer_;  // bounded by the header's limit
  std::optional<RequestParser> parser_;
  bool closed_ = false;
  // Our end and the peer's, while the peer's owner waits to be checked.
  std::optional<std::pair<boost::asio::ip::tcp::endpoint, boost::asio::ip::tcp::endpoint>>
      unvouched_;

  // A call running for this connection.
  std::optional<std::stop_source> callGone_;
  bool watching_ = false;
  std::array<char, 1> watchByte_{};
  std::optional<std::pair<Reply, bool>> held_;  // its answer, while the watch ends

  // Lingering close.
  std::unique_ptr<std::array<char, 16384>> scratch_;
  std::size_t lingerLeft_ = 0;
};

}  // namespace tdr::web
