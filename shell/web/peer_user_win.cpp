// winsock2.h (through peer_user.h) before windows.h.
#include "shell/web/peer_user.h"
// Keep the line above first.

#include <windows.h>
// windows.h before the IP helper's headers: they use its types.
#include <iphlpapi.h>
#include <ws2tcpip.h>

#include <cstdlib>
#include <iostream>
#include <memory>
#include <optional>
#include <vector>

namespace tdr {
namespace {

struct HandleCloser {
  void operator()(HANDLE h) const { CloseHandle(h); }
};
using Handle = std::unique_ptr<void, HandleCloser>;

// The process that owns the IPv4 socket whose own end is `own` and whose other end is `other`;
// nothing when the table has no such connection.
std::optional<DWORD> owningProcess(const sockaddr_in& own, const sockaddr_in& other) {
  std::vector<unsigned char> buf(16384);
  for (int attempt = 0; attempt < 8; ++attempt) {
    DWORD size = static_cast<DWORD>(buf.size());
    const DWORD rc =
        GetExtendedTcpTable(buf.data(), &size, FALSE, AF_INET, TCP_TABLE_OWNER_PID_ALL, 0);
    if (rc == ERROR_INSUFFICIENT_BUFFER) {
      buf.resize(size + 4096);  // connections come and go between the two calls
      continue;
    }
    if (rc != NO_ERROR) return std::nullopt;
    const auto* table = reinterpret_cast<const MIB_TCPTABLE_OWNER_PID*>(buf.data());
    for (DWORD i = 0; i < table->dwNumEntries; ++i) {
      const MIB_TCPROW_OWNER_PID& row = table->table[i];
      // Addresses and the ports (in the low 16 bits) are in network order, like sockaddr_in's.
      if (row.dwLocalAddr == own.sin_addr.s_addr &&
          static_cast<u_short>(row.dwLocalPort) == own.sin_port &&
          row.dwRemoteAddr == other.sin_addr.s_addr &&
          static_cast<u_short>(row.dwRemotePort) == other.sin_port) {
        return row.dwOwningPid;
      }
    }
    return std::nullopt;
  }
  return std::nullopt;
}

// The user of a process's token, as bytes of its SID; nothing when it can't be read.
std::optional<std::vector<unsigned char>> userOfToken(HANDLE token) {
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  if (size == 0) return std::nullopt;
  std::vector<unsigned char> info(size);
  if (!GetTokenInformation(token, TokenUser, info.data(), size, &size)) return std::nullopt;
  PSID sid = reinterpret_cast<TOKEN_USER*>(info.data())->User.Sid;
  if (!IsValidSid(sid)) return std::nullopt;
  const auto* bytes = static_cast<const unsigned char*>(sid);
  return std::vector<unsigned char>(bytes, bytes + GetLengthSid(sid));
}

std::optional<std::vector<unsigned char>> userOfProcess(DWORD pid) {
  Handle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
  if (!process) return std::nullopt;
  HANDLE token = nullptr;
  if (!OpenProcessToken(process.get(), TOKEN_QUERY, &token)) return std::nullopt;
  Handle owned(token);
  return userOfToken(token);
}

std::optional<std::vector<unsigned char>> ourUser() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return std::nullopt;
  Handle owned(token);
  return userOfToken(token);
}

// Wine shows a connection from a program of the host system (not a Windows program in the same
// prefix) without an owning process. The browser tests drive the shell from such a browser:
// only when this program runs under Wine and TDR_WEB_TRUST_HOST_PEERS=1 is set are those
// connections taken as this user's. On Windows itself the setting changes nothing.
bool trustHostPeers() {
  static const bool trusted = [] {
    const wchar_t* v = _wgetenv(L"TDR_WEB_TRUST_HOST_PEERS");
    if (!v || std::wstring_view(v) != L"1") return false;
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    const bool wine = ntdll && GetProcAddress(ntdll, "wine_get_version") != nullptr;
    if (wine) {
      std::cerr << "tandro-zip-web: accepting connections from the host system (Wine, "
                   "TDR_WEB_TRUST_HOST_PEERS=1)"
                << std::endl;
    }
    return wine;
  }();
  return trusted;
}

}  // namespace

bool peerIsThisUser(const sockaddr* local, const sockaddr* peer) {
  if (!local || !peer || local->sa_family != AF_INET || peer->sa_family != AF_INET) return false;
  const auto& l = *reinterpret_cast<const sockaddr_in*>(local);
  const auto& p = *reinterpret_cast<const sockaddr_in*>(peer);
  // The peer's socket: its own end is our remote end, and the other way round.
  const auto pid = owningProcess(p, l);
  if (!pid) return false;
  if (*pid == 0) return trustHostPeers();  // no process (see trustHostPeers)
  if (*pid == GetCurrentProcessId()) return true;
  static const auto us = ourUser();
  if (!us) return false;
  const auto them = userOfProcess(*pid);
  return them &&
         EqualSid(const_cast<unsigned char*>(them->data()), const_cast<unsigned char*>(us->data()));
}

bool peerKnownAtAccept() { return false; }

}  // namespace tdr
