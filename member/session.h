#pragma once
// The login session and its file, sso-token.bin in the run directory.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"

namespace tdr {

struct SsoSession {
  std::string Token;
  int64_t Expiry = 0;  // Unix seconds; 0 or less: never expires
  std::string UserID;
  std::string Account;
  int64_t IssuedAt = 0;  // Unix seconds of the login

  bool operator==(const SsoSession&) const = default;
};

// The record's JSON form: keys in field order, `userId` and `account` only when not empty.
ojson sessionToJson(const SsoSession& s);

// Reads the JSON form; unknown keys are ignored, missing ones stay empty or 0. Text that isn't a
// JSON object with well-typed members gives nullopt.
std::optional<SsoSession> sessionFromText(std::string_view text);

// A session is expired exactly when 0 < expiry < now.
bool sessionExpired(const SsoSession& s, int64_t now);

int64_t unixNow();

std::filesystem::path sessionPath(const std::string& runDir);

// Protects the session's JSON text and writes it to the session file (created 0600, replaced
// whole), creating the run directory when needed.
std::expected<void, std::string> saveSession(const std::string& runDir, const SsoSession& s);

// Reads the session file. A missing file is no session and no failure; an unreadable or
// undecryptable one is a failure; one whose text doesn't parse is no session and no failure.
std::expected<std::optional<SsoSession>, std::string> loadSession(const std::string& runDir);

// Deletes the session file; a missing file counts as success.
std::expected<void, std::string> clearSession(const std::string& runDir);

}  // namespace tdr
