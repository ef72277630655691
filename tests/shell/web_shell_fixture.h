#pragma once
// The web shell served on a thread of the test, with the tests' page and bound object, and the
// clients the tests talk to it with.
#include <grp.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/wait.h>

#include <atomic>
#include <cctype>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <iostream>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>

#include "raw_http.h"
#include "shell/web/web_shell.h"
#include "test_bound.h"
#include "tests/support/processes.h"
#include "tests/support/temp_dir.h"

namespace tdr::test {

using namespace std::chrono_literals;

class WebShellTest : public ::testing::Test {
 protected:
  void start(BoundObject bound, WebShellOptions options = {}) {
    shell = std::make_unique<WebShell>(embeddedPage(), std::move(bound), options);
    auto port = shell->bind();
    ASSERT_TRUE(port) << port.error();
    server = std::thread([this] { shell->serve(); });
    app.startup(shell->handle());
    host = "127.0.0.1:" + std::to_string(*port);
  }
  void start() { start(test::testBound(app)); }

  void TearDown() override {
    if (shell) shell->stop();
    if (server.joinable()) server.join();
    shell.reset();
  }

  httplib::Client client() const {
    httplib::Client c("127.0.0.1", shell->port());
    c.set_read_timeout(20, 0);
    return c;
  }
  httplib::Headers auth() const { return {{"X-Tdr-Token", shell->token()}}; }

  httplib::Result call(const std::string& name, const ojson& args) {
    ojson body = ojson::object();
    body["name"] = name;
    body["args"] = args;
    return client().Post("/api/call", auth(), toJsonText(body), "application/json");
  }
  static json bodyOf(const httplib::Result& r) {
    auto v = parseJson(r->body);
    return v ? *v : json();
  }

  TempDir dir;
  App app{(dir / "run").string()};
  std::unique_ptr<WebShell> shell;
  std::thread server;
  std::string host;
};

// Reads an event stream until stop() says enough; gives the frames seen.
class StreamReader {
 public:
  StreamReader(int port, const std::string& token) {
    thread_ = std::thread([this, port, token] {
      httplib::Client c("127.0.0.1", port);
      c.set_read_timeout(20, 0);
      c.Get(
          "/api/events", {{"X-Tdr-Token", token}},
          [this](const httplib::Response& r) {
            std::scoped_lock lock(mu_);
            status_ = r.status;
            type_ = r.get_header_value("Content-Type");
            return true;
          },
          [this](const char* data, size_t n) {
            std::scoped_lock lock(mu_);
            text_.append(data, n);
            cv_.notify_all();
            return !done_;
          });
      std::scoped_lock lock(mu_);
      ended_ = true;
      cv_.notify_all();
    });
  }
  ~StreamReader() {
    {
      std::scoped_lock lock(mu_);
      done_ = true;
    }
    thread_.join();
  }
  // Waits until the text holds `count` occurrences of needle (or the stream ends / 20 s).
  std::string waitFor(const std::string& needle, size_t count = 1) {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, std::chrono::seconds(20), [&] {
      size_t n = 0;
      for (size_t at = text_.find(needle); at != std::string::npos;
           at = text_.find(needle, at + 1)) {
        ++n;
      }
      return ended_ || n >= count;
    });
    return text_;
  }
  int status() {
    std::scoped_lock lock(mu_);
    return status_;
  }
  std::string type() {
    std::scoped_lock lock(mu_);
    return type_;
  }
  void stop() {
    std::scoped_lock lock(mu_);
    done_ = true;
  }

 private:
  std::mutex mu_;  // guards every field below
  std::condition_variable cv_;
  std::string text_, type_;
  int status_ = 0;
  bool done_ = false, ended_ = false;
  std::thread thread_;
};

// A call's request as raw bytes, for connections an HTTP library won't hold the way a test must.
inline std::string request(const std::string& host, const std::string& token,
                           const std::string& path, const std::string& body) {
  return "POST " + path + " HTTP/1.1\r\nHost: " + host + "\r\nX-Tdr-Token: " + token +
         "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\n\r\n" + body;
}

}  // namespace tdr::test
