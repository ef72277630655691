/*
 * Stores accounts and login tokens in one SQLite file and looks accounts up by name or by token
 * hash. Opening prepares the file's mode, connects and creates the tables, so an object handed to
 * a caller is ready for queries. Each query method then takes the mutex, prepares a statement,
 * binds its values and steps it once. Results have three outcomes where a lookup or name clash is
 * possible: a value, an empty optional for "no such row" or "name taken", and an error string for
 * a database failure.
 */
#include "tools/member-dev/member_db.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <memory>

namespace tdr::memberdev {
namespace {

struct StmtDeleter {
  void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using Stmt = std::unique_ptr<sqlite3_stmt, StmtDeleter>;

// IF NOT EXISTS lets this run on every open. An INTEGER PRIMARY KEY is the rowid itself, which is
// why addAccount can return the last insert rowid as the account id.
constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS accounts("
    "  id INTEGER PRIMARY KEY AUTOINCREMENT,"
    "  username TEXT NOT NULL UNIQUE,"
    "  password_hash TEXT NOT NULL,"
    "  created_at INTEGER NOT NULL);"
    "CREATE TABLE IF NOT EXISTS tokens("
    "  token_sha256 TEXT PRIMARY KEY,"
    "  account_id INTEGER NOT NULL REFERENCES accounts(id),"
    "  created_at INTEGER NOT NULL);";

// Copies the column, since SQLite's pointer dies with the statement. The byte count is read after
// the text call, so it matches the UTF-8 form; a NULL column becomes an empty string.
std::string text(sqlite3_stmt* s, int col) {
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(s, col));
  return p ? std::string(p, static_cast<size_t>(sqlite3_column_bytes(s, col))) : std::string();
}

}  // namespace

std::expected<std::unique_ptr<MemberDb>, std::string> MemberDb::open(const std::string& path) {
  // The file is made (or narrowed to) owner-only before SQLite opens it; SQLite gives its
  // journal files the same mode.
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected("open " + path + ": " + std::strerror(errno));
  if (::fchmod(fd, 0600) != 0) {
    // close() may overwrite errno, so it is saved first.
    int err = errno;
    ::close(fd);
    return std::unexpected("chmod " + path + ": " + std::strerror(err));
  }
  ::close(fd);
  sqlite3* raw = nullptr;
  // No create flag is needed: the file exists by now, and SQLite takes an empty file as a new
  // database.
  int rc =
      sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW, nullptr);
  // Wrapped before rc is checked, because a failed open can still return a handle that must be
  // closed and that holds the error message.
  std::unique_ptr<MemberDb> db(new MemberDb(raw));
  if (rc != SQLITE_OK) return std::unexpected("open " + path + ": " + db->lastError());
  // Waits up to 5 seconds for another connection's lock before a statement fails as busy.
  sqlite3_busy_timeout(raw, 5000);
  if (sqlite3_exec(raw, kSchema, nullptr, nullptr, nullptr) != SQLITE_OK) {
    return std::unexpected("schema " + path + ": " + db->lastError());
  }
  return db;
}

MemberDb::~MemberDb() { sqlite3_close(db); }

// The handle is null only when SQLite could not allocate it.
std::string MemberDb::lastError() const { return db ? sqlite3_errmsg(db) : "out of memory"; }

std::expected<std::optional<int64_t>, std::string> MemberDb::addAccount(
    const std::string& username, const std::string& passwordHash) {
  std::scoped_lock lock(mu);
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(db,
                         "INSERT INTO accounts(username, password_hash, created_at) "
                         "VALUES(?, ?, ?)",
                         -1, &raw, nullptr) != SQLITE_OK) {
    return std::unexpected(lastError());
  }
  // Declared after the lock, so it is destroyed first and the statement is finalized while the
  // mutex is still held.
  Stmt s(raw);
  sqlite3_bind_text(raw, 1, username.data(), static_cast<int>(username.size()), SQLITE_TRANSIENT);
  sqlite3_bind_text(raw, 2, passwordHash.data(), static_cast<int>(passwordHash.size()),
                    SQLITE_TRANSIENT);
  sqlite3_bind_int64(raw, 3, static_cast<int64_t>(std::time(nullptr)));
  int rc = sqlite3_step(raw);
  // This rowid belongs to the connection, so another thread's insert could replace it if the lock
  // were released earlier.
  if (rc == SQLITE_DONE) return std::optional<int64_t>{sqlite3_last_insert_rowid(db)};
  // The low byte is the primary code, so an extended code matches too: 2067 (unique violation) &
  // 0xff is 19, SQLITE_CONSTRAINT.
  if ((rc & 0xff) == SQLITE_CONSTRAINT) return std::optional<int64_t>{};
  return std::unexpected(lastError());
}

std::expected<std::optional<Account>, std::string> MemberDb::findByName(
    const std::string& username) {
  std::scoped_lock lock(mu);
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(db, "SELECT id, username, password_hash FROM accounts WHERE username = ?",
                         -1, &raw, nullptr) != SQLITE_OK) {
    return std::unexpected(lastError());
  }
  Stmt s(raw);
  sqlite3_bind_text(raw, 1, username.data(), static_cast<int>(username.size()), SQLITE_TRANSIENT);
  int rc = sqlite3_step(raw);
  // Done without a row means no match. Names are unique, so one step is enough; the comparison is
  // case-sensitive, so "Ann" does not find "ann".
  if (rc == SQLITE_DONE) return std::optional<Account>{};
  if (rc != SQLITE_ROW) return std::unexpected(lastError());
  return std::optional<Account>{Account{sqlite3_column_int64(raw, 0), text(raw, 1), text(raw, 2)}};
}

std::expected<void, std::string> MemberDb::addToken(const std::string& tokenSha256,
                                                    int64_t accountId) {
  std::scoped_lock lock(mu);
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(db,
                         "INSERT INTO tokens(token_sha256, account_id, created_at) VALUES(?, ?, ?)",
                         -1, &raw, nullptr) != SQLITE_OK) {
    return std::unexpected(lastError());
  }
  Stmt s(raw);
  sqlite3_bind_text(raw, 1, tokenSha256.data(), static_cast<int>(tokenSha256.size()),
                    SQLITE_TRANSIENT);
  sqlite3_bind_int64(raw, 2, accountId);
  sqlite3_bind_int64(raw, 3, static_cast<int64_t>(std::time(nullptr)));
  // A hash already stored is reported as an error here, unlike a taken name in addAccount.
  if (sqlite3_step(raw) != SQLITE_DONE) return std::unexpected(lastError());
  return {};
}

std::expected<std::optional<Account>, std::string> MemberDb::findByToken(
    const std::string& tokenSha256) {
  std::scoped_lock lock(mu);
  sqlite3_stmt* raw = nullptr;
  // With the inner join, a token without a matching account row gives the same empty result as an
  // unknown token.
  if (sqlite3_prepare_v2(db,
                         "SELECT a.id, a.username, a.password_hash FROM tokens t "
                         "JOIN accounts a ON a.id = t.account_id WHERE t.token_sha256 = ?",
                         -1, &raw, nullptr) != SQLITE_OK) {
    return std::unexpected(lastError());
  }
  Stmt s(raw);
  sqlite3_bind_text(raw, 1, tokenSha256.data(), static_cast<int>(tokenSha256.size()),
                    SQLITE_TRANSIENT);
  int rc = sqlite3_step(raw);
  if (rc == SQLITE_DONE) return std::optional<Account>{};
  if (rc != SQLITE_ROW) return std::unexpected(lastError());
  return std::optional<Account>{Account{sqlite3_column_int64(raw, 0), text(raw, 1), text(raw, 2)}};
}

}  // namespace tdr::memberdev
