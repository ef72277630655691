// Finding the archiver and running it.
#include <filesystem>
#include <system_error>

#include "base/utf8_path.h"
#include "engine/read/progress.h"
#include "engine/run/plan.h"
#include "engine/run/process.h"
#include "engine/run/run_texts.h"
#include "engine/seven_z_engine.h"

namespace tdr {

namespace fs = std::filesystem;

std::expected<std::string, std::string> SevenZEngine::sevenZExe() const {
  const std::string dir = settings.engineDir();
  std::string msg;
  if (dir.empty()) {
    msg.append("未找到 7z 引擎，请在设置中指定 engine 目录（含 ")
        .append(engineFileName())
        .append("）");
    return std::unexpected(std::move(msg));
  }
  fs::path exe = (pathFromUtf8(dir) / engineFileName()).lexically_normal();
  std::error_code ec;
  auto st = fs::status(exe, ec);
  if (ec || !fs::exists(st)) {
    msg.append("引擎目录缺少 ").append(engineFileName()).append(": ").append(dir);
    return std::unexpected(std::move(msg));
  }
  return utf8Of(exe);
}

namespace {

// The archiver reads the password as one line, and may ask twice (once more when it adds to an
// archive whose names are encrypted); a line end inside would cut it. False: it can't go.
bool passwordInput(const std::optional<std::string>& password, ChildSpec& command) {
  if (!password) return true;
  if (password->find_first_of("\r\n") != std::string::npos) return false;
  command.input = *password + "\n" + *password + "\n";
  return true;
}

// Standard output as a run keeps it: handed to onOut as it arrives when onOut is given (then
// nothing is kept), else kept whole or only its last keepOut bytes.
class KeptOutput {
 public:
  KeptOutput(std::string& text, size_t keepOut, const OutputSink& onOut)
      : text_(text), keep_(keepOut), onOut_(onOut) {}
  void add(std::string_view chunk) {
    if (onOut_)
      onOut_(chunk);
    else if (keep_ == kKeepAllOutput)
      appendOutput(text_, chunk);
    else
      appendTail(text_, chunk, keep_);
  }
  void finish() {
    if (keep_ != kKeepAllOutput && text_.size() > keep_) text_.erase(0, text_.size() - keep_);
  }

 private:
  std::string& text_;
  size_t keep_;
  const OutputSink& onOut_;
};

// One archiver process: the password on standard input, progress from standard output, which
// is kept as KeptOutput says. The process joins the job's groups (cancel) and the watch's
// pause control (pause and resume) from its start until it is reaped.
RunOutput runOne(std::stop_token token, const std::string& exe,
                 const std::vector<std::string>& args, const RunWatch& watch,
                 const std::optional<std::string>& password, size_t keepOut, ProcessGroups* groups,
                 const OutputSink& onOut = {}) {
  RunOutput res;
  ChildSpec command{exe, args, std::nullopt};
  if (!passwordInput(password, command)) {
    res.failure = passwordLineEndText();
    return res;
  }
  std::optional<ProgressScanner> scanner;
  if (watch.progress || watch.item || watch.size)
    scanner.emplace(ProgressScanner::Reports{watch.progress, watch.item, watch.size});
  KeptOutput kept(res.stdoutText, keepOut, onOut);
  ChildEnd end = runChild(
      token, command,
      [&](std::string_view chunk) {
        kept.add(chunk);
        if (scanner) scanner->feed(chunk);
      },
      res.stderrText, groups, watch.pause);
  if (scanner && end.started()) scanner->finish();
  kept.finish();
  res.failure = failureText(end);
  return res;
}

// Standard error as a terminal would leave it: a backspace takes back the character before it
// on the same line, and a carriage return that ends no line (7z.exe draws with those) the
// whole line so far, so the progress that the archiver draws and erases there is gone and its
// messages read as lines.
std::string settledText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\b') {
      if (!out.empty() && out.back() != '\n') out.pop_back();
    } else if (c == '\r' && i + 1 < text.size() && text[i + 1] != '\n') {
      const size_t lineEnd = out.rfind('\n');
      out.erase(lineEnd == std::string::npos ? 0 : lineEnd + 1);
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// The first of a pipe's standard error without its percentages: they are only what it had
// drawn when it ended, and would read as its message when it ended without one (killed).
std::string withoutPercentages(std::string_view text) {
  std::string out;
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(at, end - at);
    const size_t digits = line.find_first_not_of(" \r");
    const size_t pct =
        digits == std::string_view::npos ? digits : line.find_first_not_of("0123456789", digits);
    const bool progress = pct != std::string_view::npos && pct > digits && line[pct] == '%';
    if (!progress) out.append(line).append(end < text.size() ? "\n" : "");
    at = end + 1;
  }
  return out;
}

// Two archiver processes joined by a pipe. The first writes its data to standard output and
// its percentages to standard error (the second, reading a stream, knows no total), so its
// standard error feeds the percentages and sizes; the second's standard output feeds the items
// and is kept or handed on like a single process's. The password goes to the first. The run
// fails when either process fails, and the error names which one; the first one failing is
// the cause, except when it only lost its reader (the second stopped reading early: a tar's end
// comes before the stream's padding ends).
RunOutput runPair(std::stop_token token, const std::string& exe, const RunPlan& plan,
                  const RunWatch& watch, size_t keepOut, ProcessGroups* groups,
                  const OutputSink& onOut = {}) {
  RunOutput res;
  const PlanProcess& p0 = plan.processes[0];
  const PlanProcess& p1 = plan.processes[1];
  ChildSpec first{p0.program.empty() ? exe : p0.program, p0.args, std::nullopt};
  if (!passwordInput(p0.password, first)) {
    res.failure = passwordLineEndText();
    return res;
  }
  ChildSpec second{p1.program.empty() ? exe : p1.program, p1.args, std::nullopt};

  std::optional<ProgressScanner> counts, items;
  if (watch.progress || watch.size)
    counts.emplace(ProgressScanner::Reports{watch.progress, {}, watch.size});
  if (watch.item) items.emplace(ProgressScanner::Reports{{}, watch.item, {}});
  KeptOutput kept(res.stdoutText, keepOut, onOut);
  std::string firstErr, secondErr;
  PairEnd end = runChildPair(
      token, first, second,
      [&](std::string_view chunk) {
        kept.add(chunk);
        if (items) items->feed(chunk);
      },
      [&](size_t child, std::string_view chunk) {
        if (child == 0 && counts) counts->feed(chunk);
      },
      firstErr, secondErr, groups, watch.pause);
  if (counts && end.first.started()) counts->finish();
  if (items && end.second.started()) items->finish();
  kept.finish();

  // The first's output all passes through here, so a broken pipe is only the first's own
  // fault excused when the second failed and so caused it.
  const bool lostReader = end.first.started() && end.first.how.lostItsReader() && !end.second.ok();
  // A second process that couldn't start is the cause of the first one's kill.
  const bool firstIsCause =
      end.second.started() ? !lostReader : end.second.ok() || !end.first.started();
  if (!end.first.ok() && firstIsCause) {
    res.failure = namedProcessFailure(p0.role, 1, failureText(end.first));
    res.stderrText = withoutPercentages(settledText(firstErr));
  } else if (!end.second.ok()) {
    res.failure = namedProcessFailure(p1.role, 2, failureText(end.second));
    res.stderrText = std::move(secondErr);
  } else if (end.unreadData) {
    // Both said yes, but the reader stopped before the end of what it was given and what it
    // left is more than padding: members after that point were never seen.
    res.failure = lostTailText(end.unread, p1.role);
  }
  return res;
}

}  // namespace

class SevenZEngine::RunScope {
 public:
  RunScope(const SevenZEngine& engine, std::stop_token caller)
      : engine_(engine),
        onCaller_(std::move(caller), Fire{source_}),
        onEnding_(engine.ending_.get_token(), Fire{source_}) {
    std::scoped_lock lock(engine_.runsMu_);
    ++engine_.runs_;
  }
  ~RunScope() {
    std::scoped_lock lock(engine_.runsMu_);
    if (--engine_.runs_ == 0) engine_.runsEnded_.notify_all();
  }
  RunScope(const RunScope&) = delete;
  RunScope& operator=(const RunScope&) = delete;
  std::stop_token token() const { return source_.get_token(); }

 private:
  struct Fire {
    std::stop_source source;
    void operator()() { source.request_stop(); }
  };
  const SevenZEngine& engine_;
  std::stop_source source_;
  std::stop_callback<Fire> onCaller_, onEnding_;
};

bool SevenZEngine::endEveryRun(std::chrono::milliseconds deadline) {
  ending_.request_stop();
  std::unique_lock lock(runsMu_);
  return runsEnded_.wait_for(lock, deadline, [this] { return runs_ == 0; });
}

RunOutput SevenZEngine::run7z(std::stop_token token, const std::vector<std::string>& args,
                              const ProgressFn& progress,
                              const std::optional<std::string>& password) const {
  return run7zWatched(token, args, RunWatch{progress, {}, {}, nullptr}, password);
}

RunOutput SevenZEngine::run7zWatched(std::stop_token token, const std::vector<std::string>& args,
                                     const RunWatch& watch,
                                     const std::optional<std::string>& password) const {
  auto exe = sevenZExe();
  if (!exe) return RunOutput{{}, {}, exe.error()};
  RunScope scope(*this, std::move(token));
  return runOne(scope.token(), *exe, args, watch, password, kKeepAllOutput, nullptr);
}

RunOutput SevenZEngine::runPlan(std::stop_token token, RunPlan& plan, const ProgressFn& progress,
                                size_t keepOut) const {
  return runPlan(token, plan, RunWatch{progress, {}, {}, nullptr}, keepOut);
}

RunOutput SevenZEngine::runPlan(std::stop_token token, RunPlan& plan, const RunWatch& watch,
                                size_t keepOut) const {
  auto exe = sevenZExe();
  if (!exe) return RunOutput{{}, {}, exe.error()};
  RunScope scope(*this, std::move(token));
  if (plan.processes.size() == 2)
    return runPair(scope.token(), *exe, plan, watch, keepOut, &plan.groups);
  if (plan.processes.size() != 1) return RunOutput{{}, {}, tooManyProcessesText()};
  const PlanProcess& p = plan.processes.front();
  return runOne(scope.token(), p.program.empty() ? *exe : p.program, p.args, watch, p.password,
                keepOut, &plan.groups);
}

RunOutput SevenZEngine::runPlanInto(std::stop_token token, RunPlan& plan, const OutputSink& onOut,
                                    const RunWatch& watch) const {
  auto exe = sevenZExe();
  if (!exe) return RunOutput{{}, {}, exe.error()};
  RunScope scope(*this, std::move(token));
  if (plan.processes.size() == 2)
    return runPair(scope.token(), *exe, plan, watch, 0, &plan.groups, onOut);
  if (plan.processes.size() != 1) return RunOutput{{}, {}, tooManyProcessesText()};
  const PlanProcess& p = plan.processes.front();
  return runOne(scope.token(), p.program.empty() ? *exe : p.program, p.args, watch, p.password, 0,
                &plan.groups, onOut);
}

}  // namespace tdr
