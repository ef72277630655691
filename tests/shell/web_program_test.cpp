// The web shell as a program: the one address line, a token per run, the end on a signal and
// the failure line when it cannot listen.
#include <gtest/gtest.h>
#include <httplib.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "base/json.h"
#include "child_process.h"
#include "tests/support/temp_dir.h"

namespace tdr {
namespace {

using namespace std::chrono_literals;
using test::ChildProcess;

const std::string kProgram = TDR_BINARY_DIR "/tests/shell/tdr-web-testpage";

struct Address {
  int port = 0;
  std::string token;
};

// "http://127.0.0.1:PORT/?token=TOKEN", nothing else.
std::optional<Address> parseAddress(const std::string& line) {
  const std::string head = "http://127.0.0.1:";
  if (line.rfind(head, 0) != 0) return std::nullopt;
  size_t slash = line.find("/?token=", head.size());
  if (slash == std::string::npos) return std::nullopt;
  Address a;
  std::string port = line.substr(head.size(), slash - head.size());
  if (port.empty() || port.find_first_not_of("0123456789") != std::string::npos) return {};
  a.port = std::stoi(port);
  a.token = line.substr(slash + 8);
  // At least 128 bits, written in hex.
  if (a.token.size() < 32 || a.token.find_first_not_of("0123456789abcdef") != std::string::npos) {
    return std::nullopt;
  }
  return a;
}

bool matchesFailureLine(const std::string& err) {
  // 2026/01/31 08:05:09 [tdr-zip] 启动失败: <error>
  if (err.size() < 20 || err.back() != '\n') return false;
  const std::string digits = "dddd/dd/dd dd:dd:dd ";
  for (size_t i = 0; i < digits.size(); ++i) {
    if (digits[i] == 'd' ? !std::isdigit(static_cast<unsigned char>(err[i]))
                         : err[i] != digits[i]) {
      return false;
    }
  }
  const std::string rest = err.substr(digits.size());
  const std::string prefix = "[tdr-zip] 启动失败: ";
  return rest.rfind(prefix, 0) == 0 && rest.size() > prefix.size() + 1 &&
         std::count(err.begin(), err.end(), '\n') == 1;
}

TEST(WebProgram, PrintsOneAddressServesAndEndsOnSignal) {
  test::TempDir home;
  for (int sig : {SIGTERM, SIGINT}) {
    ChildProcess a({kProgram}, {{"HOME", home.str()}});
    ChildProcess b({kProgram}, {{"HOME", home.str()}});
    auto lineA = a.readOutLine(20s);
    auto lineB = b.readOutLine(20s);
    ASSERT_TRUE(lineA && lineB);
    auto addrA = parseAddress(*lineA);
    auto addrB = parseAddress(*lineB);
    ASSERT_TRUE(addrA) << *lineA;
    ASSERT_TRUE(addrB) << *lineB;
    EXPECT_NE(addrA->token, addrB->token) << "a new token each run";
    EXPECT_NE(addrA->port, addrB->port);

    httplib::Client c("127.0.0.1", addrA->port);
    auto page = c.Get("/?token=" + addrA->token);
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    const std::string listTasks = R"({"name":"TdrListTasks","args":[]})";
    auto own = c.Post("/api/call", {{"X-Tdr-Token", addrA->token}}, listTasks, "application/json");
    ASSERT_TRUE(own);
    EXPECT_EQ(own->status, 200);
    // The token of one shell opens nothing in the other.
    auto cross =
        httplib::Client("127.0.0.1", addrB->port)
            .Post("/api/call", {{"X-Tdr-Token", addrA->token}}, listTasks, "application/json");
    ASSERT_TRUE(cross);
    EXPECT_EQ(cross->status, 401);

    a.signal(sig);
    EXPECT_EQ(a.waitExit(10s), std::optional<int>(0));
    EXPECT_EQ(a.readOutLine(100ms), std::nullopt) << "exactly one line";
    EXPECT_TRUE(b.alive());
    b.signal(sig);
    EXPECT_EQ(b.waitExit(10s), std::optional<int>(0));
  }
}

// Quitting cancels the running tasks first: the page's open event stream carries the
// cancellation before the stream ends, and the program still ends promptly.
TEST(WebProgram, ASignalCancelsRunningTasksBeforeTheEnd) {
  test::TempDir home;
  ChildProcess p({kProgram}, {{"HOME", home.str()}});
  auto line = p.readOutLine(20s);
  ASSERT_TRUE(line);
  auto addr = parseAddress(*line);
  ASSERT_TRUE(addr) << *line;
  const httplib::Headers auth = {{"X-Tdr-Token", addr->token}};

  std::mutex mu;  // guards text and ended
  std::condition_variable cv;
  std::string text;
  bool ended = false;
  std::thread reader([&] {
    httplib::Client c("127.0.0.1", addr->port);
    c.set_read_timeout(30, 0);
    c.Get("/api/events", auth, [&](const char* data, size_t n) {
      std::scoped_lock lock(mu);
      text.append(data, n);
      cv.notify_all();
      return true;
    });
    std::scoped_lock lock(mu);
    ended = true;
    cv.notify_all();
  });
  auto waitFor = [&](const std::string& needle) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, 20s, [&] {
      return ended || text.find(needle) != std::string::npos;
    }) && text.find(needle) != std::string::npos;
  };
  ASSERT_TRUE(waitFor(": connected"));

  httplib::Client c("127.0.0.1", addr->port);
  // Events reach the stream once the start-up hook has stored the shell's handle, which it has
  // done by the time the engine is ready; a task started before that would be announced to
  // nobody (on a busy machine the hook can take seconds).
  const auto until = std::chrono::steady_clock::now() + 30s;
  bool ready = false;
  while (!ready && std::chrono::steady_clock::now() < until) {
    auto info = c.Post("/api/call", auth, R"({"name":"TdrAppInfo","args":[]})", "application/json");
    auto v = info ? parseJson(info->body) : std::nullopt;
    ready = v && v->is_object() && (*v)["result"].is_object() &&
            (*v)["result"].value("engine_ready", false);
    if (!ready) std::this_thread::sleep_for(100ms);
  }
  ASSERT_TRUE(ready);
  auto started =
      c.Post("/api/call", auth, R"({"name":"TestStartTask","args":[600]})", "application/json");
  ASSERT_TRUE(started);
  auto reply = parseJson(started->body);
  ASSERT_TRUE(reply);
  const std::string id = (*reply)["result"]["task_id"];
  ASSERT_TRUE(waitFor("\"status\":\"running\""));

  const auto t0 = std::chrono::steady_clock::now();
  p.signal(SIGTERM);
  EXPECT_EQ(p.waitExit(10s), std::optional<int>(0));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 6s);
  reader.join();
  EXPECT_NE(text.find("\"id\":\"" + id +
                      "\",\"kind\":\"test\",\"title\":\"测试任务\",\"status\":\"canceled\""),
            std::string::npos)
      << text;
}

TEST(WebProgram, GivenPortIsUsedAndABusyPortFailsWithTheFailureLine) {
  test::TempDir home;
  ChildProcess first({kProgram}, {{"HOME", home.str()}});
  auto line = first.readOutLine(20s);
  ASSERT_TRUE(line);
  auto addr = parseAddress(*line);
  ASSERT_TRUE(addr);

  ChildProcess second({kProgram, "--port", std::to_string(addr->port)}, {{"HOME", home.str()}});
  EXPECT_EQ(second.waitExit(20s), std::optional<int>(1));
  std::string err = second.readAllErr(2s);
  EXPECT_TRUE(matchesFailureLine(err)) << err;
  EXPECT_EQ(second.readOutLine(100ms), std::nullopt);

  first.signal(SIGTERM);
  ASSERT_EQ(first.waitExit(10s), std::optional<int>(0));
  // The port is free again: asked for by number, it is the one served.
  ChildProcess third({kProgram, "--port", std::to_string(addr->port)}, {{"HOME", home.str()}});
  auto again = third.readOutLine(20s);
  ASSERT_TRUE(again);
  auto addr3 = parseAddress(*again);
  ASSERT_TRUE(addr3) << *again;
  EXPECT_EQ(addr3->port, addr->port);
}

TEST(WebProgram, BadArgumentsAreRefused) {
  for (std::vector<std::string> args : {std::vector<std::string>{"--port"},
                                        {"--port", "http"},
                                        {"--port", "70000"},
                                        {"--verbose"}}) {
    args.insert(args.begin(), kProgram);
    ChildProcess p(args);
    EXPECT_EQ(p.waitExit(10s), std::optional<int>(2)) << args[1];
    EXPECT_EQ(p.readOutLine(100ms), std::nullopt);
  }
}

}  // namespace
}  // namespace tdr
