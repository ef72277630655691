#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <expected>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "shell/web/peer_user.h"

namespace tdr {
namespace {

// One end of a TCP connection: the family, the address as the kernel keeps it (network order,
// in 32-bit words) and the port in host order.
struct SocketEnd {
  int family = 0;
  std::array<uint32_t, 4> words{};
  uint16_t port = 0;
};

std::optional<SocketEnd> endOf(const sockaddr* a) {
  SocketEnd e;
  if (a->sa_family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(a);
    e.family = AF_INET;
    std::memcpy(e.words.data(), &in->sin_addr, 4);
    e.port = ntohs(in->sin_port);
  } else if (a->sa_family == AF_INET6) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(a);
    e.family = AF_INET6;
    std::memcpy(e.words.data(), &in6->sin6_addr, 16);
    e.port = ntohs(in6->sin6_port);
  } else {
    return std::nullopt;
  }
  return e;
}

// The file descriptor closes on every way out.
struct Fd {
  int fd;
  ~Fd() {
    if (fd >= 0) close(fd);
  }
};

// Nothing found is an answer (the peer is gone); an error means netlink can't be asked here.
std::expected<std::optional<uid_t>, int> askNetlink(const SocketEnd& local, const SocketEnd& peer) {
  Fd nl{socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG)};
  if (nl.fd < 0) return std::unexpected(errno);
  struct {
    nlmsghdr header;
    inet_diag_req_v2 request;
  } msg{};
  msg.header.nlmsg_len = sizeof msg;
  msg.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  msg.header.nlmsg_flags = NLM_F_REQUEST;
  msg.header.nlmsg_seq = 1;
  msg.request.sdiag_family = static_cast<uint8_t>(peer.family);
  msg.request.sdiag_protocol = IPPROTO_TCP;
  msg.request.idiag_states = ~0u;
  // The peer's socket: its own end is the peer's address, its remote end is ours.
  msg.request.id.idiag_sport = htons(peer.port);
  msg.request.id.idiag_dport = htons(local.port);
  std::memcpy(msg.request.id.idiag_src, peer.words.data(), 16);
  std::memcpy(msg.request.id.idiag_dst, local.words.data(), 16);
  msg.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  msg.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (sendto(nl.fd, &msg, sizeof msg, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) < 0) {
    return std::unexpected(errno);
  }
  alignas(nlmsghdr) char buf[8192];
  ssize_t n;
  do {
    n = recv(nl.fd, buf, sizeof buf, 0);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return std::unexpected(errno);
  auto len = static_cast<unsigned>(n);
  for (auto* h = reinterpret_cast<nlmsghdr*>(buf); NLMSG_OK(h, len); h = NLMSG_NEXT(h, len)) {
    if (h->nlmsg_type == NLMSG_ERROR) {
      int err = -reinterpret_cast<nlmsgerr*>(NLMSG_DATA(h))->error;
      // No such socket: answered. Anything else: this kernel can't be asked.
      if (err == ENOENT) return std::optional<uid_t>{};
      return std::unexpected(err);
    }
    if (h->nlmsg_type != SOCK_DIAG_BY_FAMILY) continue;
    if (h->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) break;
    const auto* d = reinterpret_cast<const inet_diag_msg*>(NLMSG_DATA(h));
    // A socket without an inode has no file any more: closed by its owner, or a time-wait
    // remnant, which the kernel reports as owned by root.
    if (d->idiag_inode == 0) return std::optional<uid_t>{};
    return std::optional<uid_t>{d->idiag_uid};
  }
  return std::unexpected(EPROTO);
}

bool parseHex(std::string_view text, uint32_t& out) {
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out, 16);
  return ec == std::errc() && end == text.data() + text.size();
}

// "0100007F:1F90" (tcp) or 32 hex digits and a port (tcp6): each 32-bit word of the address is
// printed as the number its bytes form in memory, so it compares with the words as they are.
bool sameEnd(std::string_view text, const SocketEnd& e) {
  const size_t words = e.family == AF_INET ? 1 : 4;
  if (text.size() != words * 8 + 5 || text[words * 8] != ':') return false;
  for (size_t i = 0; i < words; ++i) {
    uint32_t w = 0;
    if (!parseHex(text.substr(i * 8, 8), w) || w != e.words[i]) return false;
  }
  uint32_t port = 0;
  return parseHex(text.substr(words * 8 + 1), port) && port == e.port;
}

}  // namespace

std::optional<uid_t> peerOwnerByNetlink(const sockaddr* local, const sockaddr* peer) {
  auto l = endOf(local);
  auto p = endOf(peer);
  if (!l || !p || l->family != p->family) return std::nullopt;
  auto r = askNetlink(*l, *p);
  return r ? *r : std::nullopt;
}

std::optional<uid_t> peerOwnerByProcNet(const sockaddr* local, const sockaddr* peer) {
  auto l = endOf(local);
  auto p = endOf(peer);
  if (!l || !p || l->family != p->family) return std::nullopt;
  std::ifstream in(l->family == AF_INET ? "/proc/net/tcp" : "/proc/net/tcp6");
  std::string line;
  std::getline(in, line);  // the column names
  while (std::getline(in, line)) {
    // sl local rem st tx:rx tr:when retrnsmt uid timeout inode ...
    std::vector<std::string_view> f;
    std::string_view rest = line;
    while (f.size() < 10) {
      size_t start = rest.find_first_not_of(' ');
      if (start == std::string_view::npos) break;
      rest.remove_prefix(start);
      size_t end = rest.find(' ');
      f.push_back(rest.substr(0, end));
      if (end == std::string_view::npos) break;
      rest.remove_prefix(end);
    }
    if (f.size() < 10 || !sameEnd(f[1], *p) || !sameEnd(f[2], *l)) continue;
    uid_t uid = 0;
    unsigned long inode = 0;
    auto [ue, uec] = std::from_chars(f[7].data(), f[7].data() + f[7].size(), uid);
    auto [ie, iec] = std::from_chars(f[9].data(), f[9].data() + f[9].size(), inode);
    if (uec != std::errc() || iec != std::errc() || inode == 0) return std::nullopt;
    return uid;
  }
  return std::nullopt;
}

std::optional<uid_t> peerSocketOwner(const sockaddr* local, const sockaddr* peer) {
  auto l = endOf(local);
  auto p = endOf(peer);
  if (!l || !p || l->family != p->family) return std::nullopt;
  if (auto r = askNetlink(*l, *p)) return *r;
  return peerOwnerByProcNet(local, peer);
}

}  // namespace tdr

namespace tdr {

bool peerIsThisUser(const sockaddr* local, const sockaddr* peer) {
  auto owner = peerSocketOwner(local, peer);
  return owner && *owner == ::geteuid();
}

bool peerKnownAtAccept() { return true; }

}  // namespace tdr
