#pragma once
// Who is at the other end of a loopback connection: the user that owns the connecting socket.
#ifdef _WIN32
#include <winsock2.h>
#else
#include <sys/socket.h>
#include <sys/types.h>
#endif

#include <optional>

namespace tdr {

// Whether the socket at the other end of an accepted TCP connection on this machine (the one
// whose own address is `peer` and whose remote address is `local`, both as the accepted socket
// sees them) belongs to a process of the user this program runs as. False whenever that can't
// be vouched for: no such socket, or one that no longer belongs to a process.
bool peerIsThisUser(const sockaddr* local, const sockaddr* peer);

// Whether the owner is known as soon as the connection is accepted. Where it isn't (Windows
// credits a socket to its process only once it has been used), the check waits for the first
// bytes of the request and nothing of them is looked at before it has passed.
bool peerKnownAtAccept();

#ifndef _WIN32
// The owner of the peer socket; nothing when no such socket is found, or when it no longer
// belongs to a process (closed, or lingering in the kernel after its owner let go): such a peer
// can't be vouched for, so the caller turns it away.
std::optional<uid_t> peerSocketOwner(const sockaddr* local, const sockaddr* peer);

// The two ways the answer is found: the kernel's socket diagnostics over netlink (one exact
// look-up), or, where netlink is unavailable, a scan of /proc/net/tcp or tcp6.
std::optional<uid_t> peerOwnerByNetlink(const sockaddr* local, const sockaddr* peer);
std::optional<uid_t> peerOwnerByProcNet(const sockaddr* local, const sockaddr* peer);
#endif

}  // namespace tdr
