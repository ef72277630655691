#pragma once
// Who is at the other end of a loopback connection: the user that owns the connecting socket.
#include <sys/socket.h>
#include <sys/types.h>

#include <optional>

namespace tdr {

// The owner of the socket at the other end of an accepted TCP connection on this machine: the
// socket whose own address is `peer` and whose remote address is `local` (both as the accepted
// socket sees them). Nothing when no such socket is found, or when it no longer belongs to a
// process (closed, or lingering in the kernel after its owner let go): such a peer can't be
// vouched for, so the caller turns it away.
std::optional<uid_t> peerSocketOwner(const sockaddr* local, const sockaddr* peer);

// The two ways the answer is found: the kernel's socket diagnostics over netlink (one exact
// look-up), or, where netlink is unavailable, a scan of /proc/net/tcp or tcp6.
std::optional<uid_t> peerOwnerByNetlink(const sockaddr* local, const sockaddr* peer);
std::optional<uid_t> peerOwnerByProcNet(const sockaddr* local, const sockaddr* peer);

}  // namespace tdr
