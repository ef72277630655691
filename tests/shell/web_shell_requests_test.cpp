// The loopback web shell over real HTTP on 127.0.0.1: the checks in front of every route, the
// page's files, and the limits that hold while a request is read (its size, its pace, its sender).
#include "web_shell_fixture.h"

namespace tdr {
namespace {

using test::StreamReader;
using test::TempDir;
using test::WebShellTest;
using namespace std::chrono_literals;

TEST_F(WebShellTest, EveryApiRequestNeedsTheTokenHeader) {
  start();
  const std::string port = std::to_string(shell->port());
  struct Case {
    const char* what;
    std::string query;
    httplib::Headers headers;
    int status;
  };
  const std::string wrong(shell->token().size(), '0');
  // Cookies belong to the host, not the port: any other server on 127.0.0.1 would be sent one,
  // so no cookie opens anything, nor does the token in the address.
  const Case cases[] = {
      {"no token", "", {}, 401},
      {"wrong header", "", {{"X-Tdr-Token", wrong}}, 401},
      {"short header", "", {{"X-Tdr-Token", shell->token().substr(1)}}, 401},
      {"cookie with the token", "", {{"Cookie", "tdr_token_" + port + "=" + shell->token()}}, 401},
      {"cookie named after the header",
       "",
       {{"Cookie", "X-Tdr-Token=" + shell->token() + "; tdr_token=" + shell->token()}},
       401},
      {"token in the address", "?token=" + shell->token(), {}, 401},
      {"right header", "", {{"X-Tdr-Token", shell->token()}}, 200},
  };
  for (const auto& c : cases) {
    auto r = client().Post("/api/call" + c.query, c.headers, R"({"name":"TdrListTasks","args":[]})",
                           "application/json");
    ASSERT_TRUE(r) << c.what;
    EXPECT_EQ(r->status, c.status) << c.what;
    EXPECT_FALSE(r->has_header("Set-Cookie")) << c.what;
    auto other = client().Get("/api/nothing" + c.query, c.headers);
    ASSERT_TRUE(other);
    EXPECT_EQ(other->status, c.status == 200 ? 404 : 401) << c.what;
    if (c.status != 200) {
      auto events = client().Get("/api/events" + c.query, c.headers);
      ASSERT_TRUE(events);
      EXPECT_EQ(events->status, 401) << c.what;
      auto dialog = client().Post("/api/dialog" + c.query, c.headers, R"({"kind":"openFiles"})",
                                  "application/json");
      ASSERT_TRUE(dialog);
      EXPECT_EQ(dialog->status, 401) << c.what;
    }
  }
}

TEST_F(WebShellTest, ForeignHostOrOriginIsForbidden) {
  start();
  const std::string port = std::to_string(shell->port());
  struct Case {
    const char* what;
    httplib::Headers headers;
    int status;
  };
  const Case cases[] = {
      {"rebound name", {{"Host", "evil.example:" + port}}, 403},
      {"other port", {{"Host", "127.0.0.1:1"}}, 403},
      {"localhost", {{"Host", "localhost:" + port}}, 200},
      {"foreign origin", {{"Origin", "http://evil.example"}}, 403},
      {"opaque origin", {{"Origin", "null"}}, 403},
      {"other port origin", {{"Origin", "http://127.0.0.1:1"}}, 403},
      {"own origin", {{"Origin", "http://127.0.0.1:" + port}}, 200},
  };
  for (const auto& c : cases) {
    httplib::Headers h = c.headers;
    h.emplace("X-Tdr-Token", shell->token());
    auto r =
        client().Post("/api/call", h, R"({"name":"TdrListTasks","args":[]})", "application/json");
    ASSERT_TRUE(r) << c.what;
    EXPECT_EQ(r->status, c.status) << c.what;
    // The page itself is behind the same Host check.
    auto page = client().Get("/?token=" + shell->token(), c.headers);
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, c.status) << c.what << " (page)";
  }
}

TEST_F(WebShellTest, BodiesMustBeJsonAndBounded) {
  start();
  auto plain =
      client().Post("/api/call", auth(), R"({"name":"TdrListTasks","args":[]})", "text/plain");
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->status, 415);
  auto form =
      client().Post("/api/dialog", auth(), "kind=openFiles", "application/x-www-form-urlencoded");
  ASSERT_TRUE(form);
  EXPECT_EQ(form->status, 415);
  auto charset = client().Post("/api/call", auth(), R"({"name":"TdrListTasks","args":[]})",
                               "application/json; charset=utf-8");
  ASSERT_TRUE(charset);
  EXPECT_EQ(charset->status, 200);

  std::string huge = R"({"name":"TdrHash","args":[[")" + std::string(kBodyCap, 'a') + R"("]]})";
  auto big = client().Post("/api/call", auth(), huge, "application/json");
  ASSERT_TRUE(big);
  EXPECT_EQ(big->status, 413);

  // A body that can't be called is told "请求格式错误" with the reason.
  const std::string deep =
      R"({"name":"TdrListTasks","args":)" + std::string(70, '[') + std::string(70, ']') + "}";
  const std::vector<std::pair<std::string, std::string>> bodies = {
      {"{", "syntax error"},
      {"{\"name\":\"TdrListTasks\xff\",\"args\":[]}", "UTF-8"},
      {deep, "嵌套超过 64 层"},
      {"[]", "请求体须为 JSON 对象"},
      {R"({"args":[]})", "缺少操作名 name"},
      {R"({"name":5})", "缺少操作名 name"},
  };
  for (const auto& [bad, reason] : bodies) {
    auto r = client().Post("/api/call", auth(), bad, "application/json");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 400) << bad;
    const std::string error = bodyOf(r).value("error", "");
    EXPECT_TRUE(error.starts_with("请求格式错误: ")) << error;
    EXPECT_NE(error.find(reason), std::string::npos) << error;
  }
  // The shell still answers after all of that.
  auto after = call("TdrListTasks", ojson::array());
  ASSERT_TRUE(after);
  EXPECT_EQ(after->status, 200);
}

TEST_F(WebShellTest, PageIsServedWithoutTokenAndSetsNoCookie) {
  start();
  // The page's files open nothing by themselves: the binding inside asks for the token, which
  // the page takes from its address.
  for (const std::string& path :
       std::vector<std::string>{"/", "/index.html", "/?token=" + shell->token(),
                                "/?token=" + std::string(shell->token().size(), 'f')}) {
    auto page = client().Get(path);
    ASSERT_TRUE(page) << path;
    ASSERT_EQ(page->status, 200) << path;
    EXPECT_FALSE(page->has_header("Set-Cookie")) << path;
    EXPECT_EQ(page->get_header_value("Cache-Control"), "no-store") << path;
    // The address may hold the token: it must not travel on as a referrer.
    EXPECT_EQ(page->get_header_value("Referrer-Policy"), "no-referrer") << path;
    const std::string& html = page->body;
    size_t binding = html.find("Object.defineProperty(window, 'tdr'");
    size_t pageScript = html.find("<script type=\"module\"");
    ASSERT_NE(binding, std::string::npos);
    ASSERT_NE(pageScript, std::string::npos);
    EXPECT_LT(binding, pageScript);
    EXPECT_NE(html.find("\"TdrCancelTask\""), std::string::npos);
    EXPECT_EQ(html.find(shell->token()), std::string::npos) << "the token is never in the page";
  }

  auto script = client().Get("/assets/test.js");
  ASSERT_TRUE(script);
  EXPECT_EQ(script->status, 200);
  EXPECT_EQ(script->get_header_value("Content-Type").rfind("text/javascript", 0), 0u);
  for (const char* missing : {"/assets/none.js", "/../CMakeLists.txt", "/assets/../../x"}) {
    auto r = client().Get(missing);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 404) << missing;
  }
}

// What a request looks like from the page, for the raw connections below.
std::string requestHead(const std::string& method, const std::string& path, const std::string& host,
                        const std::string& extra) {
  return method + " " + path + " HTTP/1.1\r\nHost: " + host + "\r\n" + extra + "\r\n";
}

// The request line, each field and the whole header are bounded; a request over a limit is
// answered 431 and its connection closed; one just under the limits is served and its
// connection kept.
TEST_F(WebShellTest, HeaderLimitsHoldWhileReading) {
  start();
  const WebLimits limits;
  const std::string nearField = "X-Pad: " + std::string(limits.lineCap - 16, 'a') + "\r\n";
  std::string manyFields;
  for (int i = 0; manyFields.size() <= limits.headerCap; ++i) {
    manyFields +=
        "X-Pad-" + std::to_string(i) + ": " + std::string(limits.lineCap / 2, 'a') + "\r\n";
  }
  std::string nearHeader;
  for (int i = 0; nearHeader.size() + limits.lineCap < limits.headerCap - 512; ++i) {
    nearHeader +=
        "X-Pad-" + std::to_string(i) + ": " + std::string(limits.lineCap - 64, 'a') + "\r\n";
  }
  struct Case {
    const char* what;
    std::string request;
    int status;
  };
  const Case cases[] = {
      {"long request line",
       requestHead("GET", "/assets/test.js?" + std::string(limits.lineCap, 'q'), host, ""), 431},
      {"long field",
       requestHead("GET", "/assets/test.js", host,
                   "X-Pad: " + std::string(limits.lineCap, 'a') + "\r\n"),
       431},
      {"long field name",
       requestHead("GET", "/assets/test.js", host,
                   "X-" + std::string(limits.lineCap, 'n') + ": 1\r\n"),
       431},
      {"many fields", requestHead("GET", "/assets/test.js", host, manyFields), 431},
      {"not HTTP", "GARBAGE\r\n\r\n", 400},
      {"two hosts", requestHead("GET", "/assets/test.js", host, "Host: evil.example\r\n"), 400},
      {"field just under the limit", requestHead("GET", "/assets/test.js", host, nearField), 200},
      {"header just under the limit", requestHead("GET", "/assets/test.js", host, nearHeader), 200},
  };
  for (const auto& c : cases) {
    test::RawConnection conn(shell->port());
    ASSERT_TRUE(conn.ok());
    ASSERT_TRUE(conn.send(c.request)) << c.what;
    auto reply = conn.readResponse();
    ASSERT_TRUE(reply) << c.what;
    EXPECT_EQ(test::RawConnection::statusOf(*reply), c.status) << c.what;
    if (c.status == 200) {
      // Kept alive: the next request on the same connection is served.
      ASSERT_TRUE(conn.send(requestHead("GET", "/assets/test.css", host, ""))) << c.what;
      auto again = conn.readResponse();
      ASSERT_TRUE(again) << c.what;
      EXPECT_EQ(test::RawConnection::statusOf(*again), 200) << c.what;
    } else {
      EXPECT_TRUE(conn.closedWithin(10s)) << c.what;
    }
  }
}

// Sends up to `total` bytes of header fields after a request line; gives the bytes it got
// through before the shell closed, and the largest growth of this process's memory seen.
struct Flood {
  size_t sent = 0;
  long peakGrowthKiB = 0;
};
Flood floodHeaders(int port, const std::string& host, size_t total) {
  test::RawConnection conn(port);
  std::string line = "X-Filler: " + std::string(1000, 'f') + "\r\n";
  std::string piece;
  while (piece.size() < (64u << 10)) piece += line;
  Flood f;
  const long before = test::residentKiB();
  if (!conn.send("GET / HTTP/1.1\r\nHost: " + host + "\r\n")) return f;
  while (f.sent < total && conn.send(piece, 5s)) {
    f.sent += piece.size();
    if (f.sent % (1u << 20) < piece.size()) {
      f.peakGrowthKiB = std::max(f.peakGrowthKiB, test::residentKiB() - before);
    }
  }
  f.peakGrowthKiB = std::max(f.peakGrowthKiB, test::residentKiB() - before);
  return f;
}

TEST_F(WebShellTest, HundredMiBOfHeadersAreCutOffNotBuffered) {
  start();
  const size_t total = 100u << 20;
  Flood f = floodHeaders(shell->port(), host, total);
  EXPECT_LT(f.sent, total) << "the shell kept reading";
  EXPECT_LT(f.peakGrowthKiB, 16 * 1024);
  std::cout << "[ figure   ] 100 MiB of headers: cut off after " << (f.sent >> 10)
            << " KiB sent, largest growth " << f.peakGrowthKiB << " KiB\n";
  // And it still serves.
  auto after = call("TdrListTasks", ojson::array());
  ASSERT_TRUE(after);
  EXPECT_EQ(after->status, 200);
}

// A body is read only for a call or a dialog that passed every check: the refusal comes as soon
// as the header is in, while the body has not been sent at all.
TEST_F(WebShellTest, RefusedBodiesAreNotWaitedFor) {
  start();
  const std::string token = "X-Tdr-Token: " + shell->token() + "\r\n";
  const std::string json = "Content-Type: application/json\r\n";
  const std::string eightMiB = "Content-Length: " + std::to_string(8u << 20) + "\r\n";
  struct Case {
    const char* what;
    std::string head;
    int status;
  };
  const Case cases[] = {
      {"outside the API", requestHead("POST", "/upload", host, json + eightMiB), 404},
      {"the page", requestHead("POST", "/", host, json + eightMiB), 404},
      {"no token", requestHead("POST", "/api/call", host, json + eightMiB), 401},
      {"foreign host", requestHead("POST", "/api/call", "evil.example", token + json + eightMiB),
       403},
      {"foreign origin",
       requestHead("POST", "/api/call", host,
                   token + json + eightMiB + "Origin: http://evil.example\r\n"),
       403},
      {"not JSON",
       requestHead("POST", "/api/call", host, token + "Content-Type: text/plain\r\n" + eightMiB),
       415},
      {"too long",
       requestHead("POST", "/api/dialog", host,
                   token + json + "Content-Length: " + std::to_string(kBodyCap + 1) + "\r\n"),
       413},
      {"chunked to the API's other routes",
       requestHead("POST", "/api/nothing", host, token + json + "Transfer-Encoding: chunked\r\n"),
       404},
      {"a body for the stream", requestHead("GET", "/api/events", host, token + eightMiB), 400},
  };
  for (const auto& c : cases) {
    test::RawConnection conn(shell->port());
    ASSERT_TRUE(conn.send(c.head)) << c.what;
    auto reply = conn.readResponse(10s);
    ASSERT_TRUE(reply) << c.what << ": no answer before the body";
    EXPECT_EQ(test::RawConnection::statusOf(*reply), c.status) << c.what;
    EXPECT_TRUE(conn.closedWithin(10s)) << c.what;
  }

  // A chunked body over the limit is cut off at the limit.
  test::RawConnection chunked(shell->port());
  ASSERT_TRUE(chunked.send(
      requestHead("POST", "/api/call", host, token + json + "Transfer-Encoding: chunked\r\n")));
  const std::string chunk = "100000\r\n" + std::string(1u << 20, ' ') + "\r\n";
  size_t sent = 0;
  while (sent < 2 * kBodyCap && chunked.send(chunk, 5s)) sent += 1u << 20;
  auto reply = chunked.readResponse(10s);
  ASSERT_TRUE(reply);
  EXPECT_EQ(test::RawConnection::statusOf(*reply), 413);
}

TEST_F(WebShellTest, TwentyRefusedBodiesDontGrowTheShell) {
  start();
  // Built once, before the baseline: only the shell's memory is to move.
  const std::string request =
      requestHead("POST", "/upload", host,
                  "Content-Type: application/json\r\nContent-Length: " + std::to_string(8u << 20) +
                      "\r\n") +
      std::string(8u << 20, 'b');
  const long before = test::residentKiB();
  long peak = 0;
  for (int i = 0; i < 20; ++i) {
    test::RawConnection conn(shell->port());
    conn.send(request);
    auto reply = conn.readResponse(10s);
    ASSERT_TRUE(reply) << i;
    EXPECT_EQ(test::RawConnection::statusOf(*reply), 404);
    peak = std::max(peak, test::residentKiB() - before);
  }
  EXPECT_LT(peak, 16 * 1024);
  std::cout << "[ figure   ] 20 refused bodies of 8 MiB: largest growth " << peak << " KiB\n";
}

// Connections that stall give their place back: an idle keep-alive connection, a header that
// drips in, a body that stops coming.
TEST_F(WebShellTest, StalledConnectionsAreClosed) {
  WebShellOptions options;
  options.limits.idle = 300ms;
  options.limits.header = 300ms;
  options.limits.body = 300ms;
  start(test::testBound(app), options);
  const std::string token = "X-Tdr-Token: " + shell->token() + "\r\n";
  struct Case {
    const char* what;
    std::string first;  // sent at once
    std::string drip;   // then one byte every 50 ms, for 3 s at most
  };
  const Case cases[] = {
      {"never sends", "", ""},
      {"idle after an answer", requestHead("GET", "/assets/test.css", host, ""), ""},
      {"dripping header", "GET /assets/test.js HTTP/1.1\r\n", std::string(60, 'x')},
      {"stalled body",
       requestHead("POST", "/api/call", host,
                   token + "Content-Type: application/json\r\nContent-Length: 100\r\n") +
           "{\"name\":",
       ""},
  };
  for (const auto& c : cases) {
    test::RawConnection conn(shell->port());
    const auto t0 = std::chrono::steady_clock::now();
    if (!c.first.empty()) {
      ASSERT_TRUE(conn.send(c.first)) << c.what;
    }
    bool closed = false;
    if (c.drip.empty()) {
      closed = conn.closedWithin(5s);
    } else {
      for (char ch : c.drip) {
        if (!conn.send(std::string_view(&ch, 1)) || conn.closedWithin(50ms)) {
          closed = true;
          break;
        }
      }
    }
    EXPECT_TRUE(closed) << c.what;
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s) << c.what;
  }
}

// The connection of another local user is closed before anything of it is read, even with the
// right token: the call must neither run nor be answered. Tests run as root, so a child
// process becomes "nobody" to connect.
TEST_F(WebShellTest, AnotherUsersConnectionIsClosedUnanswered) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to connect as another user";
  start();
  const std::string body = R"({"name":"TdrSetConfig","args":[{"theme":"dark"}]})";
  const std::string request =
      requestHead("POST", "/api/call", host,
                  "X-Tdr-Token: " + shell->token() +
                      "\r\nContent-Type: application/json\r\nContent-Length: " +
                      std::to_string(body.size()) + "\r\n") +
      body;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(shell->port()));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);

  // Only async-signal-safe calls in the child: the parent has threads.
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) _exit(10);
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) _exit(11);
    (void)!write(fd, request.data(), request.size());
    timeval wait{10, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    char buf[256];
    ssize_t n = read(fd, buf, sizeof buf);
    if (n > 0) _exit(1);                     // answered
    if (n < 0 && errno == EAGAIN) _exit(2);  // left open
    _exit(0);                                // closed, nothing said
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: answered, 2: left open, 10-11: test set-up failed";
  EXPECT_EQ(app.config().Theme, AppConfig().Theme) << "the call ran";

  // This user's own connection with the same request is served.
  test::RawConnection own(shell->port());
  ASSERT_TRUE(own.send(request));
  auto reply = own.readResponse(10s);
  ASSERT_TRUE(reply);
  EXPECT_EQ(test::RawConnection::statusOf(*reply), 200);
  EXPECT_EQ(app.config().Theme, "dark");
}

// A thousand connections held open and silent by this same user: the shell keeps a bounded
// number, closing the longest idle ones first, and the page's call is still answered.
TEST_F(WebShellTest, AThousandIdleConnectionsDontKeepThePageOut) {
  raiseOpenFileLimit();
  start();
  std::vector<std::unique_ptr<test::RawConnection>> idle;
  for (int i = 0; i < 1000; ++i) {
    idle.push_back(std::make_unique<test::RawConnection>(shell->port()));
    ASSERT_TRUE(idle.back()->ok()) << i;
  }
  auto r = call("TdrListTasks", ojson::array());
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  size_t closed = 0;
  for (auto& c : idle) {
    if (c->closedWithin(1ms)) ++closed;
  }
  EXPECT_GE(closed, 1000 - WebLimits().maxConnections);
}

}  // namespace
}  // namespace tdr
