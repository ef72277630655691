// The loopback web shell under a crowd of idle connections: how long a page call (TdrListTasks)
// takes with no other connection, with 1,000 connections held open and silent, and with 1,000
// that are opened again as soon as the shell closes them.
//
//   web_bench [calls per case]     (default 200)
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "app/app.h"
#include "shell/shell.h"
#include "shell/web/web_shell.h"

using namespace tdr;
using Clock = std::chrono::steady_clock;

namespace {

// Answers a connected descriptor that the caller must close, or -1 when the socket or the connect
// failed; a descriptor whose connect failed is closed here first.
int connectTo(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    if (fd >= 0) close(fd);
    return -1;
  }
  int one = 1;
  // Turns off Nagle's algorithm, so that batching of small writes does not add to the measured
  // time.
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

// One call on the connection; false when it was not answered 200.
bool callOnce(int fd, const std::string& request) {
  if (write(fd, request.data(), request.size()) != static_cast<ssize_t>(request.size()))
    return false;
  std::string got;
  char buf[4096];
  while (true) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) return false;
    got.append(buf, static_cast<size_t>(n));
    auto end = got.find("\r\n\r\n");
    if (end == std::string::npos) continue;
    auto cl = got.find("Content-Length: ");
    if (cl == std::string::npos || cl > end) return false;
    size_t length = std::stoul(got.substr(cl + 16));
    if (got.size() >= end + 4 + length) return got.rfind("HTTP/1.1 200", 0) == 0;
  }
}

struct Figures {
  double median, p99, max;
  int failed;
};

// Each call on a connection of its own, as a browser whose idle connections were closed.
Figures measure(int port, const std::string& request, int calls) {
  std::vector<double> ms;
  int failed = 0;
  for (int i = 0; i < calls; ++i) {
    auto t0 = Clock::now();
    int fd = connectTo(port);
    bool ok = fd >= 0 && callOnce(fd, request);
    // The time covers connecting, sending and reading but not the close below. Failed calls stay
    // in the figures too.
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    if (!ok) ++failed;
    if (fd >= 0) close(fd);
  }
  std::sort(ms.begin(), ms.end());
  // Needs at least one call. With 200 sorted times the median is ms[100] and p99 is ms[198].
  return {ms[ms.size() / 2], ms[std::min(ms.size() - 1, ms.size() * 99 / 100)], ms.back(), failed};
}

void print(const char* what, const Figures& f) {
  std::printf("%-52s median %7.2f ms   p99 %7.2f ms   max %7.2f ms   unanswered %d\n", what,
              f.median, f.p99, f.max, f.failed);
}

// Connections held open, sending nothing; with `reopen`, each one the shell closes is opened
// again at once.
class Crowd {
 public:
  Crowd(int port, int count, bool reopen) : port_(port) {
    for (int i = 0; i < count; ++i) fds_.push_back(connectTo(port));
    // Started in the constructor's body, when stop_ and reopened_ are already initialised although
    // they are declared after churn_.
    if (reopen) churn_ = std::thread([this] { loop(); });
  }
  ~Crowd() {
    stop_ = true;
    // The thread replaces entries of fds_, so it must have ended before the descriptors are closed
    // below.
    if (churn_.joinable()) churn_.join();
    for (int fd : fds_) {
      if (fd >= 0) close(fd);
    }
  }
  long reopened() const { return reopened_; }

 private:
  void loop() {
    std::vector<pollfd> p(fds_.size());
    while (!stop_) {
      // Filled anew every round because the loop below replaces descriptors. poll ignores a
      // negative one and clears its revents, so a slot whose connect failed stays at -1 and is not
      // tried again.
      for (size_t i = 0; i < fds_.size(); ++i) p[i] = {fds_[i], POLLIN, 0};
      // The 50 ms timeout bounds the wait, so stop_ is noticed even when no connection changes.
      if (poll(p.data(), p.size(), 50) <= 0) continue;
      for (size_t i = 0; i < fds_.size(); ++i) {
        // poll reports the end of a stream as POLLIN, so a readable connection is taken as closed
        // without reading from it.
        if (!(p[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        close(fds_[i]);
        fds_[i] = connectTo(port_);
        // Counts attempts: a connect that failed is included.
        ++reopened_;
      }
    }
  }
  int port_;
  std::vector<int> fds_;
  std::thread churn_;
  std::atomic<bool> stop_{false};
  std::atomic<long> reopened_{0};
};

}  // namespace

int main(int argc, char** argv) {
  const int calls = argc > 1 ? std::atoi(argv[1]) : 200;
  raiseOpenFileLimit();
  std::string runDir = (std::filesystem::temp_directory_path() / "tdr-web-bench-XXXXXX").string();
  if (!mkdtemp(runDir.data())) return 1;
  {
    App app(runDir + "/run");
    static const PageFiles noPage;
    WebShell shell(noPage, bindApp(app), {});
    auto port = shell.bind();
    if (!port) {
      std::fprintf(stderr, "%s\n", port.error().c_str());
      return 1;
    }
    std::thread server([&] { shell.serve(); });
    const std::string body = R"({"name":"TdrListTasks","args":[]})";
    const std::string request =
        "POST /api/call HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(*port) +
        "\r\nX-Tdr-Token: " + shell.token() +
        "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
        "\r\n\r\n" + body;
    std::printf("%d calls per case, each on a new connection; connection cap %zu\n", calls,
                WebLimits().maxConnections);
    print("no other connection", measure(*port, request, calls));
    {
      Crowd crowd(*port, 1000, false);
      print("1,000 idle connections held open", measure(*port, request, calls));
    }
    {
      Crowd crowd(*port, 1000, true);
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      Figures f = measure(*port, request, calls);
      print("1,000 idle connections, reopened when closed", f);
      std::printf("%52s (%ld reopened during the run)\n", "", crowd.reopened());
    }
    shell.stop();
    server.join();
  }
  std::filesystem::remove_all(runDir);
}
