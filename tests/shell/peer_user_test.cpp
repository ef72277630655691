// The owner of the other end of a loopback connection, found both ways: the kernel's socket
// diagnostics and /proc/net/tcp must name the same user, and nobody once the peer let go.
#include "shell/web/peer_user.h"

#include <arpa/inet.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>

namespace tdr {
namespace {

// A listener on 127.0.0.1 and the accepted end of one connection to it.
class Loopback {
 public:
  Loopback() {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        listen(listener_, 4) != 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
      std::abort();
    }
    to_ = a;
  }
  ~Loopback() {
    if (accepted_ >= 0) close(accepted_);
    close(listener_);
  }
  const sockaddr_in& address() const { return to_; }
  // Accepts one connection; keeps both ends' addresses as the accepted socket sees them.
  bool accept() {
    socklen_t len = sizeof peer_;
    accepted_ = ::accept(listener_, reinterpret_cast<sockaddr*>(&peer_), &len);
    len = sizeof local_;
    return accepted_ >= 0 &&
           getsockname(accepted_, reinterpret_cast<sockaddr*>(&local_), &len) == 0;
  }
  const sockaddr* local() const { return reinterpret_cast<const sockaddr*>(&local_); }
  const sockaddr* peer() const { return reinterpret_cast<const sockaddr*>(&peer_); }

 private:
  int listener_ = -1;
  int accepted_ = -1;
  sockaddr_in to_{}, local_{}, peer_{};
};

struct Owners {
  std::optional<uid_t> netlink, procNet, either;
};
Owners ownersOf(const Loopback& l) {
  return {peerOwnerByNetlink(l.local(), l.peer()), peerOwnerByProcNet(l.local(), l.peer()),
          peerSocketOwner(l.local(), l.peer())};
}

TEST(PeerUser, OwnConnectionIsThisUsers) {
  Loopback l;
  int c = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_EQ(connect(c, reinterpret_cast<const sockaddr*>(&l.address()), sizeof l.address()), 0);
  ASSERT_TRUE(l.accept());
  Owners o = ownersOf(l);
  EXPECT_EQ(o.netlink, geteuid());
  EXPECT_EQ(o.procNet, geteuid());
  EXPECT_EQ(o.either, geteuid());

  // Once the peer has closed its end, nobody can be vouched for: the kernel may still hold
  // the socket, but no program does.
  close(c);
  o = ownersOf(l);
  EXPECT_EQ(o.netlink, std::nullopt);
  EXPECT_EQ(o.procNet, std::nullopt);
  EXPECT_EQ(o.either, std::nullopt);
}

TEST(PeerUser, AnotherUsersConnectionIsTheirs) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to connect as another user";
  Loopback l;
  int done[2];
  ASSERT_EQ(pipe(done), 0);
  const sockaddr_in to = l.address();
  // Only async-signal-safe calls in the child: the test runner may have threads.
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    close(done[1]);
    if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) _exit(10);
    int c = socket(AF_INET, SOCK_STREAM, 0);
    if (c < 0 || connect(c, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) _exit(11);
    char b;
    (void)!read(done[0], &b, 1);  // holds the connection until the parent has looked
    _exit(0);
  }
  close(done[0]);
  ASSERT_TRUE(l.accept());
  Owners o = ownersOf(l);
  close(done[1]);
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << WEXITSTATUS(status);
  EXPECT_EQ(o.netlink, uid_t{65534});
  EXPECT_EQ(o.procNet, uid_t{65534});
  EXPECT_EQ(o.either, uid_t{65534});
}

TEST(PeerUser, UnknownOrForeignAddressesFindNobody) {
  Loopback l;
  sockaddr_in nowhere = l.address();
  nowhere.sin_port = htons(1);
  sockaddr notInet{};
  notInet.sa_family = AF_UNIX;
  const auto* at = reinterpret_cast<const sockaddr*>(&l.address());
  const auto* none = reinterpret_cast<const sockaddr*>(&nowhere);
  EXPECT_EQ(peerSocketOwner(at, none), std::nullopt);
  EXPECT_EQ(peerOwnerByNetlink(at, none), std::nullopt);
  EXPECT_EQ(peerOwnerByProcNet(at, none), std::nullopt);
  EXPECT_EQ(peerSocketOwner(at, &notInet), std::nullopt);
}

}  // namespace
}  // namespace tdr
