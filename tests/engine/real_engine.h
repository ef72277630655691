#pragma once
// An application over a fresh run directory that drives the real 7zz (the one the build bundles,
// else the system's), and small file helpers for the tests that run it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/app.h"
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"

namespace tdr::test {

inline void writeFile(const std::filesystem::path& p, std::string_view data) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
  if (!out) throw std::runtime_error("cannot write " + p.string());
}

// Incompressible bytes, fast (the archiver has to do real work on them).
inline void writeRandomFile(const std::filesystem::path& p, uint64_t bytes, uint64_t seed = 1) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  std::vector<uint64_t> buf(1 << 17);
  uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
  for (uint64_t done = 0; done < bytes;) {
    for (auto& w : buf) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      w = x;
    }
    uint64_t n = std::min<uint64_t>(bytes - done, buf.size() * sizeof(uint64_t));
    out.write(reinterpret_cast<const char*>(buf.data()), static_cast<std::streamsize>(n));
    done += n;
  }
  if (!out) throw std::runtime_error("cannot write " + p.string());
}

// The real archiver's file name: 7z.exe beside its 7z.dll on Windows, 7zz elsewhere.
#ifdef _WIN32
inline constexpr const char* kRealEngineFile = "7z.exe";
#else
inline constexpr const char* kRealEngineFile = "7zz";
#endif

// The folder of the real archiver: the bundled one beside the build's programs when the build
// made it, else the system's.
inline std::string realEngineDir() {
  const std::filesystem::path bundled = std::filesystem::path(TDR_BINARY_DIR) / "engine";
  if (std::filesystem::exists(bundled / kRealEngineFile)) return bundled.string();
  return "/usr/bin";
}
// Cancels every running task of the application; how many there were.
inline int cancelRunningTasks(tdr::App& app) {
  int cancelled = 0;
  const auto tasks = app.tasks.TdrListTasks();
  for (const auto& task : tasks["tasks"]) {
    if (task["status"] != "running") continue;
    app.tasks.TdrCancelTask(task["id"].get<std::string>());
    ++cancelled;
  }
  return cancelled;
}

inline bool haveRealEngine() {
  return std::filesystem::exists(std::filesystem::path(realEngineDir()) / kRealEngineFile);
}

class RealEngine : public ::testing::Test {
 protected:
  void SetUp() override {
    app = std::make_unique<App>((tmp / "run").string());
    app->updateConfig([](AppConfig& c) { c.EngineDir = realEngineDir(); });
  }

#ifndef _WIN32
  void TearDown() override {
    if (hiddenPath_) setenv("PATH", hiddenPath_->c_str(), 1);
  }

  // Leaves the stream programs (zstd, brotli, lz4) out of reach for the rest of the test: the
  // engine folder holds only a link to the real archiver, and the search path only that folder.
  void hideStreamPrograms() {
    const std::filesystem::path only = tmp / "only-archiver";
    std::filesystem::create_directories(only);
    std::filesystem::create_symlink(std::filesystem::path(realEngineDir()) / kRealEngineFile,
                                    only / kRealEngineFile);
    app->updateConfig([&](AppConfig& c) { c.EngineDir = only.string(); });
    if (!hiddenPath_) hiddenPath_ = std::getenv("PATH") ? std::getenv("PATH") : "";
    setenv("PATH", only.string().c_str(), 1);
  }
#endif

  std::filesystem::path path(const std::string& rel) const { return tmp / rel; }
  std::string str(const std::string& rel) const { return (tmp / rel).string(); }

  ojson call(std::string_view op, const ojson& args) {
    CallOutcome out = app->call(op, toJsonText(args));
    EXPECT_EQ(out.kind, CallOutcome::Kind::Ran) << out.error;
    return out.resultValue();
  }

  ojson task(const std::string& id) const {
    const ojson list = app->tasks.TdrListTasks();
    for (const auto& t : list["tasks"]) {
      if (t["id"] == id) return t;
    }
    ADD_FAILURE() << "no task " << id;
    return ojson::object();
  }

  // Starts a job through the page's operation table and waits for it to end.
  ojson runJob(std::string_view op, const ojson& args) {
    ojson r = call(op, args);
    EXPECT_EQ(r["code"], 0) << toJsonText(r);
    if (r["code"] != 0) return r;
    app->tasks.waitIdle();
    return task(r["task_id"]);
  }

  ojson compress(const ojson& req) { return runJob("TdrCompress", ojson::array({req})); }

  // The paths of a listing's files and folders (not the archive's own record), sorted.
  static std::vector<std::string> listedPaths(const ojson& listing) {
    std::vector<std::string> out;
    for (const auto& e : listing["entries"])
      if (!e.contains("Type")) out.push_back(e.value("Path", ""));
    std::sort(out.begin(), out.end());
    return out;
  }

  TempDir tmp;
  std::unique_ptr<App> app;

 private:
  std::optional<std::string> hiddenPath_;
};

}  // namespace tdr::test
