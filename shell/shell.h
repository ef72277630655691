#pragma once
// What both shells share: the window options, the embedded page, the object bound to the page,
// the dialog requests and the start-up failure line.
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/app.h"
#include "app/shell_handle.h"
#include "base/json.h"

namespace tdr {

class NoticeSink;

struct WindowOptions {
  std::string title = "Tandro解压缩";
  int width = 1180;
  int height = 760;
  int minWidth = 960;
  int minHeight = 640;
  // Where notices of long jobs that end while the window hasn't the focus go; none without.
  std::shared_ptr<NoticeSink> notices;
};

// One file of the embedded page, by its path below the page's root ("index.html",
// "assets/index-1a2b.js").
struct PageFile {
  std::string_view path;
  const unsigned char* data;
  std::size_t size;
  std::string_view bytes() const { return {reinterpret_cast<const char*>(data), size}; }
};

struct PageFiles {
  std::vector<PageFile> files;
  // The file for a request path: "/" and "" give index.html; a leading "/" and a query or
  // fragment are ignored. Paths that climb out of the root find nothing.
  const PageFile* find(std::string_view requestPath) const;
};

// The page built into this program (generated at build time from the page's build output).
const PageFiles& embeddedPage();

// The content type for a page file, by its extension.
std::string_view mimeTypeFor(std::string_view path);

// What the shell binds to the page: the callable operations in table order, the call itself
// and the start-up hook. The programs bind an App; nothing else can reach it.
struct BoundObject {
  std::vector<std::string> operations;
  // Those of them that answer at once: the page keeps a connection free for them.
  std::vector<std::string> quickOperations;
  std::function<CallOutcome(std::string_view name, std::string_view jsonArgs)> call;
  std::function<void(std::shared_ptr<ShellHandle>)> startup;
  // Quitting: how many tasks are still running, and the step that cancels them all and waits
  // (at most the given time) until they have ended; it returns how many were still running.
  // Never called on a thread that must stay responsive: the wait can take seconds.
  std::function<int()> runningTasks;
  std::function<int(std::chrono::milliseconds deadline)> cancelTasksForQuit;
};

BoundObject bindApp(App& app);

// The page-side binding (defines window.tdr) for a transport: "webkit" for the window, "http"
// for the loopback web shell; with the bound object's operations and which of them are quick.
std::string bindingScript(const BoundObject& bound, std::string_view transport);

// index.html with a script element added before anything else in its head, so the binding
// exists before the page's own script runs.
std::string injectScript(std::string_view html, std::string_view script);

// The dialogs that the page can ask for.
struct FileFilter {
  std::string name;
  std::vector<std::string> patterns;
};
struct DialogRequest {
  enum class Kind { OpenFiles, ChooseFolder, SaveFile };
  Kind kind = Kind::OpenFiles;
  std::string title;
  std::string defaultName;
  std::vector<FileFilter> filters;
  std::string folder;  // where the dialog starts; empty: where the toolkit chooses
};
// Reads {"kind", "title", "defaultName", "filters", "folder"}; nothing when the kind is unknown.
std::optional<DialogRequest> parseDialogRequest(const json& v);

// The question asked when the window is closed while tasks run, and its two answers.
std::string quitQuestion(int runningTasks);
inline constexpr const char* kQuitAnswerQuit = "取消任务并退出";
inline constexpr const char* kQuitAnswerStay = "继续";

// "2026/01/31 08:05:09 [tdr-zip] 启动失败: <error>" with the local time.
std::string startupFailureLine(std::string_view error);

}  // namespace tdr
