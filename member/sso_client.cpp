/*
 * Keeps the member's login session in memory and on disk, and turns exchanges with the member web
 * service into JSON results. Register, login and the account query go through backendDo, which
 * builds the request, adds the token where asked and tells failures from answers; serviceCode then
 * lets a nonzero code from the service end the operation. The session lives in sess and in the
 * session file: fileMu covers a change to both and is taken before sessMu wherever both are held.
 * bootstrap restores a saved session, login replaces it, and logout or expiry removes it.
 */
#include "member/sso_client.h"

#include <cmath>
#include <limits>

#include "base/spawn.h"
#include "member/http_client.h"
#include "member/member_text.h"

namespace tdr {
namespace {

// Lets a base be joined to a path that starts with a slash: "base//" becomes "base", so the result
// has a single slash there.
std::string withoutTrailingSlashes(std::string s) {
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

// Parses an answer body; nullopt unless it is a JSON object. Deep nesting is refused so that
// later recursive work on the value can't run out of stack.
std::optional<ojson> parseObject(std::string_view text) {
  constexpr int kMaxDepth = 64;
  bool tooDeep = false;
  ojson::parser_callback_t limit = [&](int depth, ojson::parse_event_t, ojson&) {
    // Returning false makes the parser drop that value and carry on, so the flag is what marks the
    // whole text as refused.
    if (depth > kMaxDepth) tooDeep = true;
    return !tooDeep;
  };
  ojson v = ojson::parse(text.begin(), text.end(), limit, /*allow_exceptions=*/false);
  if (tooDeep || v.is_discarded() || !v.is_object()) return std::nullopt;
  return v;
}

// The pointer leads into obj and is good only while obj lives. A key that is present with a JSON
// null gives a pointer to that null, not nullptr.
const ojson* member(const std::optional<ojson>& obj, const char* key) {
  if (!obj) return nullptr;
  auto it = obj->find(key);
  return it == obj->end() ? nullptr : &*it;
}

// The service's own verdict: a numeric `code` other than 0 ends the operation with that code
// (truncated toward zero) and the service's `msg`, whatever it is.
std::optional<ojson> serviceCode(const std::optional<ojson>& answer) {
  const ojson* code = member(answer, "code");
  // A missing code, or one sent as text such as "5", is no verdict, and the caller goes on as if
  // it had succeeded.
  if (!code || !code->is_number()) return std::nullopt;
  int64_t n = 0;
  // The parser stores non-negative integers as unsigned, so a code above the int64_t maximum
  // arrives here and is clamped to it.
  if (code->is_number_unsigned()) {
    uint64_t u = code->get<uint64_t>();
    if (u == 0) return std::nullopt;
    n = u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())
            ? std::numeric_limits<int64_t>::max()
            : static_cast<int64_t>(u);
  } else if (code->is_number_integer()) {
    n = code->get<int64_t>();
    if (n == 0) return std::nullopt;
  } else {
    double d = code->get<double>();
    if (d == 0) return std::nullopt;
    // Codes beyond the integer range are clamped rather than left to undefined conversion.
    constexpr double kLimit = 9223372036854775807.0;
    // As a double kLimit is 2^63, the first value too large for int64_t, hence >= and not >.
    // Within the range 2.9 becomes 2 and -2.9 becomes -2.
    n = d >= kLimit    ? std::numeric_limits<int64_t>::max()
        : d <= -kLimit ? std::numeric_limits<int64_t>::min()
                       : static_cast<int64_t>(std::trunc(d));
  }
  ojson o = ojson::object();
  o["code"] = n;
  const ojson* msg = member(answer, "msg");
  o["msg"] = msg ? *msg : ojson(nullptr);
  return o;
}

// A header value must not carry line breaks or other control characters.
bool headerSafe(std::string_view v) {
  // The bytes are taken as unsigned so that UTF-8 bytes from 0x80 up pass; as negative chars they
  // would count as below 0x20.
  for (unsigned char c : v) {
    if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
  }
  return true;
}

ojson credentials(const std::string& username, const std::string& password) {
  ojson body = ojson::object();
  body["username"] = trimSpace(username);
  body["password"] = password;
  return body;
}

}  // namespace

void SsoClient::bootstrap() {
  // Held from the read to the change of sess, so a login can't save a newer session in between and
  // have it deleted or overwritten in memory by the older one.
  std::scoped_lock file(fileMu);
  auto loaded = loadSession(settings.runDir);
  // Unreadable, undecryptable or unparsable files stay where they are until the next login
  // overwrites them or a logout deletes them.
  if (!loaded || !*loaded || (*loaded)->Token.empty()) return;
  if (sessionExpired(**loaded, unixNow())) {
    (void)clearSession(settings.runDir);
    return;
  }
  std::scoped_lock lock(sessMu);
  sess = std::move(**loaded);
}

std::optional<SsoSession> SsoClient::validSession() {
  for (;;) {
    std::optional<SsoSession> cur;
    {
      // Works on a copy, so sessMu is free again before fileMu is taken; taking fileMu while
      // holding it would reverse the lock order and could deadlock with a login.
      std::scoped_lock lock(sessMu);
      cur = sess;
    }
    if (!cur || cur->Token.empty()) return std::nullopt;
    if (!sessionExpired(*cur, unixNow())) return cur;
    std::scoped_lock file(fileMu);
    {
      std::scoped_lock lock(sessMu);
      // A login in between replaced the session: judge the new one instead.
      if (sess != cur) continue;
      // fileMu stays held until the file is deleted too, so no login can save its new file just
      // before that delete.
      sess.reset();
    }
    (void)clearSession(settings.runDir);
    return std::nullopt;
  }
}

// An empty string means there is no valid session; backendDo turns it into a failure without
// sending anything.
std::string SsoClient::token() {
  auto s = validSession();
  return s ? s->Token : std::string();
}

std::expected<std::optional<ojson>, std::string> SsoClient::backendDo(const std::string& method,
                                                                      const std::string& path,
                                                                      const ojson* body,
                                                                      bool authorised) {
  HttpRequest req;
  req.method = method;
  req.url = withoutTrailingSlashes(settings.bases().apiSoft) + path;
  if (auto ok = checkHttpUrl(req.url); !ok) return std::unexpected(ok.error());
  if (body) req.body = toJsonText(*body);
  req.headers.push_back("Content-Type: application/json");
  if (authorised) {
    std::string t = token();
    if (t.empty()) return std::unexpected("未登录");
    // A line break in the token would end the header early and start another one.
    if (!headerSafe(t)) return std::unexpected("invalid header field value for \"Authorization\"");
    req.headers.push_back("Authorization: Bearer " + t);
  }
  auto answer = httpExchange(req);
  if (!answer) return std::unexpected(answer.error());
  // A 200 answer that isn't a JSON object is still a success, passed on as nullopt. Any other
  // status, 201 and 204 included, is a failure below.
  if (answer->status == 200) return parseObject(answer->body);
  auto obj = parseObject(answer->body);
  if (const ojson* err = member(obj, "error"); err && err->is_string()) {
    std::string text = err->get<std::string>();
    if (!text.empty()) return std::unexpected(text);
  }
  // Used when the body has no non-empty "error" text: a 502 with an HTML page ends up as this text
  // with 502.
  return std::unexpected("后端响应 " + std::to_string(answer->status));
}

ojson SsoClient::TdrMemberRegister(const std::string& username, const std::string& password) {
  ojson body = credentials(username, password);
  auto answer = backendDo("POST", "/soft/v1/auth/register", &body, false);
  if (!answer) return failureResult("注册失败: " + answer.error());
  if (auto coded = serviceCode(*answer)) return *coded;
  ojson o = ojson::object();
  o["code"] = 0;
  o["msg"] = "注册成功，请登录";
  // The service's whole answer is passed on, or null when it wasn't an object. Registering leaves
  // the session alone; the member still has to log in.
  o["data"] = *answer ? **answer : ojson(nullptr);
  return o;
}

ojson SsoClient::TdrMemberLogin(const std::string& username, const std::string& password) {
  ojson body = credentials(username, password);
  auto answer = backendDo("POST", "/soft/v1/auth/login", &body, false);
  if (!answer) return failureResult("登录失败: " + answer.error());
  if (auto coded = serviceCode(*answer)) return *coded;

  const ojson* account = member(*answer, "account");
  // An account of another type counts as missing, which doesn't stop the login; only the token is
  // required.
  if (account && !account->is_object()) account = nullptr;
  auto accountMember = [&](const char* key) -> const ojson* {
    if (!account) return nullptr;
    auto it = account->find(key);
    return it == account->end() ? nullptr : &*it;
  };
  const ojson* tok = member(*answer, "token");
  SsoSession s;
  s.Token = tok && tok->is_string() ? tok->get<std::string>() : std::string();
  // With 0 the session never runs out by the clock: it stays until a logout or the next login.
  s.Expiry = 0;
  s.UserID = strOf(accountMember("id"));
  s.Account = strOf(accountMember("username"));
  s.IssuedAt = unixNow();
  // Checked before anything is stored, so an earlier session survives an answer without a token.
  if (s.Token.empty()) return failureResult("登录响应缺少 token");

  {
    std::scoped_lock file(fileMu);
    // The file comes first: if saving fails, sess still holds the earlier session and the login is
    // reported as failed.
    if (auto saved = saveSession(settings.runDir, s); !saved) {
      return failureResult("凭证安全存储失败: " + saved.error());
    }
    std::scoped_lock lock(sessMu);
    sess = s;
  }
  // Must run after the block above has released its locks, because the query reads the token
  // through validSession, which locks sessMu itself. If it fails, the login still reports code 0
  // and "me" carries the failure.
  ojson me = TdrMemberMe();
  ojson o = ojson::object();
  o["code"] = 0;
  o["msg"] = "登录成功";
  o["session"] = sessionToJson(s);
  o["me"] = std::move(me);
  return o;
}

ojson SsoClient::TdrMemberMe() {
  auto answer = backendDo("GET", "/soft/v1/auth/me", nullptr, true);
  if (!answer) return failureResult("查询失败: " + answer.error());
  if (auto coded = serviceCode(*answer)) return *coded;
  ojson o = ojson::object();
  o["code"] = 0;
  const ojson* account = member(*answer, "account");
  o["me"] = account ? *account : ojson(nullptr);
  return o;
}

// Answers from the local session without a request, though an expired session is dropped and its
// file deleted on the way.
ojson SsoClient::TdrMemberStatus() {
  ojson o = ojson::object();
  o["code"] = 0;
  if (auto s = validSession()) {
    o["state"] = "logged_in";
    o["account"] = s->Account;
    o["userId"] = s->UserID;
    o["backendReady"] = false;
  } else {
    o["state"] = "logged_out";
    o["msg"] = "未登录";
  }
  return o;
}

ojson SsoClient::TdrMemberLogout() {
  {
    // Covers both the delete and the reset, so a login running at the same time falls wholly
    // before or wholly after the logout. The service isn't told.
    std::scoped_lock file(fileMu);
    (void)clearSession(settings.runDir);
    std::scoped_lock lock(sessMu);
    sess.reset();
  }
  ojson o = ojson::object();
  o["code"] = 0;
  o["msg"] = "已退出登录";
  return o;
}

ojson SsoClient::TdrSsoLoginUrl() {
  const std::string ssoBase = settings.bases().apiSso;
  ojson o = ojson::object();
  o["code"] = 0;
  o["msg"] = "ok";
  o["url"] = withoutTrailingSlashes(ssoBase) + "/login?" +
             formQuery({{"client", "tdr-zip"}, {"redirect", "tandro://sso/callback"}});
  // The base as configured, with any trailing slashes that the url above leaves out.
  o["ssoBase"] = ssoBase;
  o["backendReady"] = false;
  return o;
}

ojson SsoClient::TdrSsoOpenLogin() {
  const std::string url = TdrSsoLoginUrl()["url"].get<std::string>();
  ojson o = ojson::object();
  if (auto started = startDetached(openerCommand(url)); !started) {
    o["code"] = -1;
    o["msg"] = "唤起浏览器失败: " + started.error();
    // Handed back on failure too, so the caller still has the address to show or open another way.
    o["url"] = url;
    return o;
  }
  o["code"] = 0;
  o["msg"] = "已在系统浏览器打开统一登录页";
  o["url"] = url;
  o["backendReady"] = false;
  return o;
}

// Sends no request and leaves the session unchanged: a ticket that isn't blank comes back trimmed
// with the state "reserved".
ojson SsoClient::TdrSsoExchange(const std::string& ticket) {
  const std::string t = trimSpace(ticket);
  ojson o = ojson::object();
  if (t.empty()) {
    o["code"] = -1;
    o["state"] = "error";
    o["msg"] = "ticket 为空";
    return o;
  }
  o["code"] = 0;
  o["state"] = "reserved";
  // The host named here comes from the default base, not from settings.bases().
  o["msg"] = hostOf(kDefaultSsoBase) + " 骨架未就绪（待联调）：换票链路已预留";
  o["ticket"] = t;
  o["backendReady"] = false;
  return o;
}

}  // namespace tdr
