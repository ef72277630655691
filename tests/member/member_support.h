#pragma once
// Loopback servers and a private home folder for the member tests.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/private_home.h"
#include "tests/support/temp_dir.h"

namespace tdr::test {

// What the stub server saw of one request.
struct SeenRequest {
  std::string method;
  std::string path;
  std::string body;
  std::string contentType;
  std::string authorization;  // "<none>" when the header was absent
};

// An in-process HTTP server on 127.0.0.1 that answers every request with what the test plays.
class StubServer {
 public:
  using Play = std::function<void(const httplib::Request&, httplib::Response&)>;

  StubServer() {
    auto handler = [this](const httplib::Request& req, httplib::Response& res) {
      Play p;
      {
        std::scoped_lock lock(mu_);
        seen_.push_back(
            {req.method, req.path, req.body, req.get_header_value("Content-Type"),
             req.has_header("Authorization") ? req.get_header_value("Authorization") : "<none>"});
        p = play_;
      }
      if (p) p(req, res);
    };
    svr_.Get(".*", handler);
    svr_.Post(".*", handler);
    port_ = svr_.bind_to_any_port("127.0.0.1");
    if (port_ <= 0) std::abort();
    thread_ = std::thread([this] { svr_.listen_after_bind(); });
  }
  ~StubServer() {
    // stop() only acts on a running server: wait until the listener has started.
    while (!svr_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    svr_.stop();
    thread_.join();
  }
  StubServer(const StubServer&) = delete;
  StubServer& operator=(const StubServer&) = delete;

  void play(Play p) {
    std::scoped_lock lock(mu_);
    play_ = std::move(p);
  }
  // Answers with a status and a body (sent with a JSON content type whatever it holds).
  void play(int status, std::string body) {
    play([status, body](const httplib::Request&, httplib::Response& res) {
      res.status = status;
      res.set_content(body, "application/json");
    });
  }
  std::vector<SeenRequest> seen() {
    std::scoped_lock lock(mu_);
    return seen_;
  }
  void forget() {
    std::scoped_lock lock(mu_);
    seen_.clear();
  }
  int port() const { return port_; }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  httplib::Server svr_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mu_;  // guards play_ and seen_
  Play play_;
  std::vector<SeenRequest> seen_;
};

// A loopback port that accepts connections (the kernel completes them in the backlog) and
// never answers.
class SilentServer {
 public:
  SilentServer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::listen(fd_, 16) != 0 || ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
      std::abort();
    }
    port_ = ntohs(a.sin_port);
  }
  ~SilentServer() { ::close(fd_); }
  SilentServer(const SilentServer&) = delete;
  SilentServer& operator=(const SilentServer&) = delete;
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// A loopback port with nothing listening on it.
inline int closedPort() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    std::abort();
  }
  ::close(fd);
  return ntohs(a.sin_port);
}

// Plays a status-200 answer whose body arrives one byte a second until the client gives up or
// the server stops.
inline StubServer::Play trickle(std::shared_ptr<std::atomic<bool>> stop) {
  return [stop](const httplib::Request&, httplib::Response& res) {
    res.status = 200;
    res.set_chunked_content_provider("application/json", [stop](size_t, httplib::DataSink& sink) {
      for (int i = 0; i < 20 && !*stop; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      if (*stop) return false;
      return sink.write("{", 1);
    });
  };
}

}  // namespace tdr::test
