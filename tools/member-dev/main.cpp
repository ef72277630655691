// tandro-member-dev: the local member service for development and tests. It speaks the member
// service's JSON interface under /soft/v1/auth/ on 127.0.0.1 only.
#include <httplib.h>
#include <sodium.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <semaphore>
#include <string>

#include "base/json.h"
#include "member/member_text.h"
#include "member/protect_posix.h"
#include "tools/member-dev/member_db.h"

namespace tdr::memberdev {
namespace {

// Serves account registration, login and token lookup as JSON over HTTP on the loopback address,
// backed by an SQLite file. run() reads the options, initialises libsodium, opens the database,
// registers the routes and then blocks in the listen loop. Each route hands its request to one
// handler, which works on the shared MemberDb and writes its answer through reply(). Login gives
// out a random token and stores its SHA-256 digest, and the "me" route hashes the presented token
// the same way to find the account. Password hashing and checking share two slots, so further
// requests wait their turn.
constexpr size_t kMaxBody = 64 * 1024;

// Each Argon2id hash takes tens of MiB; only a few run at once, whatever the number of requests.
std::counting_semaphore<2> hashSlots(2);

void reply(httplib::Response& res, int status, const ojson& body) {
  res.status = status;
  res.set_content(toJsonText(body), "application/json; charset=utf-8");
}

void badRequest(httplib::Response& res) { reply(res, 400, {{"error", "请求格式错误"}}); }

void internalError(httplib::Response& res) { reply(res, 500, {{"error", "服务器内部错误"}}); }

ojson accountJson(int64_t id, const std::string& username) {
  ojson a = ojson::object();
  a["id"] = id;
  a["username"] = username;
  return a;
}

struct Credentials {
  std::string username;  // trimmed
  std::string password;
};

// The request's {username, password}; nullopt for a body that isn't a JSON object. A member
// of another type than text counts as missing.
std::optional<Credentials> readCredentials(const httplib::Request& req) {
  // Checked before parsing, so a body over 65536 bytes is never handed to the JSON parser.
  if (req.body.size() > kMaxBody) return std::nullopt;
  auto v = parseJson(req.body);
  if (!v || !v->is_object()) return std::nullopt;
  Credentials c;
  // A missing or non-text member leaves its field empty, which the handlers then answer with code
  // 1000 instead of HTTP 400. Only the name is trimmed: a name of blanks becomes empty, while a
  // password of blanks is kept as typed.
  if (auto it = v->find("username"); it != v->end() && it->is_string()) {
    c.username = trimSpace(it->get<std::string>());
  }
  if (auto it = v->find("password"); it != v->end() && it->is_string()) {
    c.password = it->get<std::string>();
  }
  return c;
}

std::string sha256Hex(const std::string& data) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(data.data()), data.size());
  // Two hex digits per byte plus the terminating NUL: 32 digest bytes need 65 characters.
  char hex[sizeof digest * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
  return hex;
}

std::optional<std::string> hashPassword(const std::string& password) {
  // libsodium writes a NUL-terminated string that holds the salt and cost parameters along with
  // the hash, so verifyPassword needs nothing but this string and the password.
  char out[crypto_pwhash_STRBYTES];
  hashSlots.acquire();
  int rc =
      crypto_pwhash_str(out, password.data(), password.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                        crypto_pwhash_MEMLIMIT_INTERACTIVE);
  hashSlots.release();
  // A nonzero result usually means the memory for the hash could not be allocated; handleRegister
  // turns the nullopt into a 500.
  if (rc != 0) return std::nullopt;
  return std::string(out);
}

bool verifyPassword(const std::string& hash, const std::string& password) {
  hashSlots.acquire();
  int rc = crypto_pwhash_str_verify(hash.c_str(), password.data(), password.size());
  hashSlots.release();
  return rc == 0;
}

// Refusals that the member can act on, such as a taken name, go out as HTTP 200 with a nonzero
// code; 400 and 500 are kept for malformed requests and internal failures.
void handleRegister(MemberDb& db, const httplib::Request& req, httplib::Response& res) {
  auto c = readCredentials(req);
  if (!c) return badRequest(res);
  if (c->username.empty() || c->password.empty()) {
    return reply(res, 200, {{"code", 1000}, {"msg", "账号与密码不能为空"}});
  }
  const ojson taken = {{"code", 1001}, {"msg", "用户名已存在"}};
  auto existing = db.findByName(c->username);
  // Two layers: a false outer value is a database failure, a false inner one means that no account
  // has this name.
  if (!existing) return internalError(res);
  if (*existing) return reply(res, 200, taken);
  auto hash = hashPassword(c->password);
  if (!hash) return internalError(res);
  auto id = db.addAccount(c->username, *hash);
  if (!id) return internalError(res);
  // The name can be taken by another request while this one is hashing, after findByName saw it
  // free. An empty inner id is therefore answered like the earlier check.
  if (!*id) return reply(res, 200, taken);
  ojson o = ojson::object();
  o["code"] = 0;
  o["msg"] = "ok";
  o["account"] = accountJson(**id, c->username);
  reply(res, 200, o);
}

void handleLogin(MemberDb& db, const httplib::Request& req, httplib::Response& res) {
  auto c = readCredentials(req);
  if (!c) return badRequest(res);
  if (c->username.empty() || c->password.empty()) {
    return reply(res, 200, {{"code", 1000}, {"msg", "账号与密码不能为空"}});
  }
  auto account = db.findByName(c->username);
  if (!account) return internalError(res);
  // The order matters: the account is dereferenced only once it is known to exist. An unknown name
  // and a wrong password get the same answer.
  if (!*account || !verifyPassword((*account)->passwordHash, c->password)) {
    return reply(res, 200, {{"code", 1002}, {"msg", "账号或密码错误"}});
  }
  unsigned char raw[32];
  randombytes_buf(raw, sizeof raw);
  char hex[sizeof raw * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, raw, sizeof raw);
  const std::string token = hex;
  // Only the digest goes to the database, so the token itself can't be read back later; this reply
  // is the one place it is sent.
  if (auto stored = db.addToken(sha256Hex(token), (*account)->id); !stored) {
    return internalError(res);
  }
  ojson o = ojson::object();
  o["code"] = 0;
  o["token"] = token;
  o["account"] = accountJson((*account)->id, (*account)->username);
  reply(res, 200, o);
}

void handleMe(MemberDb& db, const httplib::Request& req, httplib::Response& res) {
  const ojson unauthorised = {{"error", "未授权"}};
  const std::string header = req.get_header_value("Authorization");
  constexpr std::string_view kBearer = "Bearer ";
  // The prefix is compared case-sensitively and something must follow it: "Bearer " alone is 7
  // characters long and gets a 401.
  if (header.size() <= kBearer.size() || header.compare(0, kBearer.size(), kBearer) != 0) {
    return reply(res, 401, unauthorised);
  }
  auto account = db.findByToken(sha256Hex(header.substr(kBearer.size())));
  if (!account) return internalError(res);
  if (!*account) return reply(res, 401, unauthorised);
  ojson o = ojson::object();
  o["code"] = 0;
  o["account"] = accountJson((*account)->id, (*account)->username);
  reply(res, 200, o);
}

std::expected<std::string, std::string> defaultDbPath() {
  auto dir = defaultKeyDir();
  if (!dir) return std::unexpected(dir.error());
  std::error_code ec;
  std::filesystem::create_directories(*dir, ec);
  // An existing folder is no error here, so the error code is tested and not the return value,
  // which is false in that case.
  if (ec) return std::unexpected("mkdir " + dir->string() + ": " + ec.message());
  ::chmod(dir->c_str(), 0700);
  return (*dir / "member-dev.sqlite").string();
}

int usage(const char* why) {
  if (why) std::fprintf(stderr, "tandro-member-dev: %s\n", why);
  std::fprintf(stderr,
               "usage: tandro-member-dev [--port PORT] [--db FILE]\n"
               "  --port PORT  port on 127.0.0.1 (default 3100; 0 picks a free one)\n"
               "  --db FILE    SQLite database (default: member-dev.sqlite in the user's data "
               "folder)\n");
  return 2;
}

int run(int argc, char** argv) {
  int port = 3100;
  std::string dbPath;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") return usage(nullptr);
    // Checked before either option advances i, so argv[++i] below stays within argc.
    if ((arg == "--port" || arg == "--db") && i + 1 >= argc) return usage("missing value");
    if (arg == "--port") {
      char* end = nullptr;
      long p = std::strtol(argv[++i], &end, 10);
      // Refuses an empty value, trailing characters as in "80x", and numbers outside 0 to 65535;
      // an overflowing number is clamped by strtol and fails the range test too.
      if (!*argv[i] || *end || p < 0 || p > 65535) return usage("bad port");
      port = static_cast<int>(p);
    } else if (arg == "--db") {
      dbPath = argv[++i];
    } else {
      return usage(("unknown option " + arg).c_str());
    }
  }
  // Must come before any hashing or token making. A result of 1 means already initialised, so only
  // negative values are failures.
  if (sodium_init() < 0) {
    std::fprintf(stderr, "tandro-member-dev: libsodium could not be initialised\n");
    return 1;
  }
  ::umask(077);  // the database and its journal are the owner's alone
  if (dbPath.empty()) {
    auto def = defaultDbPath();
    if (!def) {
      std::fprintf(stderr, "tandro-member-dev: %s\n", def.error().c_str());
      return 1;
    }
    dbPath = *def;
  }
  auto db = MemberDb::open(dbPath);
  if (!db) {
    std::fprintf(stderr, "tandro-member-dev: %s\n", db.error().c_str());
    return 1;
  }
  // The route lambdas hold this reference; db is declared before svr and so outlives it.
  MemberDb& store = **db;

  httplib::Server svr;
  svr.set_payload_max_length(kMaxBody);
  svr.Post("/soft/v1/auth/register", [&](const httplib::Request& req, httplib::Response& res) {
    handleRegister(store, req, res);
  });
  svr.Post("/soft/v1/auth/login", [&](const httplib::Request& req, httplib::Response& res) {
    handleLogin(store, req, res);
  });
  svr.Get("/soft/v1/auth/me",
          [&](const httplib::Request& req, httplib::Response& res) { handleMe(store, req, res); });
  svr.set_exception_handler([](const httplib::Request&, httplib::Response& res,
                               std::exception_ptr) { internalError(res); });
  // Errors that the HTTP layer finds itself, such as a body over the limit, get JSON answers too.
  svr.set_error_handler([](const httplib::Request&, httplib::Response& res) {
    // badRequest also changes the status, so an oversized body is answered with 400, not 413.
    if (res.status == 413) return badRequest(res);
    if (res.status == 404) return reply(res, 404, {{"error", "未找到"}});
    // An error that already has a body, such as the 401 from handleMe, keeps it.
    if (res.body.empty()) reply(res, res.status, {{"error", "请求失败"}});
  });

  // Ends up as the port really in use, or 0 when either way of binding failed.
  int bound = port;
  if (port == 0) {
    bound = svr.bind_to_any_port("127.0.0.1");
    if (bound < 0) bound = 0;
  } else if (!svr.bind_to_port("127.0.0.1", port)) {
    bound = 0;
  }
  if (bound <= 0) {
    std::fprintf(stderr, "tandro-member-dev: cannot listen on 127.0.0.1:%d\n", port);
    return 1;
  }
  std::printf("listening on http://127.0.0.1:%d\n", bound);
  // Flushed because the next call blocks: a program reading this through a pipe would otherwise
  // not learn the port chosen for --port 0.
  std::fflush(stdout);
  return svr.listen_after_bind() ? 0 : 1;
}

}  // namespace
}  // namespace tdr::memberdev

int main(int argc, char** argv) { return tdr::memberdev::run(argc, argv); }
