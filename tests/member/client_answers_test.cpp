// The member client against a loopback server that plays each kind of answer.
#include <gtest/gtest.h>

#include <chrono>

#include "app/app.h"
#include "member/http_client.h"
#include "tests/member/member_support.h"

namespace tdr {
namespace {

using test::StubServer;
using test::TempDir;

// Registered during static initialisation, so it is in place before the tests run. GoogleTest
// takes ownership of the environment and deletes it; the pointer is kept only to give the call
// somewhere to run, and must not be freed here.
[[maybe_unused]] auto* const home = ::testing::AddGlobalTestEnvironment(new test::PrivateHome);

// Serves as the answer to both the login and the query that login runs, since it holds a token and
// an account. The id is a number here but comes back from the client as the text "7".
constexpr const char* kGoodLogin =
    R"({"code":0,"token":"tok-1","account":{"id":7,"username":"alice"}})";

// Gives each test its own directory, server and app, with the app's base address pointed at the
// server. A test scripts the server with play, calls the client through app.sso, then compares the
// returned JSON, the stored session or the requests the server saw.
class ClientAnswers : public ::testing::Test {
 protected:
  ClientAnswers() : app((dir / ".tandro-zip").string()) { setBase(stub.base()); }
  // Also used in mid-test to move the client to another address; the next call is expected to use
  // it.
  void setBase(const std::string& base) {
    app.updateConfig([&](AppConfig& c) { c.APISoftBase = base; });
  }
  // Any op other than "register" or "login" falls through to the query, so a misspelt op in the
  // table would run that instead of failing.
  ojson call(const std::string& op) {
    if (op == "register") return app.sso.TdrMemberRegister("alice", "pw");
    if (op == "login") return app.sso.TdrMemberLogin("alice", "pw");
    return app.sso.TdrMemberMe();
  }
  // The query needs a session: log in against a good answer first.
  void logIn() {
    stub.play(200, kGoodLogin);
    // A fatal assertion in a helper returns from the helper only, so the calling test carries on
    // after a failed login.
    ASSERT_EQ(app.sso.TdrMemberLogin("alice", "pw")["code"], 0);
    stub.forget();
  }

  // Order matters: app is built from dir and the constructor body reads stub's address.
  // Destruction runs in reverse, so app goes while its server and directory still exist.
  TempDir dir;
  StubServer stub;
  App app;
};

struct AnswerCase {
  const char* name;
  const char* op;  // "register", "login" or "me"
  int status;
  const char* body;
  // Compared as serialised text, so the order of the keys counts as well as their values.
  const char* want;  // the whole result object
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of the
// struct's raw bytes.
void PrintTo(const AnswerCase& c, std::ostream* os) { *os << c.name; }

// The rules the rows pin down: only status 200 can succeed, so 201 with code 0 still fails. A
// numeric non-zero code is passed on with its msg, cut toward zero (-3.7 gives -3); a code that is
// text or null counts as success. An error member is used only if it is non-empty text, otherwise
// the status number stands in. Registration accepts a body that isn't a JSON object and gives null
// data, while login needs a non-empty text token.
const AnswerCase kAnswers[] = {
    {"RegisterNotJson", "register", 200, "<html>oops</html>",
     R"({"code":0,"msg":"注册成功，请登录","data":null})"},
    {"RegisterJsonList", "register", 200, "[1,2]",
     R"({"code":0,"msg":"注册成功，请登录","data":null})"},
    {"RegisterEmptyBody", "register", 200, "",
     R"({"code":0,"msg":"注册成功，请登录","data":null})"},
    {"RegisterWholeAnswerPassedOn", "register", 200, R"({"code":0,"z":1,"a":{"y":2,"b":3}})",
     R"({"code":0,"msg":"注册成功，请登录","data":{"code":0,"z":1,"a":{"y":2,"b":3}}})"},
    {"RegisterServiceCode", "register", 200, R"({"code":1001,"msg":"用户名已存在"})",
     R"({"code":1001,"msg":"用户名已存在"})"},
    {"RegisterServiceCodeWithoutMsg", "register", 200, R"({"code":1001})",
     R"({"code":1001,"msg":null})"},
    {"RegisterServiceCodeMsgNotText", "register", 200, R"({"code":3,"msg":{"x":[1]}})",
     R"({"code":3,"msg":{"x":[1]}})"},
    {"RegisterCodeTruncatedTowardZero", "register", 200, R"({"code":-3.7,"msg":"m"})",
     R"({"code":-3,"msg":"m"})"},
    {"RegisterCodeAsTextIsSuccess", "register", 200, R"({"code":"1001","msg":"x"})",
     R"({"code":0,"msg":"注册成功，请登录","data":{"code":"1001","msg":"x"}})"},
    {"RegisterCodeNullIsSuccess", "register", 200, R"({"code":null})",
     R"({"code":0,"msg":"注册成功，请登录","data":{"code":null}})"},
    {"RegisterStatus201", "register", 201, R"({"code":0})",
     R"({"code":-1,"msg":"注册失败: 后端响应 201"})"},
    {"LoginStatus500WithError", "login", 500, R"({"error":"busy"})",
     R"({"code":-1,"msg":"登录失败: busy"})"},
    {"LoginStatus500EmptyError", "login", 500, R"({"error":""})",
     R"({"code":-1,"msg":"登录失败: 后端响应 500"})"},
    {"LoginStatus500ErrorNotText", "login", 500, R"({"error":{"m":"busy"}})",
     R"({"code":-1,"msg":"登录失败: 后端响应 500"})"},
    {"LoginStatus404EmptyBody", "login", 404, "", R"({"code":-1,"msg":"登录失败: 后端响应 404"})"},
    {"LoginStatus404NotJson", "login", 404, "Not Found",
     R"({"code":-1,"msg":"登录失败: 后端响应 404"})"},
    {"LoginNotJson", "login", 200, "oops", R"({"code":-1,"msg":"登录响应缺少 token"})"},
    {"LoginJsonNotObject", "login", 200, R"("tok")", R"({"code":-1,"msg":"登录响应缺少 token"})"},
    {"LoginTokenNotText", "login", 200, R"({"token":12345})",
     R"({"code":-1,"msg":"登录响应缺少 token"})"},
    {"LoginEmptyToken", "login", 200, R"({"token":""})",
     R"({"code":-1,"msg":"登录响应缺少 token"})"},
    {"LoginServiceCode", "login", 200, R"({"code":1002,"msg":"账号或密码错误","token":"t"})",
     R"({"code":1002,"msg":"账号或密码错误"})"},
    {"MeNotJson", "me", 200, "oops", R"({"code":0,"me":null})"},
    {"MeAccountMissing", "me", 200, R"({"code":0})", R"({"code":0,"me":null})"},
    {"MeAccountUnchanged", "me", 200, R"({"account":{"z":1,"a":[true,null]}})",
     R"({"code":0,"me":{"z":1,"a":[true,null]}})"},
    {"MeAccountOfAnotherType", "me", 200, R"({"account":"alice"})", R"({"code":0,"me":"alice"})"},
    {"MeServiceCode", "me", 200, R"({"code":401.0,"msg":"过期"})", R"({"code":401,"msg":"过期"})"},
    {"MeStatus401", "me", 401, R"({"error":"未授权"})", R"({"code":-1,"msg":"查询失败: 未授权"})"},
    {"MeStatus500NoBody", "me", 500, "", R"({"code":-1,"msg":"查询失败: 后端响应 500"})"},
};

class AnswerShapes : public ClientAnswers, public ::testing::WithParamInterface<AnswerCase> {};

TEST_P(AnswerShapes, GiveTheDesignedResult) {
  const AnswerCase& c = GetParam();
  // Must come before the case's own play, because logIn scripts the server with the good login
  // answer.
  if (std::string(c.op) == "me") logIn();
  stub.play(c.status, c.body);
  EXPECT_EQ(toJsonText(call(c.op)), c.want);
}

// GoogleTest allows only unique names of ASCII letters, digits and underscores here, which binds
// the name column of the table.
INSTANTIATE_TEST_SUITE_P(Member, AnswerShapes, ::testing::ValuesIn(kAnswers),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(ClientAnswers, FailedOrRefusedLoginKeepsThePreviousSession) {
  logIn();
  // Three refusals under status 200: a service code, an empty token and a body that isn't JSON.
  // The 500 below adds a failure by status.
  for (const char* body : {R"({"code":1002,"msg":"no"})", R"({"token":""})", "oops"}) {
    stub.play(200, body);
    EXPECT_NE(app.sso.TdrMemberLogin("bob", "pw")["code"], 0) << body;
  }
  stub.play(500, R"({"error":"busy"})");
  EXPECT_EQ(app.sso.TdrMemberLogin("bob", "pw")["code"], -1);
  // The attempts were made as bob, so alice here shows that none of them touched the stored
  // session.
  ojson st = app.sso.TdrMemberStatus();
  EXPECT_EQ(st["state"], "logged_in");
  EXPECT_EQ(st["account"], "alice");
}

TEST_F(ClientAnswers, RequestsCarryTheDesignedShape) {
  // The paths expected below start with a single slash, so the slashes ending the base must be
  // dropped before the path is joined on.
  setBase(stub.base() + "//");
  stub.play(200, kGoodLogin);
  // Tab, ideographic space and no-break space around the name; blanks around the password stay.
  app.sso.TdrMemberRegister("\t\u3000alice\u00a0 ", " pw ");
  ojson login = app.sso.TdrMemberLogin("\u3000alice", " pw ");
  ASSERT_EQ(login["code"], 0) << toJsonText(login);

  auto seen = stub.seen();
  // Fatal, because the lines below index up to seen[2].
  ASSERT_EQ(seen.size(), 3u);  // register, login, and the query that login runs
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].path, "/soft/v1/auth/register");
  EXPECT_EQ(seen[0].body, R"({"username":"alice","password":" pw "})");
  EXPECT_EQ(seen[0].authorization, "<none>");
  EXPECT_EQ(seen[1].path, "/soft/v1/auth/login");
  EXPECT_EQ(seen[1].body, R"({"username":"alice","password":" pw "})");
  EXPECT_EQ(seen[1].authorization, "<none>");
  EXPECT_EQ(seen[2].method, "GET");
  EXPECT_EQ(seen[2].path, "/soft/v1/auth/me");
  EXPECT_EQ(seen[2].body, "");
  EXPECT_EQ(seen[2].authorization, "Bearer tok-1");
  // Holds for the GET too, although it has no body.
  for (const auto& s : seen) EXPECT_EQ(s.contentType, "application/json") << s.path;
}

TEST_F(ClientAnswers, LoginStoresTheSessionAndRunsTheQuery) {
  stub.play(200, kGoodLogin);
  // The two clock readings bracket the login, so issuedAt can be checked without knowing the exact
  // second.
  const int64_t before = unixNow();
  ojson r = app.sso.TdrMemberLogin("alice", "pw");
  const int64_t after = unixNow();
  ASSERT_EQ(r["code"], 0);
  EXPECT_EQ(r["msg"], "登录成功");
  const int64_t issued = r["session"]["issuedAt"].get<int64_t>();
  EXPECT_GE(issued, before);
  EXPECT_LE(issued, after);
  // The issuedAt just checked is spliced into the expected text, which leaves every other member
  // and the key order to be matched exactly.
  EXPECT_EQ(toJsonText(r["session"]),
            R"({"token":"tok-1","expiry":0,"userId":"7","account":"alice","issuedAt":)" +
                std::to_string(issued) + "}");
  // The query answered with the login answer: its account comes back as `me`.
  EXPECT_EQ(toJsonText(r["me"]), R"({"code":0,"me":{"id":7,"username":"alice"}})");
  EXPECT_EQ(
      toJsonText(app.sso.TdrMemberStatus()),
      R"({"code":0,"state":"logged_in","account":"alice","userId":"7","backendReady":false})");
}

TEST_F(ClientAnswers, LoginSucceedsWhateverTheQueryReturns) {
  // Answers by path: the query gets an empty 500, and any other request gets a token without an
  // account.
  stub.play([](const httplib::Request& req, httplib::Response& res) {
    res.status = req.path == "/soft/v1/auth/me" ? 500 : 200;
    res.set_content(req.path == "/soft/v1/auth/me" ? "" : R"({"token":"t"})", "application/json");
  });
  ojson r = app.sso.TdrMemberLogin("alice", "pw");
  EXPECT_EQ(r["code"], 0);
  EXPECT_EQ(toJsonText(r["me"]), R"({"code":-1,"msg":"查询失败: 后端响应 500"})");
  // No account object: neither user id nor name is stored.
  EXPECT_FALSE(r["session"].contains("userId"));
  EXPECT_FALSE(r["session"].contains("account"));
}

// The account is raw JSON pasted into the login answer; the other two are the texts the status
// must then report.
struct IdCase {
  const char* account;
  const char* userId;
  const char* name;
};

TEST_F(ClientAnswers, AccountMembersBecomeText) {
  // Fractions round to the nearest integer with halves going to the even one: 2.5 gives 2 and 3.5
  // gives 4. 1e20 is beyond 64 bits and must still come out in plain digits. Lists and objects
  // become compact JSON, while null, a missing member or an account that isn't an object gives
  // empty text.
  const IdCase cases[] = {
      {R"({"id":42,"username":"a"})", "42", "a"},
      {R"({"id":"u-42","username":"a"})", "u-42", "a"},
      {R"({"id":true,"username":7})", "true", "7"},
      {R"({"id":2.5,"username":null})", "2", ""},
      {R"({"id":3.5})", "4", ""},
      {R"({"id":1e20})", "100000000000000000000", ""},
      {R"({"id":[1],"username":{"k":"v"}})", "[1]", R"({"k":"v"})"},
      {R"("not an object")", "", ""},
      {"[42]", "", ""},
  };
  for (const auto& c : cases) {
    // The answer has no code member, which login must accept as success.
    stub.play(200, std::string(R"({"token":"t","account":)") + c.account + "}");
    // All cases share one app, so each login replaces the session before it. The empty texts
    // expected after the {"k":"v"} case also show that nothing of the old account is left.
    ojson r = app.sso.TdrMemberLogin("alice", "pw");
    ASSERT_EQ(r["code"], 0) << c.account;
    ojson st = app.sso.TdrMemberStatus();
    EXPECT_EQ(st["userId"], c.userId) << c.account;
    EXPECT_EQ(st["account"], c.name) << c.account;
  }
}

TEST_F(ClientAnswers, QueryWithoutSessionSendsNothing) {
  EXPECT_EQ(toJsonText(app.sso.TdrMemberMe()), R"({"code":-1,"msg":"查询失败: 未登录"})");
  // The refusal is made locally, before any request goes out.
  EXPECT_TRUE(stub.seen().empty());
  EXPECT_EQ(toJsonText(app.sso.TdrMemberStatus()),
            R"({"code":0,"state":"logged_out","msg":"未登录"})");
}

TEST_F(ClientAnswers, ATokenThatCouldSplitHeadersIsNotSent) {
  // Within the raw string, \r\n are JSON escapes, so the parsed token holds a real carriage return
  // and line feed. Login still succeeds; it is the query, which would put the token in a header,
  // that must fail.
  stub.play(200, R"({"token":"t\r\nX-Evil: 1"})");
  ojson r = app.sso.TdrMemberLogin("alice", "pw");
  ASSERT_EQ(r["code"], 0);
  EXPECT_EQ(r["me"]["code"], -1);
  EXPECT_EQ(stub.seen().size(), 1u);  // the login only
}

TEST_F(ClientAnswers, UnreachableOrMalformedBasesFailWithThePrefix) {
  const std::string refused = "http://127.0.0.1:" + std::to_string(test::closedPort());
  // In order: a port that refuses, a space in the host, no scheme, a scheme other than HTTP, an
  // empty base and a scheme without a host.
  for (const std::string& base :
       {refused, std::string("http://exa mple.test"), std::string("127.0.0.1:3100"),
        std::string("file:///etc/passwd"), std::string(""), std::string("http://")}) {
    setBase(base);
    for (const char* op : {"register", "login"}) {
      ojson r = call(op);
      const std::string prefix = std::string(op) == "register" ? "注册失败: " : "登录失败: ";
      ASSERT_EQ(r["code"], -1) << base;
      const std::string msg = r["msg"].get<std::string>();
      // rfind with position 0 matches only at the start, so this is a prefix test; the next check
      // requires a reason after the prefix.
      EXPECT_EQ(msg.rfind(prefix, 0), 0u) << msg;
      EXPECT_GT(msg.size(), prefix.size()) << base;
    }
  }
  EXPECT_TRUE(stub.seen().empty());
}

TEST_F(ClientAnswers, AQueryWithAMalformedBaseFailsBeforeTheTokenIsLookedAt) {
  // No one is logged in either, so both faults are present and the message shows which check runs
  // first.
  setBase("no scheme here");
  ojson r = app.sso.TdrMemberMe();
  EXPECT_EQ(r["code"], -1);
  EXPECT_NE(r["msg"], "查询失败: 未登录");
}

// The exchange's deadline covers a server that accepts and never answers, and a body that
// trickles in; here it is shortened to one second.
TEST(HttpExchange, DeadlineEndsTheWholeExchange) {
  using Clock = std::chrono::steady_clock;
  test::SilentServer silent;
  auto start = Clock::now();
  auto r = httpExchange({"GET", silent.base() + "/x", std::nullopt, {}, std::chrono::seconds(1)});
  auto took = Clock::now() - start;
  // No headers ever arrived, so running out of time is an error here, unlike the trickling case
  // below.
  ASSERT_FALSE(r.has_value());
  EXPECT_GE(took, std::chrono::milliseconds(900));
  EXPECT_LT(took, std::chrono::seconds(5));

  // Shared with the handler that trickles the body. It is raised right after the exchange, ahead
  // of the assertions, so a fatal one can't return with the handler still told to go on.
  auto stop = std::make_shared<std::atomic<bool>>(false);
  StubServer trickling;
  trickling.play(test::trickle(stop));
  start = Clock::now();
  auto t =
      httpExchange({"GET", trickling.base() + "/x", std::nullopt, {}, std::chrono::seconds(1)});
  took = Clock::now() - start;
  *stop = true;
  // The answer's headers came, so the part of the body that arrived is what is used.
  ASSERT_TRUE(t.has_value()) << t.error();
  EXPECT_EQ(t->status, 200);
  EXPECT_LT(t->body.size(), 3u);
  EXPECT_GE(took, std::chrono::milliseconds(900));
  EXPECT_LT(took, std::chrono::seconds(5));
}

TEST_F(ClientAnswers, LoginPageAddress) {
  // The trailing slash must not double in url, yet ssoBase returns the address as configured. The
  // redirect is percent-encoded: %3A%2F%2F stands for "://".
  app.updateConfig([](AppConfig& c) { c.APISSOBase = "https://sso.example.test/"; });
  EXPECT_EQ(
      toJsonText(app.sso.TdrSsoLoginUrl()),
      R"({"code":0,"msg":"ok","url":"https://sso.example.test/login?client=tdr-zip&redirect=tandro%3A%2F%2Fsso%2Fcallback","ssoBase":"https://sso.example.test/","backendReady":false})");
}

TEST_F(ClientAnswers, TicketExchangeIsReserved) {
  // Only an ideographic space, a blank and a tab, so trimming leaves nothing and the ticket counts
  // as empty.
  EXPECT_EQ(toJsonText(app.sso.TdrSsoExchange(" \u3000\t")),
            R"({"code":-1,"state":"error","msg":"ticket 为空"})");
  ojson r = app.sso.TdrSsoExchange("\u3000 abc ");
  // The code is 0 although nothing was exchanged; state and backendReady are what tell a caller
  // so.
  EXPECT_EQ(r["code"], 0);
  EXPECT_EQ(r["state"], "reserved");
  EXPECT_EQ(r["ticket"], "abc");
  EXPECT_EQ(r["msg"], "sso.tandro.example 骨架未就绪（待联调）：换票链路已预留");
  EXPECT_EQ(r["backendReady"], false);
}

}  // namespace
}  // namespace tdr
