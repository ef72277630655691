#pragma once
// A plain TCP connection to the web shell, for what an HTTP library won't send: oversized or
// dripping headers, bodies declared and never sent, connections held open and idle.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>

namespace tdr::test {

using namespace std::chrono_literals;

class RawConnection {
 public:
  explicit RawConnection(int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      ::close(fd_);
      fd_ = -1;
      return;
    }
    ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) | O_NONBLOCK);
  }
  ~RawConnection() {
    if (fd_ >= 0) ::close(fd_);
  }
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  bool ok() const { return fd_ >= 0; }

  // Sends everything; false when the peer closed, or nothing could be sent for `stall`.
  bool send(std::string_view bytes, std::chrono::milliseconds stall = 5s) {
    while (!bytes.empty()) {
      ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n > 0) {
        bytes.remove_prefix(static_cast<size_t>(n));
        continue;
      }
      if (n < 0 && errno != EAGAIN && errno != EINTR) return false;
      pollfd p{fd_, POLLOUT, 0};
      if (::poll(&p, 1, static_cast<int>(stall.count())) <= 0) return false;
      if (p.revents & (POLLERR | POLLHUP)) return false;
    }
    return true;
  }

  // One response (status line, header, a Content-Length body); nothing when the connection
  // ends first or the time is up.
  std::optional<std::string> readResponse(std::chrono::milliseconds timeout = 10s) {
    auto until = std::chrono::steady_clock::now() + timeout;
    while (true) {
      if (auto end = received.find("\r\n\r\n"); end != std::string::npos) {
        size_t length = 0;
        if (auto cl = lower(received.substr(0, end)).find("\r\ncontent-length:");
            cl != std::string::npos) {
          length = std::stoul(received.substr(cl + 17));
        }
        if (received.size() >= end + 4 + length) {
          std::string one = received.substr(0, end + 4 + length);
          received.erase(0, one.size());
          return one;
        }
      }
      if (fill(until) <= 0) return std::nullopt;
    }
  }

  // True when the shell ends the connection (end of stream or reset) within the time; whatever
  // arrives first is kept in `received`.
  bool closedWithin(std::chrono::milliseconds timeout) {
    auto until = std::chrono::steady_clock::now() + timeout;
    while (true) {
      int r = fill(until);
      if (r < 0) return true;
      if (r == 0) return false;
    }
  }

  static int statusOf(const std::string& response) {
    if (response.rfind("HTTP/1.1 ", 0) != 0 || response.size() < 12) return -1;
    return std::stoi(response.substr(9, 3));
  }

  std::string received;

 private:
  static std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
  }
  // 1: bytes arrived; 0: time is up; -1: the connection ended.
  int fill(std::chrono::steady_clock::time_point until) {
    while (true) {
      char buf[65536];
      ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n > 0) {
        received.append(buf, static_cast<size_t>(n));
        return 1;
      }
      if (n == 0) return -1;
      if (errno != EAGAIN && errno != EINTR) return -1;
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          until - std::chrono::steady_clock::now());
      if (left.count() <= 0) return 0;
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) == 0) return 0;
    }
  }

  int fd_ = -1;
};

// This process's resident memory in KiB.
inline long residentKiB() {
  std::ifstream in("/proc/self/statm");
  long pages = 0, resident = 0;
  in >> pages >> resident;
  return resident * (::sysconf(_SC_PAGESIZE) / 1024);
}

}  // namespace tdr::test
