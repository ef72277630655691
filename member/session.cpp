/*
 * Keeps the login session as one protected file in the run directory. Saving turns the record into
 * JSON, protects it with dpapiProtect and writes it atomically; loading takes the same steps
 * backwards. Loading doesn't look at the expiry, so callers have to ask sessionExpired themselves.
 */
#include "member/session.h"

#include <chrono>
#include <limits>
#include <system_error>

#include "base/files.h"
#include "base/utf8_path.h"
#include "member/protect.h"

namespace tdr {
namespace {

// A member that is absent or null leaves the field as it is; any other type spoils the record.
bool readText(const json& obj, const char* key, std::string& out) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return true;
  if (!it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

bool readInt(const json& obj, const char* key, int64_t& out) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return true;
  // The parser stores non-negative numbers as unsigned, so this branch takes the negative ones.
  if (it->is_number_integer() && !it->is_number_unsigned()) {
    out = it->get<int64_t>();
    return true;
  }
  // Values up to 9223372036854775807 fit; one more is refused instead of turning negative.
  // Fractions are refused too.
  if (it->is_number_unsigned() &&
      it->get<uint64_t>() <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
    out = static_cast<int64_t>(it->get<uint64_t>());
    return true;
  }
  return false;
}

}  // namespace

ojson sessionToJson(const SsoSession& s) {
  ojson o = ojson::object();
  o["token"] = s.Token;
  o["expiry"] = s.Expiry;
  // An empty text is left out, and readText then leaves the field untouched on loading. The member
  // names must match those in sessionFromText.
  if (!s.UserID.empty()) o["userId"] = s.UserID;
  if (!s.Account.empty()) o["account"] = s.Account;
  o["issuedAt"] = s.IssuedAt;
  return o;
}

std::optional<SsoSession> sessionFromText(std::string_view text) {
  auto v = parseJson(text);
  if (!v || !v->is_object()) return std::nullopt;
  SsoSession s;
  if (!readText(*v, "token", s.Token) || !readInt(*v, "expiry", s.Expiry) ||
      !readText(*v, "userId", s.UserID) || !readText(*v, "account", s.Account) ||
      !readInt(*v, "issuedAt", s.IssuedAt)) {
    return std::nullopt;
  }
  return s;
}

// An expiry of zero or less never expires. The limit itself is still valid: 100 is expired at 101,
// not at 100.
bool sessionExpired(const SsoSession& s, int64_t now) { return s.Expiry > 0 && s.Expiry < now; }

int64_t unixNow() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::filesystem::path sessionPath(const std::string& runDir) {
  return pathFromUtf8(runDir) / "sso-token.bin";
}

std::expected<void, std::string> saveSession(const std::string& runDir, const SsoSession& s) {
  // Protecting comes first, so a failure here leaves the previous session file as it was.
  auto sealed = dpapiProtect(toJsonText(sessionToJson(s)));
  if (!sealed) return std::unexpected(sealed.error());
  if (auto made = makeDirs(pathFromUtf8(runDir)); !made) return made;
  return writeFileAtomic(sessionPath(runDir), *sealed);
}

std::expected<std::optional<SsoSession>, std::string> loadSession(const std::string& runDir) {
  const auto path = sessionPath(runDir);
  auto bytes = readWholeFile(path);
  if (!bytes) {
    std::error_code ec;
    // Tells "never saved" from "can't be read". The link itself is examined, so a dangling one
    // counts as a read failure.
    if (std::filesystem::symlink_status(path, ec).type() == std::filesystem::file_type::not_found) {
      return std::optional<SsoSession>{};
    }
    return std::unexpected(bytes.error());
  }
  auto plain = dpapiUnprotect(*bytes);
  if (!plain) return std::unexpected(plain.error());
  // Readable data that isn't a valid record gives an empty optional, the same as no file.
  return sessionFromText(*plain);
}

std::expected<void, std::string> clearSession(const std::string& runDir) {
  std::error_code ec;
  // Removing a file that doesn't exist sets no error, so clearing twice succeeds.
  std::filesystem::remove(sessionPath(runDir), ec);
  if (ec) return std::unexpected(ec.message());
  return {};
}

}  // namespace tdr
