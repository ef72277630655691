#pragma once
// A small HTTP server on 127.0.0.1 for the tests, on Boost.Beast (header-only on every
// platform): answers each request with what the test plays and records what it saw.
// Boost 1.74's Asio needs <utility> before it.
#include <utility>
// Keep the line above first.

#include <atomic>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace tdr::test {

struct LoopbackSeen {
  std::string method;
  std::string target;  // path and query as sent
  std::string body;
  std::string contentType;
  std::string authorization;  // "<none>" when the header was absent
};

struct LoopbackAnswer {
  int status = 200;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
};

class LoopbackServer {
 public:
  using Play = std::function<LoopbackAnswer(const LoopbackSeen&)>;

  LoopbackServer() {
    namespace net = boost::asio;
    acceptor_.open(net::ip::tcp::v4());
    acceptor_.bind({net::ip::make_address_v4("127.0.0.1"), 0});
    acceptor_.listen();
    port_ = acceptor_.local_endpoint().port();
    thread_ = std::thread([this] { run(); });
  }
  ~LoopbackServer() {
    // Wake the blocked accept with a connection of our own, then let the loop see the flag.
    stopping_ = true;
    try {
      boost::asio::ip::tcp::socket s(io_);
      s.connect(
          {boost::asio::ip::make_address_v4("127.0.0.1"), static_cast<unsigned short>(port_)});
    } catch (...) {
    }
    thread_.join();
  }
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  void play(Play p) {
    std::scoped_lock lock(mu_);
    play_ = std::move(p);
  }
  std::vector<LoopbackSeen> seen() {
    std::scoped_lock lock(mu_);
    return seen_;
  }
  int port() const { return port_; }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  // One connection at a time, one request per connection: what the clients under test send.
  void run() {
    namespace http = boost::beast::http;
    while (!stopping_) {
      boost::system::error_code ec;
      boost::asio::ip::tcp::socket socket(io_);
      acceptor_.accept(socket, ec);
      if (ec || stopping_) continue;
      boost::beast::flat_buffer buffer;
      http::request<http::string_body> req;
      http::read(socket, buffer, req, ec);
      if (ec) continue;
      LoopbackSeen seen{std::string(req.method_string()), std::string(req.target()), req.body(),
                        std::string(req[http::field::content_type]), "<none>"};
      if (req.find(http::field::authorization) != req.end()) {
        seen.authorization = std::string(req[http::field::authorization]);
      }
      Play p;
      {
        std::scoped_lock lock(mu_);
        seen_.push_back(seen);
        p = play_;
      }
      LoopbackAnswer a = p ? p(seen) : LoopbackAnswer{404, "", {}};
      http::response<http::string_body> res{static_cast<http::status>(a.status), 11};
      for (const auto& [name, value] : a.headers) res.set(name, value);
      res.set(http::field::connection, "close");
      res.body() = a.body;
      res.prepare_payload();
      http::write(socket, res, ec);
      socket.shutdown(boost::asio::ip::tcp::socket::shutdown_both, ec);
    }
  }

  boost::asio::io_context io_;
  boost::asio::ip::tcp::acceptor acceptor_{io_};
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
  std::mutex mu_;  // guards play_ and seen_
  Play play_;
  std::vector<LoopbackSeen> seen_;
};

// A loopback port with nothing listening on it.
inline int closedLoopbackPort() {
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor a(io);
  a.open(boost::asio::ip::tcp::v4());
  a.bind({boost::asio::ip::make_address_v4("127.0.0.1"), 0});
  return a.local_endpoint().port();
}

}  // namespace tdr::test
