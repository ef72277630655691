// A hash with the real 7z.exe ends with its caller: the page going, the page abandoning its
// readings and the program quitting each stop it, and leave no 7z.exe of ours running.
// clang-format off
#include <windows.h>
#include <tlhelp32.h>
// clang-format on

#include <functional>
#include <future>

#include "base/utf8_path.h"
#include "tests/engine/real_engine.h"

namespace tdr {
namespace {

using namespace std::chrono_literals;

// The 7z.exe processes this test program started that still run.
std::vector<DWORD> ourArchivers() {
  std::vector<DWORD> out;
  HANDLE snap = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snap == INVALID_HANDLE_VALUE) return out;
  PROCESSENTRY32W e{};
  e.dwSize = sizeof e;
  for (BOOL more = ::Process32FirstW(snap, &e); more; more = ::Process32NextW(snap, &e)) {
    if (e.th32ParentProcessID != ::GetCurrentProcessId() || ::_wcsicmp(e.szExeFile, L"7z.exe"))
      continue;
    HANDLE h = ::OpenProcess(SYNCHRONIZE, FALSE, e.th32ProcessID);
    if (!h) continue;
    if (::WaitForSingleObject(h, 0) == WAIT_TIMEOUT) out.push_back(e.th32ProcessID);
    ::CloseHandle(h);
  }
  ::CloseHandle(snap);
  return out;
}

bool waitUntil(const std::function<bool()>& done, std::chrono::seconds limit = 60s) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

class CallsEndWin : public test::RealEngine {};

TEST_F(CallsEndWin, AHashEndsWithItsCallerAndLeavesNoArchiver) {
  // Far larger than any hash finishes while the test looks; its data is a hole.
  const std::string file = str("huge.bin");
  std::ofstream(pathFromUtf8(file), std::ios::binary).put('x');
  std::filesystem::resize_file(pathFromUtf8(file), 16ull << 30);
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
    auto answer = std::async(std::launch::async, [this, &file, gone = page.get_token()] {
      PageCallScope scope(gone, nullptr, "page");
      return call("TdrHashWith", ojson::array({{file}, {"SHA256"}}));
    });
    ASSERT_TRUE(waitUntil([] { return !ourArchivers().empty(); }));
    c.stop(page);
    ASSERT_EQ(answer.wait_for(120s), std::future_status::ready);
    const ojson r = answer.get();
    EXPECT_EQ(r["msg"], "已取消") << toJsonText(r);
    EXPECT_TRUE(waitUntil([] { return ourArchivers().empty(); }));
  }
}

}  // namespace
}  // namespace tdr
