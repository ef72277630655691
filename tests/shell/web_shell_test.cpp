// The loopback web shell over real HTTP on 127.0.0.1: the checks in front of every route, the
// routes themselves, the event stream and the thread model.
#include "shell/web/web_shell.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <future>
#include <mutex>
#include <optional>
#include <thread>

#include "test_bound.h"
#include "tests/support/temp_dir.h"

namespace tdr {
namespace {

using test::TempDir;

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

TEST_F(WebShellTest, EveryApiRequestNeedsTheToken) {
  start();
  const std::string port = std::to_string(shell->port());
  struct Case {
    const char* what;
    httplib::Headers headers;
    int status;
  };
  const std::string wrong(shell->token().size(), '0');
  const Case cases[] = {
      {"no token", {}, 401},
      {"wrong header", {{"X-Tdr-Token", wrong}}, 401},
      {"short header", {{"X-Tdr-Token", shell->token().substr(1)}}, 401},
      {"wrong cookie", {{"Cookie", "tdr_token_" + port + "=" + wrong}}, 401},
      {"cookie of another port", {{"Cookie", "tdr_token_1=" + shell->token()}}, 401},
      {"right header", {{"X-Tdr-Token", shell->token()}}, 200},
      {"right cookie", {{"Cookie", "a=b; tdr_token_" + port + "=" + shell->token()}}, 200},
  };
  for (const auto& c : cases) {
    auto r = client().Post("/api/call", c.headers, R"({"name":"TdrListTasks","args":[]})",
                           "application/json");
    ASSERT_TRUE(r) << c.what;
    EXPECT_EQ(r->status, c.status) << c.what;
    auto events = client().Get("/api/nothing", c.headers);
    ASSERT_TRUE(events);
    EXPECT_EQ(events->status, c.status == 200 ? 404 : 401) << c.what;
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

  for (const char* bad : {"{", "[]", R"({"args":[]})", R"({"name":5})"}) {
    auto r = client().Post("/api/call", auth(), bad, "application/json");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 400) << bad;
    EXPECT_TRUE(bodyOf(r).contains("error")) << bad;
  }
  // The shell still answers after all of that.
  auto after = call("TdrListTasks", ojson::array());
  ASSERT_TRUE(after);
  EXPECT_EQ(after->status, 200);
}

TEST_F(WebShellTest, PageIsServedWithTheBindingAndTheTokenCookie) {
  start();
  auto denied = client().Get("/");
  ASSERT_TRUE(denied);
  EXPECT_EQ(denied->status, 401);
  auto wrong = client().Get("/?token=" + std::string(shell->token().size(), 'f'));
  ASSERT_TRUE(wrong);
  EXPECT_EQ(wrong->status, 401);

  auto page = client().Get("/?token=" + shell->token());
  ASSERT_TRUE(page);
  ASSERT_EQ(page->status, 200);
  const std::string cookie = page->get_header_value("Set-Cookie");
  EXPECT_EQ(
      cookie.rfind("tdr_token_" + std::to_string(shell->port()) + "=" + shell->token() + ";", 0),
      0u)
      << cookie;
  EXPECT_NE(cookie.find("HttpOnly"), std::string::npos);
  EXPECT_NE(cookie.find("SameSite=Strict"), std::string::npos);
  const std::string& html = page->body;
  size_t binding = html.find("Object.defineProperty(window, 'tdr'");
  size_t pageScript = html.find("<script type=\"module\"");
  ASSERT_NE(binding, std::string::npos);
  ASSERT_NE(pageScript, std::string::npos);
  EXPECT_LT(binding, pageScript);
  EXPECT_NE(html.find("\"TdrCancelTask\""), std::string::npos);

  // With the cookie the page reloads without the token in the address.
  auto reload = client().Get(
      "/", {{"Cookie", "tdr_token_" + std::to_string(shell->port()) + "=" + shell->token()}});
  ASSERT_TRUE(reload);
  EXPECT_EQ(reload->status, 200);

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

TEST_F(WebShellTest, DialogsWithoutAnswerFileAreCancelled) {
  start();
  for (const char* kind : {"openFiles", "chooseFolder", "saveFile"}) {
    auto r = client().Post("/api/dialog", auth(), std::string(R"({"kind":")") + kind + "\"}",
                           "application/json");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    json reply = bodyOf(r);
    ASSERT_TRUE(reply.contains("answer")) << kind;
    EXPECT_TRUE(reply["answer"].is_null()) << kind;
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

}  // namespace
}  // namespace tdr
