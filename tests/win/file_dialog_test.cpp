// The system's file dialogs behind the page's dialog calls, under Wine: Wine's own Common Item
// Dialog is shown and driven as a person would (the file name typed, 打开/保存 pressed), and what
// it answers is what the page would get.
#include "shell/win/file_dialog.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "base/utf8_path.h"
#include "base/wide_win.h"
#include "tests/support/temp_dir.h"

namespace tdr {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

HWND findTopLevel(const std::wstring& title) {
  struct Search {
    const std::wstring* title;
    HWND found = nullptr;
  } search{&title};
  ::EnumWindows(
      [](HWND w, LPARAM data) -> BOOL {
        auto* s = reinterpret_cast<Search*>(data);
        wchar_t text[512];
        const int n = ::GetWindowTextW(w, text, 512);
        if (n <= 0 || std::wstring(text, n) != *s->title) return TRUE;
        s->found = w;
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

// The dialog's file-name box: its first edit control (inside the name's combo box, where
// there is one).
HWND nameBox(HWND dialog) {
  HWND found = nullptr;
  ::EnumChildWindows(
      dialog,
      [](HWND w, LPARAM data) -> BOOL {
        wchar_t cls[64];
        ::GetClassNameW(w, cls, 64);
        if (std::wstring_view(cls) != L"Edit" || !::IsWindowVisible(w)) return TRUE;
        *reinterpret_cast<HWND*>(data) = w;
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&found));
  return found;
}

// Shows the dialog for `req` and, once it is up, does what `act` does to it; the answer.
ojson driven(DialogRequest req, const std::function<void(HWND)>& act) {
  // A title of its own, so that the dialog found is this one (tests run side by side).
  static std::atomic<int> serial{0};
  req.title += " #" + std::to_string(::GetCurrentProcessId()) + "." + std::to_string(++serial);
  const std::wstring title = win::widen(req.title);
  std::atomic<bool> seen{false};
  std::jthread driver([&](std::stop_token stop) {
    const auto until = std::chrono::steady_clock::now() + 60s;
    HWND dialog = nullptr;
    while (!stop.stop_requested() && std::chrono::steady_clock::now() < until) {
      dialog = findTopLevel(title);
      if (dialog && ::IsWindowVisible(dialog)) break;
      dialog = nullptr;
      std::this_thread::sleep_for(50ms);
    }
    if (!dialog) return;
    seen = true;
    act(dialog);
  });
  ojson answer = win::showFileDialog(req);
  driver.request_stop();
  driver.join();
  EXPECT_TRUE(seen) << "the dialog never showed";
  return answer;
}

void typeName(HWND dialog, const std::string& text) {
  HWND box = nameBox(dialog);
  ASSERT_NE(box, nullptr) << "no file-name box";
  ::SendMessageW(box, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(win::widen(text).c_str()));
}

void press(HWND dialog, int id) {
  HWND button = ::GetDlgItem(dialog, id);
  ASSERT_NE(button, nullptr) << "no button " << id;
  ::PostMessageW(button, BM_CLICK, 0, 0);
}

class FileDialogWin : public ::testing::Test {
 protected:
  fs::path at(const std::string& rel) const { return tmp.path() / pathFromUtf8(rel); }
  std::string atStr(const std::string& rel) const { return utf8Of(at(rel).make_preferred()); }
  void touch(const std::string& rel) {
    fs::create_directories(at(rel).parent_path());
    std::ofstream(at(rel)) << "x";
  }
  test::TempDir tmp;
};

TEST_F(FileDialogWin, OpenFilesStartsAtThePagesFolderAndAnswersTheChosenFile) {
  touch("下载 的/甲 文件.7z");
  touch("下载 的/乙.zip");
  DialogRequest req;
  req.kind = DialogRequest::Kind::OpenFiles;
  req.title = "选择归档";
  req.folder = atStr("下载 的");
  req.filters = {{"压缩包", {"*.7z", "*.zip"}}, {"所有文件", {"*.*"}}};
  const ojson answer = driven(req, [&](HWND d) {
    typeName(d, "甲 文件.7z");
    press(d, IDOK);
  });
  EXPECT_EQ(answer, ojson::array({atStr("下载 的/甲 文件.7z")})) << toJsonText(answer);
}

TEST_F(FileDialogWin, ChooseFolderAnswersTheFolderItStartedIn) {
  fs::create_directories(at("目标 文件夹 😀"));
  DialogRequest req;
  req.kind = DialogRequest::Kind::ChooseFolder;
  req.title = "选择解压目录";
  req.folder = atStr("目标 文件夹 😀");
  // Wine's dialog goes into a folder whose name is typed, and chooses the folder it is in when
  // 选择 is pressed with no name: pressed until the dialog has answered.
  const ojson answer = driven(req, [&](HWND d) {
    typeName(d, atStr("目标 文件夹 😀"));
    while (HWND ok = ::GetDlgItem(d, IDOK)) {
      ::PostMessageW(ok, BM_CLICK, 0, 0);
      std::this_thread::sleep_for(300ms);
    }
  });
  EXPECT_EQ(answer, ojson(atStr("目标 文件夹 😀"))) << toJsonText(answer);
}

TEST_F(FileDialogWin, SaveFileOffersTheDefaultNameInThePagesFolder) {
  fs::create_directories(at("存放"));
  DialogRequest req;
  req.kind = DialogRequest::Kind::SaveFile;
  req.title = "保存归档";
  req.folder = atStr("存放");
  req.defaultName = "新建 归档.7z";
  req.filters = {{"7z 归档", {"*.7z"}}};
  const ojson answer = driven(req, [&](HWND d) { press(d, IDOK); });
  EXPECT_EQ(answer, ojson(atStr("存放/新建 归档.7z"))) << toJsonText(answer);
}

TEST_F(FileDialogWin, ACancelledDialogAnswersNull) {
  DialogRequest req;
  req.kind = DialogRequest::Kind::OpenFiles;
  req.title = "选择归档";
  req.folder = utf8Of(tmp.path());
  const ojson answer = driven(req, [&](HWND d) { press(d, IDCANCEL); });
  EXPECT_TRUE(answer.is_null()) << toJsonText(answer);
}

}  // namespace
}  // namespace tdr
