// Every call ends: a hash stops with its page call, when the page abandons its readings and
// when the program quits, and leaves no archiver behind; files that aren't regular files are
// refused from their stat before anything opens them.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <functional>
#include <future>

#include "tests/engine/real_engine.h"
#include "tests/support/processes.h"

namespace tdr {
namespace {

using namespace std::chrono_literals;
using test::RealEngine;

// Waits for a condition (generously: the machine may be busy); whether it came.
bool waitUntil(const std::function<bool()>& done, std::chrono::seconds limit = 60s) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// The living archivers (not zombies) that this test program started.
std::vector<pid_t> ourArchivers() {
  std::vector<pid_t> out;
  for (const auto& id : test::procIds()) {
    const std::string stat = test::procStat(id);
    const size_t close = stat.rfind(')');
    if (close == std::string::npos || stat.find("(7zz)") == std::string::npos) continue;
    // After the name: the state, then the parent's id.
    std::istringstream rest(stat.substr(close + 2));
    char state = 0;
    pid_t parent = 0;
    rest >> state >> parent;
    if (parent == ::getpid() && state != 'Z') out.push_back(static_cast<pid_t>(std::stol(id)));
  }
  return out;
}

class CallsEnd : public RealEngine {
 protected:
  // A file far larger than any hash finishes while the test looks: its data is a hole.
  std::string hugeSparseFile() {
    const std::string file = str("huge.bin");
    std::ofstream(file, std::ios::binary).put('x');
    std::filesystem::resize_file(file, 1ull << 40);
    return file;
  }
  // A call made on a thread of its own, as the page's calls are; its page goes with `gone`.
  std::future<ojson> callFromPage(std::string op, ojson args, std::stop_token gone) {
    return std::async(std::launch::async,
                      [this, op = std::move(op), args = std::move(args), gone = std::move(gone)] {
                        PageCallScope scope(gone, nullptr, "page");
                        return call(op, args);
                      });
  }
};

// However a hash of a huge file is stopped, it answers "已取消" and its archiver is gone.
TEST_F(CallsEnd, AHashEndsWithItsCallerAndLeavesNoArchiver) {
  const std::string file = hugeSparseFile();
  struct Case {
    const char* how;
    std::function<void(std::stop_source&)> stop;
  };
  const std::vector<Case> table = {
      {"the page goes", [](std::stop_source& page) { page.request_stop(); }},
      {"the page abandons its readings",
       [this](std::stop_source&) {
         EXPECT_EQ(call("TdrAbandonListing", ojson::array())["count"], 1);
       }},
      {"the program quits", [this](std::stop_source&) { EXPECT_EQ(app->cancelTasksForQuit(), 0); }},
  };
  for (const auto& c : table) {
    SCOPED_TRACE(c.how);
    std::stop_source page;
    auto answer = callFromPage("TdrHashWith", ojson::array({{file}, {"SHA256"}}), page.get_token());
    std::vector<pid_t> running;
    ASSERT_TRUE(waitUntil([&] {
      running = ourArchivers();
      return !running.empty();
    }));
    c.stop(page);
    ASSERT_EQ(answer.wait_for(120s), std::future_status::ready);
    const ojson r = answer.get();
    EXPECT_EQ(r["code"], -1) << toJsonText(r);
    EXPECT_EQ(r["msg"], "已取消");
    for (pid_t pid : running) EXPECT_TRUE(test::processGone(pid)) << pid;
    EXPECT_TRUE(ourArchivers().empty());
  }
  // Once the program quits, a hash asked for later ends at once too.
  const ojson late = call("TdrHash", ojson::array({{file}}));
  EXPECT_EQ(late["code"], -1);
  EXPECT_TRUE(ourArchivers().empty());
}

// A named pipe, a device, a socket or a folder given as an archive (or to hash) is refused in
// words, and no call waits on it.
TEST_F(CallsEnd, SpecialFilesAreRefusedBeforeAnythingOpensThem) {
  const std::string fifo = str("pipe.7z");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string plainFifo = str("pipe");  // no archive's extension: sniffed, not trusted
  ASSERT_EQ(::mkfifo(plainFifo.c_str(), 0600), 0);
  const std::string socket = str("sock.zip");
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  ASSERT_LT(socket.size(), sizeof addr.sun_path);
  std::memcpy(addr.sun_path, socket.c_str(), socket.size());
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  std::filesystem::create_directories(path("folder.7z"));
  std::filesystem::create_symlink(fifo, path("link-to-pipe.7z"));

  struct Case {
    std::string file;
    const char* what;
  };
  const std::vector<Case> table = {
      {fifo, "命名管道"},    {plainFifo, "命名管道"}, {str("link-to-pipe.7z"), "命名管道"},
      {"/dev/zero", "设备"}, {socket, "套接字"},      {str("folder.7z"), "文件夹"},
  };
  for (const auto& c : table) {
    SCOPED_TRACE(c.file);
    const std::string refusal = std::string("不是普通文件（") + c.what + "）: " + c.file;
    auto answer = std::async(std::launch::async, [&] {
      std::vector<ojson> out;
      out.push_back(call("TdrListArchive", ojson::array({c.file, ""})));
      out.push_back(call("TdrListArchiveView", ojson::array({c.file, "", ""})));
      out.push_back(call("TdrHash", ojson::array({{c.file}})));
      out.push_back(call("TdrTestArchive", ojson::array({c.file, ""})));
      out.push_back(
          call("TdrExtract", ojson::array({{{"archive", c.file}, {"dest", str("out")}}})));
      out.push_back(call("TdrClassifyFiles", ojson::array({{c.file}})));
      return out;
    });
    // A call that opened the pipe would never answer.
    ASSERT_EQ(answer.wait_for(120s), std::future_status::ready);
    const std::vector<ojson> r = answer.get();
    EXPECT_EQ(r[0]["msg"], "读取归档失败: " + refusal);
    EXPECT_EQ(r[1]["msg"], "读取归档失败: " + refusal);
    if (std::string(c.what) == "文件夹") {
      // A folder's files can be hashed.
      EXPECT_EQ(r[2]["code"], 0) << toJsonText(r[2]);
    } else {
      EXPECT_EQ(r[2]["msg"], "哈希失败: " + refusal);
    }
    EXPECT_EQ(r[3]["msg"], refusal);
    EXPECT_EQ(r[4]["msg"], refusal);
    EXPECT_EQ(r[5]["code"], 0) << toJsonText(r[5]);
    EXPECT_EQ(r[5]["archive"], "") << toJsonText(r[5]);
  }
  ::close(fd);
  EXPECT_TRUE(app->tasks.TdrListTasks()["tasks"].empty());
}

}  // namespace
}  // namespace tdr
