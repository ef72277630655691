#pragma once
// The local member service's accounts and tokens, in one SQLite file.
#include <sqlite3.h>

#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace tdr::memberdev {

struct Account {
  int64_t id = 0;
  std::string username;
  std::string passwordHash;  // Argon2id, in libsodium's string form
};

class MemberDb {
 public:
  // Opens or creates the database (mode 0600) and its tables.
  static std::expected<std::unique_ptr<MemberDb>, std::string> open(const std::string& path);
  ~MemberDb();
  MemberDb(const MemberDb&) = delete;
  MemberDb& operator=(const MemberDb&) = delete;

  // The new account's id; nullopt when the name is taken (the UNIQUE constraint decides, so of
  // concurrent registrations of one name exactly one wins).
  std::expected<std::optional<int64_t>, std::string> addAccount(const std::string& username,
                                                                const std::string& passwordHash);
  std::expected<std::optional<Account>, std::string> findByName(const std::string& username);
  std::expected<void, std::string> addToken(const std::string& tokenSha256, int64_t accountId);
  std::expected<std::optional<Account>, std::string> findByToken(const std::string& tokenSha256);

 private:
  explicit MemberDb(sqlite3* db) : db(db) {}
  std::string lastError() const;

  std::mutex mu;  // guards db: one statement at a time on the connection
  sqlite3* db;
};

}  // namespace tdr::memberdev
