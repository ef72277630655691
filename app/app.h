#pragma once
// The application object: run directory, live settings, task table, engine driver and member
// client; the one object bound to the page.
#include <atomic>
#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "app/config.h"
#include "app/config_store.h"
#include "app/launch.h"
#include "app/listings.h"
#include "app/password_book_page.h"
#include "app/recent.h"
#include "app/shell_handle.h"
#include "base/json.h"
#include "engine/seven_z_engine.h"
#include "member/sso_client.h"
#include "tasks/registry.h"

namespace tdr {

// The run directory: ".tandro-zip" under the user's home directory, or under the working
// directory when no home directory can be determined.
std::string defaultRunDir();

// Ties the page calls made on this thread, while it lives, to the page that asked: `gone` fires
// when nobody waits for the answer any more (a listing then stops and its archiver is killed);
// `parts`, when given, gets the compact listing's pieces while TdrListArchiveView reads (see
// ListingParts), whose answer then holds only what was not handed out. The shells set it around
// a call; whatever wraps App::call on the way keeps working.
class PageCallScope {
 public:
  // `page` names the page that asked, when the shell knows it: each page runs only a few heavy
  // reads at once.
  PageCallScope(std::stop_token gone, const ListingParts* parts = nullptr, std::string page = {});
  ~PageCallScope();
  PageCallScope(const PageCallScope&) = delete;
  PageCallScope& operator=(const PageCallScope&) = delete;
  // What the calls on this thread are tied to now.
  static std::stop_token gone();
  static const ListingParts* parts();
  static std::string page();

 private:
  // The scope itself holds what the calls are tied to; the thread knows only its innermost
  // scope (a plain pointer: a per-thread object with a destructor is not safe to have in every
  // runtime the program is built for).
  std::stop_token gone_;
  const ListingParts* parts_;
  std::string page_;
  const PageCallScope* outer_;
};

// The three ways a page call can end.
struct CallOutcome {
  enum class Kind { Ran, Rejected, UnknownOperation };
  Kind kind = Kind::Ran;
  ojson result;  // the operation's result object, when it ran and answered with a value
  // The result as JSON text, when the operation ran and answered with ready text (a listing);
  // result is empty then.
  std::optional<std::string> resultText;
  std::string error;  // "error parsing arguments: ..." or the unknown-operation text

  // The result as a value, however the operation answered.
  ojson resultValue() const;
  // The result as JSON text, however the operation answered.
  std::string resultJson() const;
};

class App {
 public:
  // Builds the application for the user's run directory (reads settings.json, nothing else).
  static std::unique_ptr<App> NewApp();
  // Builds it over a given run directory (tests, and a second shell over the same user).
  explicit App(std::string runDir);
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // The shell's start-up hook: keeps the handle, then the engine's and the member client's
  // start-up steps.
  void startup(std::shared_ptr<ShellHandle> handle);

  // Calls a page operation by name with its arguments as a JSON array text. Never throws: an
  // exception out of the operation becomes its answer, code -1 and "内部错误: <what>".
  CallOutcome call(std::string_view name, std::string_view jsonArgs);
  // Tests only: runs before every operation that call() runs, with the operation's name, so a
  // test can make an operation throw. Empty function: nothing (the default).
  void injectCallFaultForTesting(std::function<void(std::string_view name)> fault);
  // Every page-callable operation, in table order.
  static const std::vector<std::string>& operationNames();
  // The operations that answer at once, in table order: the page keeps a connection free for
  // them while long ones (listing, hashing, the member service) run.
  static const std::vector<std::string>& quickOperationNames();

  // Quitting. The tasks whose bodies are still running (a cancelled one counts until its body
  // has ended).
  int runningTasks() const;
  // Cancels every running task, makes any task asked for from now on start cancelled, and
  // waits up to `deadline` until their bodies have ended (archivers reaped, temporary files
  // removed). Returns how many were still running at the deadline. Then stops every other
  // archiver the application runs (the page's listings and hashes), now and from then on, so
  // that none outlives the program. The shells call it before they end the process.
  int cancelTasksForQuit(std::chrono::milliseconds deadline = kQuitDeadline);
  static constexpr std::chrono::milliseconds kQuitDeadline{5000};

  // Configuration (see ConfigStore): the live record, changed in place, read from
  // settings.json, saved to it (only what this instance changed, merged into what is there).
  AppConfig config() const;
  void updateConfig(const std::function<void(AppConfig&)>& change);
  void loadConfig();
  std::expected<void, std::string> saveConfig();

  const std::string& runDir() const { return runDir_; }
  const std::string& cfgPath() const { return cfgPath_; }

  // Sends an event to the page once the shell handle is stored; dropped before that.
  void emit(const std::string& event, const ojson& value);

  // Settings-side page operations.
  // Both first take in what another instance saved. The info carries `settings_notice` once
  // when settings.json couldn't be read at start.
  ojson TdrAppInfo();
  ojson TdrGetConfig();
  ojson TdrSetConfig(const json& changes);
  ojson TdrOpenRunDir();
  // Shows an existing folder in the file manager: a whole path, handed to the opener as one
  // argument. A file's path shows the folder it is in.
  ojson TdrOpenFolder(const std::string& path);

  // The files of the command line, for the page to take once (before the shell starts).
  void setLaunchFiles(LaunchFiles files);

  // Desktop-side page operations: the command line's files (answered once per process; later
  // calls get an empty answer), where dropped paths belong, and the recent archives.
  ojson TdrTakeLaunchFiles();
  ojson TdrClassifyFiles(const std::vector<std::string>& paths);
  ojson TdrRecentArchives();
  ojson TdrRemoveRecent(const std::string& path);
  // Closes the window once the command line's action has ended well: {"code", "closed"}.
  ojson TdrCloseWindow();

  // The page's listings that are still running; TdrAbandonListing stops them (their processes
  // are killed and they answer "已取消").
  PageListings listings;
  ojson TdrAbandonListing();

  // Starts the file browser on path.
  std::expected<void, std::string> runOpenFolder(const std::string& path);

  // Fields in dependency order: the engine and the member client read settings through this
  // object, and the engine is handed the task registry, which is declared last so that it goes
  // first on the way out (its destructor waits for running bodies, which use the engine). The
  // engine binds the registry's reference before the registry is built and uses it only once
  // page calls arrive.
 private:
  CallOutcome callOperation(std::string_view name, std::string_view jsonArgs);

  std::string runDir_;
  std::string cfgPath_;
  ConfigStore cfg_;
  mutable std::mutex ctxMu_;  // guards ctx_
  std::shared_ptr<ShellHandle> ctx_;
  std::mutex launchMu_;  // guards launch_ and launchTaken_
  LaunchFiles launch_;
  bool launchTaken_ = false;
  RecentArchives recent_;
  mutable std::mutex faultMu_;  // guards fault_
  std::function<void(std::string_view)> fault_;
  // The start-up step has located the engine (the page waits for it before it probes).
  std::atomic<bool> engineReady_{false};

 public:
  // Settings → 密码本; the engine tries its passwords on archives given none.
  BookPage book;
  SevenZEngine engine;
  SsoClient sso;
  TaskRegistry tasks;
};

}  // namespace tdr
