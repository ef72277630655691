// The loopback web shell over real HTTP on 127.0.0.1: calls answered whole and streamed, the
// event stream, dialogs, and the thread model that keeps a cancel answered under long calls.
#include "web_shell_fixture.h"

namespace tdr {
namespace {

using test::request;
using test::StreamReader;
using test::TempDir;
using test::WebShellTest;
using namespace std::chrono_literals;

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

}  // namespace
}  // namespace tdr
