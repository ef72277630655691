// The engine probe: which engine is configured and what it offers.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "engine/jobs/commands.h"
#include "engine/jobs/stream_tools.h"
#include "engine/read/archive_kind.h"
#include "engine/read/engine_info.h"
#include "engine/read/listing_text.h"
#include "engine/seven_z_engine.h"

namespace tdr {

namespace {
constexpr std::chrono::seconds kVersionDeadline{5};
}  // namespace

ojson SevenZEngine::TdrCheckEngine() {
  auto fail = [](std::string msg) {
    ojson o = ojson::object();
    o["code"] = -1;
    o["msg"] = std::move(msg);
    return o;
  };
  auto exe = sevenZExe();
  if (!exe) return fail(exe.error());
  auto file = describeFile(*exe);
  RunOutput r = run7z(std::stop_token{}, probeArgs());
  if (!r.ok()) return fail("引擎执行失败: " + r.failure);
  if (file) remember(std::move(*file), r.stdoutText);
  ojson probe = probeResult(*exe, r.stdoutText);
  addStreamPrograms(*this, probe);
  return probe;
}

std::optional<SevenZEngine::KnownEngine> SevenZEngine::describeFile(const std::string& exe) {
  std::error_code ec;
  KnownEngine k;
  k.exe = exe;
  k.modified = std::filesystem::last_write_time(exe, ec);
  if (ec) return std::nullopt;
  k.size = std::filesystem::file_size(exe, ec);
  if (ec) return std::nullopt;
  return k;
}

void SevenZEngine::remember(KnownEngine known, std::string_view out) const {
  known.version = engineVersionLine(out);
  std::scoped_lock lock(knownMu_);
  known_ = std::move(known);
}

std::string SevenZEngine::engineVersion() const {
  auto exe = sevenZExe();
  if (!exe) return {};
  auto file = describeFile(*exe);
  if (!file) return {};
  {
    std::scoped_lock lock(knownMu_);
    if (known_ && known_->exe == file->exe && known_->modified == file->modified &&
        known_->size == file->size)
      return known_->version;
  }
  // Two first calls may both run the archiver; either answer is the same. The application's
  // information is a quick call: an engine that doesn't answer soon is stopped and unnamed.
  std::stop_source stop;
  std::jthread deadline([&stop](std::stop_token answered) {
    std::mutex m;
    std::condition_variable_any cv;
    std::unique_lock lock(m);
    cv.wait_for(lock, answered, kVersionDeadline, [] { return false; });
    if (!answered.stop_requested()) stop.request_stop();
  });
  RunOutput r = run7z(stop.get_token(), probeArgs());
  deadline.request_stop();
  if (!r.ok() || stop.stop_requested()) return {};
  remember(*file, r.stdoutText);
  return engineVersionLine(r.stdoutText);
}

// Archive or not: the archiver names the type, an allow-list decides.
bool SevenZEngine::isArchive(const std::string& given) const {
  const std::string path = firstVolumeOf(given);
  if (!specialFileRefusal(path).empty()) return false;
  RunOutput r = run7z(std::stop_token{}, archiveKindArgs(path));
  if (saysEncryptedArchive(r.stdoutText, r.stderrText)) return true;
  if (!r.ok()) return false;
  const ojson summary = parseSummary(r.stdoutText);
  auto type = summary.find("type");
  return type != summary.end() && type->is_string() &&
         isArchiveType(type->get<std::string>(), path);
}

}  // namespace tdr
