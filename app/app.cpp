#include "app/app.h"

#include <algorithm>
#include <filesystem>

#include "app/user_files.h"
#include "base/files.h"
#include "base/spawn.h"
#include "base/utf8_path.h"
#include "engine/jobs/extract_plan.h"
#include "engine/jobs/open_entry.h"
#include "engine/read/engine_info.h"
#include "engine/run/leftovers.h"
#include "engine/run/process.h"
#include "member/protect.h"

namespace tdr {
namespace {

// The staging folders in use by extractions (see setStagingRecord).
std::filesystem::path stagingRecordOf(const std::string& runDir) {
  return pathFromUtf8(runDir) / "extract-staging.list";
}

// The temporary archives in use by jobs (see setTemporaryRecord).
std::filesystem::path temporaryRecordOf(const std::string& runDir) {
  return pathFromUtf8(runDir) / "temporary-archives.list";
}

}  // namespace

std::string defaultRunDir() {
  std::string home = userHomeDir();
  if (home.empty()) home = ".";
  return utf8Of((pathFromUtf8(home) / ".tandro-zip").lexically_normal());
}

std::unique_ptr<App> App::NewApp() { return std::make_unique<App>(defaultRunDir()); }

App::App(std::string runDir)
    : runDir_(std::move(runDir)),
      cfgPath_(utf8Of((pathFromUtf8(runDir_) / "settings.json").lexically_normal())),
      cfg_(pathFromUtf8(cfgPath_)),
      recent_(pathFromUtf8(runDir_) / "recent-archives.json"),
      book(runDir_),
      engine(tasks,
             EngineSettings{
                 runDir_, [this] { return config().EngineDir; },
                 [this](const std::string& found) {
                   // a failed save keeps the located directory for this run
                   (void)cfg_.save([&](AppConfig& cfg) { cfg.EngineDir = found; });
                 },
                 [this](const std::string& archive) { recent_.record(archive); },
                 [this] { return config().MaxThreads; }, [this] { return book.candidates(); },
                 [this](const std::string& password) { book.book.noteSuccess(password); },
                 [this](const std::string& archive, size_t done, size_t total) {
                   ojson o = ojson::object();
                   o["archive"] = archive;
                   o["done"] = done;
                   o["total"] = total;
                   emit("password:trial", o);
                 },
                 [this] { return config().MarkOfTheWeb; }}),
      sso(MemberSettings{runDir_,
                         [this] {
                           AppConfig cfg = config();
                           return ServiceBases{cfg.APISoftBase, cfg.APISSOBase};
                         }}),
      tasks([this](const ojson& snap) { emit("task:update", snap); }) {
  loadConfig();
  setStagingRecord(stagingRecordOf(runDir_));
  setTemporaryRecord(temporaryRecordOf(runDir_));
}

App::~App() = default;

void App::startup(std::shared_ptr<ShellHandle> handle) {
  {
    std::scoped_lock lock(ctxMu_);
    ctx_ = std::move(handle);
  }
  // The hook runs on a thread of its own: an exception must not end the program, and a failed
  // step must not keep the next one from running.
  try {
    engine.startup();
  } catch (...) {
  }
  // The page holds its engine status until now: before this a probe may find no engine only
  // because none has been located yet.
  engineReady_ = true;
  emit("engine:ready", ojson::object());
  try {
    sso.bootstrap();
  } catch (...) {
  }
  // Copies opened by processes that have ended are no longer in use.
  try {
    removeStaleOpenFolders(openFolderBase(runDir_));
  } catch (...) {
  }
  // So are the staging folders an ended process left in its destinations.
  try {
    removeRecordedStaging(stagingRecordOf(runDir_));
  } catch (...) {
  }
  // And the temporary archives beside targets, and the private run folders.
  try {
    removeRecordedTemporaries(temporaryRecordOf(runDir_));
    std::error_code ec;
    if (const auto temp = std::filesystem::temp_directory_path(ec); !ec) removeLeftRunFolders(temp);
  } catch (...) {
  }
}

int App::runningTasks() const { return tasks.runningCount(); }

int App::cancelTasksForQuit(std::chrono::milliseconds deadline) {
  const auto until = std::chrono::steady_clock::now() + deadline;
  // The tasks first: cancelled, they take their temporary files away.
  const int left = tasks.cancelAllAndWait(deadline);
  listings.abandonAll();
  const auto rest = std::chrono::duration_cast<std::chrono::milliseconds>(
      until - std::chrono::steady_clock::now());
  (void)engine.endEveryRun(std::max(rest, std::chrono::milliseconds(0)));
  return left;
}

void App::emit(const std::string& event, const ojson& value) {
  std::shared_ptr<ShellHandle> h;
  {
    std::scoped_lock lock(ctxMu_);
    h = ctx_;
  }
  if (h) h->emit(event, value);
}

AppConfig App::config() const { return cfg_.current(); }

void App::updateConfig(const std::function<void(AppConfig&)>& change) { cfg_.update(change); }

void App::loadConfig() { cfg_.load(); }

std::expected<void, std::string> App::saveConfig() {
  auto saved = cfg_.save();
  if (!saved) return std::unexpected(saved.error());
  return {};
}

ojson App::TdrAppInfo() {
  cfg_.refresh();
  AppConfig cfg = config();
  ojson o = ojson::object();
  o["code"] = 0;
  o["product"] = "Tandro解压缩";
  o["version"] = "1.0.0";
  o["build"] = "20261030";
  // Named after the engine actually found, not the one the application was first made for.
  const EngineTexts texts = engineTexts(engine.engineVersion());
  o["engine_note"] = texts.note;
  o["engine_line"] = texts.line;
  o["engine_dir"] = cfg.EngineDir;
  // Located, and still there: a folder that lost its archiver since is not ready.
  o["engine_ready"] = engineReady_.load() && engine.engineReady();
  o["api_soft"] = cfg.APISoftBase;
  o["api_sso"] = cfg.APISSOBase;
  o["run_dir"] = runDir_;
  o["theme"] = cfg.Theme;
  o["max_threads"] = cfg.MaxThreads;
  o["mark_of_the_web"] = cfg.MarkOfTheWeb;
  // Two facts the page states differently per platform.
  o["engine_file"] = engineFileName();
  o["token_store"] = tokenStorePhrase();
  if (std::string notice = cfg_.takeNotice(); !notice.empty()) o["settings_notice"] = notice;
  return o;
}

ojson App::TdrGetConfig() {
  cfg_.refresh();
  ojson o = ojson::object();
  o["code"] = 0;
  o["config"] = configToJson(config());
  return o;
}

ojson App::TdrSetConfig(const json& changes) {
  auto saved = cfg_.save([&](AppConfig& cfg) { applyConfigChanges(cfg, changes); });
  ojson o = ojson::object();
  if (!saved) {
    // The change holds for this run (and goes with the next save), but nothing says it is kept.
    o["code"] = -1;
    o["msg"] = "无法保存设置: " + saved.error();
    o["config"] = configToJson(config());
    return o;
  }
  o["code"] = 0;
  o["msg"] = "ok";
  o["config"] = configToJson(*saved);
  return o;
}

ojson App::TdrOpenRunDir() {
  (void)makeDirs(pathFromUtf8(runDir_));
  ojson o = ojson::object();
  if (auto started = runOpenFolder(runDir_); !started) {
    o["code"] = -1;
    o["msg"] = started.error();
    return o;
  }
  o["code"] = 0;
  o["msg"] = "ok";
  o["dir"] = runDir_;
  return o;
}

ojson App::TdrOpenFolder(const std::string& path) {
  if (path.empty()) return failureResult("请选择文件夹");
  const std::filesystem::path given = pathFromUtf8(path);
  // A relative path would be read against wherever the program happens to run; one that
  // starts with "-" would read as an option of the opener.
  if (!given.is_absolute()) return failureResult("无法打开文件夹: 路径不完整: " + path);
  std::error_code ec;
  std::filesystem::path folder = given.lexically_normal();
  // "dir/" names dir itself.
  if (!folder.has_filename() && folder.has_parent_path() && folder != folder.root_path())
    folder = folder.parent_path();
  if (std::filesystem::is_regular_file(folder, ec)) folder = folder.parent_path();
  if (!std::filesystem::is_directory(folder, ec))
    return failureResult("文件夹不存在: " + utf8Of(folder));
  const std::string shown = utf8Of(folder);
  if (auto started = runOpenFolder(shown); !started) return failureResult(started.error());
  ojson o = ojson::object();
  o["code"] = 0;
  o["msg"] = "已打开文件夹: " + shown;
  o["dir"] = shown;
  return o;
}

void App::setLaunchFiles(LaunchFiles files) {
  std::scoped_lock lock(launchMu_);
  launch_ = std::move(files);
}

ojson App::TdrTakeLaunchFiles() {
  LaunchFiles files;
  {
    std::scoped_lock lock(launchMu_);
    if (!launchTaken_) files = std::move(launch_);
    launchTaken_ = true;
  }
  // An action's tasks start on the page's first call, so their progress has a page to go to.
  if (!files.action.empty()) return startLaunchAction(engine, files);
  // Classified only now, on the page's call: the archiver isn't run before the window is up.
  return classifyPaths(engine, files.paths, files.compress);
}

ojson App::TdrClassifyFiles(const std::vector<std::string>& paths) {
  if (paths.empty()) return failureResult("请选择文件");
  return classifyPaths(engine, paths, false);
}

ojson App::TdrRecentArchives() { return recent_.list(); }

ojson App::TdrRemoveRecent(const std::string& path) {
  if (path.empty()) return failureResult("请选择要移除的记录");
  return recent_.remove(path);
}

ojson App::TdrCloseWindow() {
  std::shared_ptr<ShellHandle> shell;
  {
    std::scoped_lock lock(ctxMu_);
    shell = ctx_;
  }
  ojson o = ojson::object();
  o["code"] = 0;
  o["closed"] = shell ? shell->close() : false;
  return o;
}

std::expected<void, std::string> App::runOpenFolder(const std::string& path) {
  return startDetached(openerCommand(path));
}

}  // namespace tdr

namespace tdr {

ojson App::TdrAbandonListing() {
  const size_t n = listings.abandonAll();
  ojson o = ojson::object();
  o["code"] = 0;
  o["msg"] = n ? "已取消读取" : "没有正在读取的归档";
  o["count"] = n;
  return o;
}

}  // namespace tdr
