// The loopback web shell over real HTTP on 127.0.0.1: the checks in front of every route, the
// routes themselves, the event stream and the thread model.
#include "shell/web/web_shell.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/wait.h>

#include <atomic>
#include <cctype>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <iostream>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>

#include "raw_http.h"
#include "test_bound.h"
#include "tests/support/processes.h"
#include "tests/support/temp_dir.h"

namespace tdr {
namespace {

using test::TempDir;
using namespace std::chrono_literals;

class WebShellTest : public ::testing::Test {
 protected:
  void start(BoundObject bound, WebShellOptions options = {}) {
    shell = std::make_unique<WebShell>(embeddedPage(), std::move(bound), options);
    auto port = shell->bind();
    ASSERT_TRUE(port) << port.error();
    server = std::thread([this] { shell->serve(); });
    app.startup(shell->handle());
    host = "127.0.0.1:" + std::to_string(*port);
  }
  void start() { start(test::testBound(app)); }

  void TearDown() override {
    if (shell) shell->stop();
    if (server.joinable()) server.join();
    shell.reset();
  }

  httplib::Client client() const {
    httplib::Client c("127.0.0.1", shell->port());
    c.set_read_timeout(20, 0);
    return c;
  }
  httplib::Headers auth() const { return {{"X-Tdr-Token", shell->token()}}; }

  httplib::Result call(const std::string& name, const ojson& args) {
    ojson body = ojson::object();
    body["name"] = name;
    body["args"] = args;
    return client().Post("/api/call", auth(), toJsonText(body), "application/json");
  }
  static json bodyOf(const httplib::Result& r) {
    auto v = parseJson(r->body);
    return v ? *v : json();
  }

  TempDir dir;
  App app{(dir / "run").string()};
  std::unique_ptr<WebShell> shell;
  std::thread server;
  std::string host;
};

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

TEST_F(WebShellTest, CallsAnswerRejectOrAreUnknown) {
  start();
  ojson changes = ojson::object();
  changes["theme"] = "dark";
  auto set = call("TdrSetConfig", ojson::array({changes}));
  ASSERT_TRUE(set);
  ASSERT_EQ(set->status, 200);
  json reply = bodyOf(set);
  ASSERT_TRUE(reply.contains("result")) << set->body;
  EXPECT_EQ(reply["result"]["code"], 0);
  EXPECT_EQ(reply["result"]["config"]["theme"], "dark");
  EXPECT_EQ(app.config().Theme, "dark");

  auto rejected = call("TdrListArchive", ojson::array({"/only/one.7z"}));
  ASSERT_TRUE(rejected);
  EXPECT_EQ(rejected->status, 200);
  reply = bodyOf(rejected);
  ASSERT_TRUE(reply.contains("error")) << rejected->body;
  EXPECT_FALSE(reply.contains("result"));
  EXPECT_EQ(reply["error"].get<std::string>().rfind("error parsing arguments: ", 0), 0u);

  auto unknown = call("TdrFormatDisk", ojson::array());
  ASSERT_TRUE(unknown);
  EXPECT_EQ(unknown->status, 404);
  EXPECT_NE(bodyOf(unknown)["error"].get<std::string>().find("TdrFormatDisk"), std::string::npos);

  // A missing argument list is an empty one.
  auto noArgs =
      client().Post("/api/call", auth(), R"({"name":"TdrGetConfig"})", "application/json");
  ASSERT_TRUE(noArgs);
  EXPECT_EQ(bodyOf(noArgs)["result"]["code"], 0);
}

// Reads an event stream until stop() says enough; gives the frames seen.
class StreamReader {
 public:
  StreamReader(int port, const std::string& token) {
    thread_ = std::thread([this, port, token] {
      httplib::Client c("127.0.0.1", port);
      c.set_read_timeout(20, 0);
      c.Get(
          "/api/events", {{"X-Tdr-Token", token}},
          [this](const httplib::Response& r) {
            std::scoped_lock lock(mu_);
            status_ = r.status;
            type_ = r.get_header_value("Content-Type");
            return true;
          },
          [this](const char* data, size_t n) {
            std::scoped_lock lock(mu_);
            text_.append(data, n);
            cv_.notify_all();
            return !done_;
          });
      std::scoped_lock lock(mu_);
      ended_ = true;
      cv_.notify_all();
    });
  }
  ~StreamReader() {
    {
      std::scoped_lock lock(mu_);
      done_ = true;
    }
    thread_.join();
  }
  // Waits until the text holds `count` occurrences of needle (or the stream ends / 20 s).
  std::string waitFor(const std::string& needle, size_t count = 1) {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, std::chrono::seconds(20), [&] {
      size_t n = 0;
      for (size_t at = text_.find(needle); at != std::string::npos;
           at = text_.find(needle, at + 1)) {
        ++n;
      }
      return ended_ || n >= count;
    });
    return text_;
  }
  int status() {
    std::scoped_lock lock(mu_);
    return status_;
  }
  std::string type() {
    std::scoped_lock lock(mu_);
    return type_;
  }
  void stop() {
    std::scoped_lock lock(mu_);
    done_ = true;
  }

 private:
  std::mutex mu_;  // guards every field below
  std::condition_variable cv_;
  std::string text_, type_;
  int status_ = 0;
  bool done_ = false, ended_ = false;
  std::thread thread_;
};

// An operation's ready JSON text is sent as it is: not read and written again (which would
// change its escapes, numbers and spacing).
TEST_F(WebShellTest, ReadyTextIsSentUnchanged) {
  const std::string ready = "{ \"code\":0, \"n\":1.50, \"s\":\"\\u00e9\\/\" }";
  BoundObject bound = test::testBound(app);
  auto inner = bound.call;
  bound.call = [inner, ready](std::string_view name, std::string_view args) {
    if (name != "TestReady") return inner(name, args);
    CallOutcome out;
    out.resultText = ready;
    return out;
  };
  bound.operations.push_back("TestReady");
  start(std::move(bound));
  auto r = call("TestReady", ojson::array());
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, "{\"result\":" + ready + "}");
  // Answers given as values are still written by the serialiser.
  auto tasks = call("TdrListTasks", ojson::array());
  ASSERT_TRUE(tasks);
  EXPECT_EQ(tasks->body, R"({"result":{"code":0,"tasks":[]}})");
}

// The 7zz processes this test program started that still exist.
int ownArchivers() {
  int n = 0;
  for (const std::string& pid : test::procIds()) {
    const std::string all = test::procStat(pid);
    size_t open = all.find('('), close = all.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open ||
        close + 2 > all.size())
      continue;
    std::istringstream rest(all.substr(close + 2));
    char state = 0;
    long ppid = 0;
    if (all.substr(open + 1, close - open - 1) == "7zz" && rest >> state >> ppid &&
        ppid == ::getpid() && state != 'Z')
      ++n;
  }
  return n;
}

std::string request(const std::string& host, const std::string& token, const std::string& path,
                    const std::string& body) {
  return "POST " + path + " HTTP/1.1\r\nHost: " + host + "\r\nX-Tdr-Token: " + token +
         "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\n\r\n" + body;
}

class StreamedAnswerTest : public WebShellTest {
 protected:
  void SetUp() override {
    app.updateConfig([](AppConfig& c) { c.EngineDir = "/usr/bin"; });
  }
  void sh(const std::string& command) {
    const std::string full =
        "cd '" + dir.path().string() + "' && (" + command + ") >/dev/null 2>&1";
    ASSERT_EQ(std::system(full.c_str()), 0) << command;
  }
  std::string at(const std::string& rel) const { return (dir / rel).string(); }
  static std::string callBody(const std::string& name, const ojson& args) {
    ojson body = ojson::object();
    body["name"] = name;
    body["args"] = args;
    return toJsonText(body);
  }
};

// A streamed listing, read piece by piece as the page reads it, is the whole answer byte for
// byte; a failure after pieces ends in the failure, never in an answer that looks whole.
TEST_F(StreamedAnswerTest, AStreamedListingIsTheWholeAnswer) {
  start();
  for (int i = 0; i < 3000; ++i) {
    const auto folder = dir / ("d/" + std::to_string(i % 17));
    std::filesystem::create_directories(folder);
    std::ofstream(folder / ("f" + std::to_string(i))).put('x');
  }
  sh("7zz a -bd many.7z d && echo x > broken.7z");
  for (const char* archive : {"many.7z", "broken.7z"}) {
    SCOPED_TRACE(archive);
    const ojson args = ojson::array({at(archive), "", ""});
    auto whole = call("TdrListArchiveView", args);
    ASSERT_TRUE(whole);
    auto r = client().Post("/api/stream", auth(), callBody("TdrListArchiveView", args),
                           "application/json");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->get_header_value("Content-Type"), "application/x-ndjson; charset=utf-8");
    std::vector<std::string> lines;
    for (size_t from = 0, nl; (nl = r->body.find('\n', from)) != std::string::npos; from = nl + 1)
      lines.push_back(r->body.substr(from, nl - from));
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(r->body.back(), '\n');
    ojson last = ojson::parse(lines.back());
    ASSERT_TRUE(last.contains("result")) << lines.back();
    ojson answer = last["result"];
    if (answer["code"] == 0) {
      EXPECT_GE(lines.size(), 2u) << "the entries came in pieces";
      for (const char* col : {"dirs", "dir", "name", "size", "packed", "mtime", "is_dir"}) {
        ojson joined = ojson::array();
        for (size_t i = 0; i + 1 < lines.size(); ++i) {
          const ojson piece = ojson::parse(lines[i]);
          for (const auto& v : piece["part"][col]) joined.push_back(v);
        }
        for (const auto& v : answer[col]) joined.push_back(v);
        answer[col] = std::move(joined);
      }
    }
    EXPECT_EQ("{\"result\":" + toJsonText(answer) + "}", whole->body);
  }
  // A call that can't run ends the stream with its error.
  auto bad = client().Post("/api/stream", auth(), callBody("TdrListArchiveView", ojson::array()),
                           "application/json");
  ASSERT_TRUE(bad);
  EXPECT_EQ(bad->body.rfind("{\"error\":\"error parsing arguments: ", 0), 0u) << bad->body;
}

// A long call whose client has gone is stopped: its archiver killed at once.
TEST_F(StreamedAnswerTest, ClosingTheClientStopsTheArchiver) {
  start();
  // bzip2 decompresses slowly, so the listing of the tarball is still running when both of its
  // processes are there, and for about a second after (with less, a loaded machine could see
  // the listing end between seeing both processes and closing the client).
  sh("mkdir big && head -c 33554432 /dev/urandom > big/r.bin && 7zz a -bd -ttar big.tar big && "
     "7zz a -bd -tbzip2 -mx1 big.tar.bz2 big.tar");
  for (const char* path : {"/api/call", "/api/stream"}) {
    SCOPED_TRACE(path);
    std::optional<test::RawConnection> c(std::in_place, shell->port());
    ASSERT_TRUE(c->send(
        request(host, shell->token(), path,
                callBody("TdrListArchiveView", ojson::array({at("big.tar.bz2"), "", ""})))));
    auto until = std::chrono::steady_clock::now() + 20s;
    while (ownArchivers() < 2 && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(1ms);
    ASSERT_EQ(ownArchivers(), 2);
    c.reset();
    const auto closed = std::chrono::steady_clock::now();
    while (ownArchivers() > 0 && std::chrono::steady_clock::now() < closed + 1s)
      std::this_thread::sleep_for(1ms);
    EXPECT_EQ(ownArchivers(), 0) << "still running 1 s after the client went";
  }
}

// A client that reads nothing holds the call back: what waits for it stays bounded, and when
// it goes the call ends.
TEST_F(StreamedAnswerTest, ASlowReaderHoldsBoundedMemory) {
  constexpr size_t kPiece = 64u << 10;
  constexpr size_t kWanted = 512u << 20;
  std::atomic<size_t> handed{0};
  std::atomic<bool> stopped{false};
  BoundObject bound = test::testBound(app);
  auto inner = bound.call;
  bound.call = [&, inner](std::string_view name, std::string_view args) {
    if (name != "TestFlood") return inner(name, args);
    const ListingParts* parts = PageCallScope::parts();
    std::stop_token gone = PageCallScope::gone();
    std::string piece = "{\"name\":[\"" + std::string(kPiece, 'x') + "\"]}";
    while (parts && handed < kWanted && !gone.stop_requested()) {
      parts->part(piece);
      handed += piece.size();
    }
    stopped = gone.stop_requested();
    CallOutcome out;
    out.result = ojson::object();
    out.result["code"] = 0;
    return out;
  };
  bound.operations.push_back("TestFlood");
  start(std::move(bound));
  std::optional<test::RawConnection> c(std::in_place, shell->port());
  ASSERT_TRUE(
      c->send(request(host, shell->token(), "/api/stream", callBody("TestFlood", ojson::array()))));
  // Until the handing out stalls (or everything went, which is the fault looked for).
  size_t seen = 0;
  do {
    seen = handed;
    std::this_thread::sleep_for(300ms);
  } while (handed != seen && handed < kWanted);
  // The shell's own bound plus what the two sockets' buffers take.
  EXPECT_LT(handed.load(), size_t{48} << 20);
  c.reset();
  auto until = std::chrono::steady_clock::now() + 10s;
  while (!stopped && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(5ms);
  EXPECT_TRUE(stopped.load());
  EXPECT_LT(handed.load(), kWanted);
}

TEST_F(WebShellTest, TaskUpdatesArriveOnTheStreamInOrder) {
  start();
  StreamReader stream(shell->port(), shell->token());
  stream.waitFor(": connected");
  EXPECT_EQ(stream.status(), 200);
  EXPECT_EQ(stream.type().rfind("text/event-stream", 0), 0u);

  auto started = call("TestStartTask", ojson::array({30}));
  ASSERT_TRUE(started);
  const std::string id = bodyOf(started)["result"]["task_id"];
  auto cancel = call("TdrCancelTask", ojson::array({id}));
  ASSERT_TRUE(cancel);
  EXPECT_EQ(bodyOf(cancel)["result"]["code"], 0);

  std::string text = stream.waitFor("event: task:update", 3);
  std::vector<std::string> statuses;
  size_t pos = 0;
  while ((pos = text.find("event: ", pos)) != std::string::npos) {
    size_t end = text.find("\n\n", pos);
    ASSERT_NE(end, std::string::npos);
    std::string frame = text.substr(pos, end - pos);
    pos = end + 2;
    ASSERT_EQ(frame.rfind("event: task:update\ndata: ", 0), 0u) << frame;
    std::string data = frame.substr(frame.find('\n') + 1 + 6);
    ASSERT_EQ(data.find('\n'), std::string::npos) << "one data line per event";
    auto snap = parseJson(data);
    ASSERT_TRUE(snap);
    EXPECT_EQ((*snap)["id"], id);
    statuses.push_back((*snap)["status"]);
  }
  EXPECT_EQ(statuses, (std::vector<std::string>{"running", "canceled", "canceled"}));
  shell->stop();  // ends the stream, so its reader can be joined
}

TEST_F(WebShellTest, DialogsTakeTheFileAnswersInOrderThenCancel) {
  const std::string answers = (dir / "answers.txt").string();
  {
    std::ofstream f(answers);
    f << R"(["/home/u/a.txt","/home/u/b.txt"])"
      << "\n"
      << R"("/home/u/out")"
      << "\n"
      << R"({"path":"/home/u/new.7z"})"
      << "\n"
      << "null\n";
  }
  start(test::testBound(app), WebShellOptions{0, answers});
  auto ask = [&](const char* kind) {
    ojson req = ojson::object();
    req["kind"] = kind;
    req["title"] = "选择";
    auto r = client().Post("/api/dialog", auth(), toJsonText(req), "application/json");
    EXPECT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    return bodyOf(r)["answer"];
  };
  EXPECT_EQ(ask("openFiles"), json::parse(R"(["/home/u/a.txt","/home/u/b.txt"])"));
  EXPECT_EQ(ask("chooseFolder"), json("/home/u/out"));
  EXPECT_EQ(ask("saveFile"), json::parse(R"({"path":"/home/u/new.7z"})"));
  EXPECT_TRUE(ask("openFiles").is_null());
  EXPECT_TRUE(ask("openFiles").is_null()) << "no line left: cancelled";
  {
    std::ofstream f(answers, std::ios::app);
    f << R"("/late/answer")"
      << "\n";
  }
  EXPECT_EQ(ask("saveFile"), json("/late/answer"));

  auto bad = client().Post("/api/dialog", auth(), R"({"kind":"format"})", "application/json");
  ASSERT_TRUE(bad);
  EXPECT_EQ(bad->status, 400);
}

TEST_F(WebShellTest, DialogsWithoutAnswerFileSayThereIsNone) {
  start();
  for (const char* kind : {"openFiles", "chooseFolder", "saveFile"}) {
    auto r = client().Post("/api/dialog", auth(), std::string(R"({"kind":")") + kind + "\"}",
                           "application/json");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 501) << kind;
    json reply = bodyOf(r);
    EXPECT_EQ(reply["error"], kNoFileDialog) << kind;
    EXPECT_FALSE(reply.contains("answer")) << kind;
  }
}

// Long calls that don't return until released, plus an open event stream: four of them hold
// what a browser has left besides one connection, twelve are more than any fixed thread pool
// the server library would size for this machine. A cancel must still be answered while they
// all wait. The wait is a gate, not a clock, so a starved cancel shows as a timeout.
class LongCallsTest : public WebShellTest, public ::testing::WithParamInterface<int> {};

TEST_P(LongCallsTest, CancelIsAnsweredWhileLongCallsRun) {
  const int longCount = GetParam();
  std::mutex mu;  // guards inside and open
  std::condition_variable cv;
  int inside = 0;
  bool open = false;
  BoundObject bound = test::testBound(app);
  auto inner = bound.call;
  bound.call = [&, inner](std::string_view name, std::string_view args) {
    if (name == "TdrListArchive") {
      std::unique_lock lock(mu);
      ++inside;
      cv.notify_all();
      cv.wait(lock, [&] { return open; });
    }
    return inner(name, args);
  };
  start(std::move(bound));
  StreamReader stream(shell->port(), shell->token());
  stream.waitFor(": connected");

  std::vector<std::future<int>> longCalls;
  for (int i = 0; i < longCount; ++i) {
    longCalls.push_back(std::async(std::launch::async, [&] {
      auto r = call("TdrListArchive", ojson::array({"/tmp/big.7z", ""}));
      return r ? r->status : -1;
    }));
  }
  {
    std::unique_lock lock(mu);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(20), [&] { return inside == longCount; }));
  }
  auto started = call("TestStartTask", ojson::array({30}));
  std::optional<httplib::Result> cancel;
  if (started)
    cancel.emplace(call("TdrCancelTask", ojson::array({bodyOf(started)["result"]["task_id"]})));
  {
    std::scoped_lock lock(mu);
    EXPECT_EQ(inside, longCount) << "the long calls were still running";
    open = true;
  }
  cv.notify_all();
  ASSERT_TRUE(started);
  ASSERT_TRUE(cancel && *cancel) << "the cancel was not answered while the long calls ran";
  EXPECT_EQ(bodyOf(*cancel)["result"]["msg"], "已发送取消");
  for (auto& f : longCalls) EXPECT_EQ(f.get(), 200);
  shell->stop();  // ends the stream, so its reader can be joined
}

INSTANTIATE_TEST_SUITE_P(Counts, LongCallsTest, ::testing::Values(4, 12));

TEST_F(WebShellTest, StoppingEndsOpenStreams) {
  start();
  StreamReader stream(shell->port(), shell->token());
  stream.waitFor(": connected");
  shell->stop();
  server.join();
  // The reader's thread ends because the server closed the stream, not by its own choice.
  std::string text = stream.waitFor("never sent");
  EXPECT_EQ(text.find("never sent"), std::string::npos);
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
