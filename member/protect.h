#pragma once
// Per-user protection of the stored login session.
#include <expected>
#include <string>
#include <string_view>

namespace tdr {

// How the session is protected on this platform, in the page's words.
const char* tokenStorePhrase();

// Protects bytes so that only the current user of this machine can read them back. The
// result carries everything needed to reverse it except the user's secret.
std::expected<std::string, std::string> dpapiProtect(std::string_view plain);

// Reverses dpapiProtect. Empty input gives empty output. Bytes that were damaged, cut short or
// protected with another user's (or another machine's) secret give a failure, never garbage.
std::expected<std::string, std::string> dpapiUnprotect(std::string_view blob);

}  // namespace tdr
