// The owner of the other end of a loopback connection on Windows: a program of this user is
// vouched for once it has sent something; a connection nobody holds, or an address that isn't
// one, never is.
#include "shell/web/peer_user.h"
// Keep the line above first (Winsock before windows.h).

#include <gtest/gtest.h>
#include <ws2tcpip.h>

#include <cstdlib>

namespace tdr {
namespace {

struct Winsock {
  Winsock() {
    WSADATA d;
    if (WSAStartup(MAKEWORD(2, 2), &d) != 0) std::abort();
  }
  ~Winsock() { WSACleanup(); }
};

// A listener on 127.0.0.1, a client connected to it from this process, and the accepted end.
class Loopback {
 public:
  Loopback() {
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int len = sizeof a;
    if (bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        listen(listener_, 4) != 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
      std::abort();
    }
    client_ = socket(AF_INET, SOCK_STREAM, 0);
    if (connect(client_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) std::abort();
    len = sizeof peer_;
    accepted_ = accept(listener_, reinterpret_cast<sockaddr*>(&peer_), &len);
    len = sizeof local_;
    if (accepted_ == INVALID_SOCKET ||
        getsockname(accepted_, reinterpret_cast<sockaddr*>(&local_), &len) != 0) {
      std::abort();
    }
  }
  ~Loopback() {
    if (client_ != INVALID_SOCKET) closesocket(client_);
    closesocket(accepted_);
    closesocket(listener_);
  }
  // What the server waits for before it asks who the peer is.
  void clientSends() {
    char c = 'G';
    char got = 0;
    if (send(client_, &c, 1, 0) != 1 || recv(accepted_, &got, 1, 0) != 1) std::abort();
  }
  void clientLetsGo() {
    closesocket(client_);
    client_ = INVALID_SOCKET;
  }
  const sockaddr* local() const { return reinterpret_cast<const sockaddr*>(&local_); }
  const sockaddr* peer() const { return reinterpret_cast<const sockaddr*>(&peer_); }

 private:
  Winsock winsock_;
  SOCKET listener_ = INVALID_SOCKET, client_ = INVALID_SOCKET, accepted_ = INVALID_SOCKET;
  sockaddr_in local_{}, peer_{};
};

TEST(PeerUserWin, OwnerIsAskedOnlyOnceThePeerSentSomething) { EXPECT_FALSE(peerKnownAtAccept()); }

TEST(PeerUserWin, AProgramOfThisUserIsVouchedFor) {
  Loopback l;
  l.clientSends();
  EXPECT_TRUE(peerIsThisUser(l.local(), l.peer()));
}

TEST(PeerUserWin, NoOwnerNoConnectionOrNoAddressIsRefused) {
  Loopback l;
  l.clientSends();
  // The two ends swapped name a connection that doesn't exist.
  EXPECT_FALSE(peerIsThisUser(l.peer(), l.local()));
  sockaddr_in elsewhere = *reinterpret_cast<const sockaddr_in*>(l.peer());
  elsewhere.sin_port = htons(static_cast<u_short>(ntohs(elsewhere.sin_port) ^ 0x4000));
  EXPECT_FALSE(peerIsThisUser(l.local(), reinterpret_cast<const sockaddr*>(&elsewhere)));
  sockaddr_in6 v6{};
  v6.sin6_family = AF_INET6;
  EXPECT_FALSE(peerIsThisUser(l.local(), reinterpret_cast<const sockaddr*>(&v6)));
  EXPECT_FALSE(peerIsThisUser(nullptr, l.peer()));
  l.clientLetsGo();
  // Gone from the table, or left without a process: either way nobody vouches for it.
  EXPECT_FALSE(peerIsThisUser(l.local(), l.peer()));
}

}  // namespace
}  // namespace tdr
