// One HTTP exchange with the member service, the same on every platform: what the server sees,
// what comes back, and the failures before anything is sent.
#include "member/http_client.h"

#include <gtest/gtest.h>

#include "tests/support/loopback_server.h"

namespace tdr {
namespace {

using test::LoopbackAnswer;
using test::LoopbackSeen;
using test::LoopbackServer;

// Sends requests through httpExchange to a loopback server and checks both ends, then tries
// addresses that must be refused. Each row of kExchanges holds a request, the answer to play and
// what the server should have recorded; the parameterised test plays the answer, puts the server's
// base in front of the row's path, sends and compares. The plain tests cover failures: a refused
// address gives the same text from checkHttpUrl and httpExchange and leaves the server's record
// empty, and a closed port gives a connection error.
struct ExchangeCase {
  const char* name;
  HttpRequest request;  // url is the path on the stub server
  int status;           // what the server answers
  std::string answerBody;
  std::string location;  // a Location header in the answer when not empty
  // What the server saw.
  std::string seenMethod, seenTarget, seenBody, seenType, seenAuthorization;
};

void PrintTo(const ExchangeCase& c, std::ostream* os) { *os << c.name; }

const std::string kChineseJson = R"({"account":"张三","note":"压缩 ✓"})";

const ExchangeCase kExchanges[] = {
    {"GetWithBearer",
     {"GET", "/api/member/me", std::nullopt, {"Authorization: Bearer tok-1"}},
     200,
     R"({"code":0})",
     "",
     "GET",
     "/api/member/me",
     "",
     "",
     "Bearer tok-1"},
    {"PostUtf8Json",
     {"POST", "/api/member/login", kChineseJson, {"Content-Type: application/json"}},
     200,
     kChineseJson,
     "",
     "POST",
     "/api/member/login",
     kChineseJson,
     "application/json",
     "<none>"},
    {"QueryKept",
     {"GET", "/api/x?a=1&b=%E5%BC%A0", std::nullopt, {}},
     200,
     "ok",
     "",
     "GET",
     "/api/x?a=1&b=%E5%BC%A0",
     "",
     "",
     "<none>"},
    {"RedirectNotFollowed",
     {"POST", "/api/member/register", std::string("{}"), {"Content-Type: application/json"}},
     302,
     "",
     "/elsewhere",
     "POST",
     "/api/member/register",
     "{}",
     "application/json",
     "<none>"},
    {"ServerErrorWithBody",
     {"GET", "/api/member/me", std::nullopt, {}},
     500,
     R"({"error":"内部错误"})",
     "",
     "GET",
     "/api/member/me",
     "",
     "",
     "<none>"},
};

class Exchanges : public ::testing::TestWithParam<ExchangeCase> {};

TEST_P(Exchanges, TheServerSeesTheRequestAndTheAnswerComesBackWhole) {
  const ExchangeCase& c = GetParam();
  LoopbackServer stub;
  stub.play([&c](const LoopbackSeen&) {
    LoopbackAnswer a{c.status, c.answerBody, {{"Content-Type", "application/json"}}};
    if (!c.location.empty()) a.headers.emplace_back("Location", c.location);
    return a;
  });
  HttpRequest req = c.request;
  // The port is known only once the stub exists, so a row holds just the path and the full address
  // is built on a copy. For QueryKept the server must still see "%E5%BC%A0" as written, neither
  // decoded nor escaped again.
  req.url = stub.base() + req.url;
  auto answer = httpExchange(req);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->status, c.status);
  EXPECT_EQ(answer->body, c.answerBody);
  const auto seen = stub.seen();
  // Following the 302 to /elsewhere would leave a second entry here. The check is fatal because
  // seen[0] is read next.
  ASSERT_EQ(seen.size(), 1u) << "one request, no redirect followed";
  EXPECT_EQ(seen[0].method, c.seenMethod);
  EXPECT_EQ(seen[0].target, c.seenTarget);
  EXPECT_EQ(seen[0].body, c.seenBody);
  EXPECT_EQ(seen[0].contentType, c.seenType);
  EXPECT_EQ(seen[0].authorization, c.seenAuthorization);
}

INSTANTIATE_TEST_SUITE_P(Http, Exchanges, ::testing::ValuesIn(kExchanges),
                         [](const ::testing::TestParamInfo<ExchangeCase>& param) {
                           return std::string(param.param.name);
                         });

struct RefusedCase {
  std::string url;
  std::string wantPrefix;  // the failure text starts so
};

TEST(HttpUrls, MalformedOrForeignAddressesFailBeforeAnythingIsSent) {
  LoopbackServer stub;
  const std::string port = std::to_string(stub.port());
  // Each prefix ends before the detailed reason, which isn't pinned. Rows with the stub's port
  // point at a live server, so a request let through there could reach it.
  const RefusedCase cases[] = {
      {"file:///etc/passwd", R"(unsupported protocol scheme "file")"},
      {"ftp://127.0.0.1:" + port + "/", R"(unsupported protocol scheme "ftp")"},
      {"", R"(parse "": )"},
      {"http://", R"(parse "http://": )"},
      {"http://exa mple.test/", R"(parse "http://exa mple.test/": )"},
      {"http://127.0.0.1:" + port + "/a b", "parse \"http://127.0.0.1:" + port + "/a b\": "},
      {"no scheme here", R"(parse "no scheme here": )"},
  };
  for (const auto& c : cases) {
    auto checked = checkHttpUrl(c.url);
    ASSERT_FALSE(checked) << c.url;
    // rfind with position 0 can match only at index 0, so this is a starts-with test.
    EXPECT_EQ(checked.error().rfind(c.wantPrefix, 0), 0u) << checked.error();
    auto sent = httpExchange({"GET", c.url, std::nullopt, {}});
    ASSERT_FALSE(sent) << c.url;
    EXPECT_EQ(sent.error(), checked.error());
  }
  // An upper-case scheme and a missing path are both accepted. These addresses are checked but not
  // sent, so the https host need not exist and the stub's record must still be empty below.
  for (const std::string& url : {"http://127.0.0.1:" + port + "/x", "HTTP://127.0.0.1:" + port,
                                 std::string("https://example.test/")}) {
    EXPECT_TRUE(checkHttpUrl(url)) << url;
  }
  EXPECT_TRUE(stub.seen().empty());
}

TEST(HttpUrls, ARefusedConnectionIsAFailureNamingIt) {
  // The address is well formed, so the failure comes from connecting and not from the URL check.
  auto r = httpExchange({"GET",
                         "http://127.0.0.1:" + std::to_string(test::closedLoopbackPort()) + "/",
                         std::nullopt,
                         {}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().rfind("Couldn't connect to server", 0), 0u) << r.error();
}

}  // namespace
}  // namespace tdr
