// Measures, in one run, against the installed 7zz and a generated 100,000-entry archive:
//   1. TdrListArchive end to end (engine, parse, result JSON) vs `7zz l -slt` alone;
//   2. parsing alone (parseListSLT + parseSummary + JSON) in MB/s of listing text;
//   3. a compress job through run7z with progress vs the same 7zz command run directly;
//   4. extraction jobs end to end (TdrExtract: listing, staging folder, moves into place) vs
//      `7zz x` alone into an empty folder: the 100,000 small files, and one 400 MB member.
// The two sides of each ratio run alternately and the medians are compared, so that load from
// other programs falls on both.
// Usage: engine_bench [--entries N] [--compress-mb M] [--reps R]
//                     [--only list|parse|compress|extract]
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/app.h"
#include "bench/bench_data.h"
#include "engine/jobs/commands.h"
#include "engine/jobs/jobs.h"
#include "engine/read/listing_text.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using tdr::bench::median;
using tdr::bench::writeCompressible;
using tdr::bench::writeFile;
using Clock = std::chrono::steady_clock;

// A full path, because posix_spawn doesn't search PATH. run() points the app's EngineDir at the
// same folder.
const char* kEngine = "/usr/bin/7zz";

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// CPU time of this thread: parsing runs on one thread, and other programs on the machine
// change the wall time far more than the work.
double cpuNow() {
  timespec ts{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// Runs 7zz with args, its output going to /dev/null, and returns the wall time.
double runDirect(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  std::string exe = kEngine;
  argv.push_back(exe.data());
  // posix_spawn wants mutable char pointers, so the strings are copied. argv points into exe and
  // copy, which must stay unchanged until the child has started.
  std::vector<std::string> copy = args;
  for (auto& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  // Starting the process is part of the measured time, as it is on the side that goes through the
  // program.
  auto start = Clock::now();
  pid_t pid = 0;
  if (posix_spawn(&pid, kEngine, &fa, nullptr, argv.data(), environ) != 0) {
    throw std::runtime_error("cannot start 7zz");
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  double t = seconds(Clock::now() - start);
  posix_spawn_file_actions_destroy(&fa);
  // Exit code 1, a mere warning for 7zz, counts as a failure too. The message carries the raw wait
  // status, so on Linux exit code 2 reads as 512.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    throw std::runtime_error("7zz failed, status " + std::to_string(status));
  }
  return t;
}

// Prepares a scratch folder and an App on the installed 7zz, then runs the parts that --only lets
// through; an --only value that names no part runs none. Later parts reuse what earlier ones left
// behind, such as list.7z and the tree folder. Returns 1 when the scratch folder, the sample
// listing or a compress job fails; runDirect and the extract part throw instead, and main reports
// it.
int run(int argc, char** argv) {
  int entries = 100000, compressMb = 500, reps = 5;
  std::string only;
  // Arguments are read in pairs: an unknown key is skipped together with its value, and a last key
  // without a value is ignored.
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string k = argv[i];
    if (k == "--entries") entries = std::atoi(argv[i + 1]);
    if (k == "--compress-mb") compressMb = std::atoi(argv[i + 1]);
    if (k == "--reps") reps = std::atoi(argv[i + 1]);
    if (k == "--only") only = argv[i + 1];
  }
  // Declared before app, so it is destroyed after it: the folder goes only once app, which was
  // given a path inside it, is gone.
  const tdr::bench::ScratchFolder scratch("tdr-bench");
  if (scratch.path().empty()) return 1;
  const fs::path dir = scratch.path();
  tdr::App app((dir / "run").string());
  app.updateConfig([](tdr::AppConfig& c) { c.EngineDir = "/usr/bin"; });
  std::printf("engine_bench: %s, %d entries, %d MB compress, %d repetitions, in %s\n", kEngine,
              entries, compressMb, reps, dir.c_str());

  // The archiver runs with the zone the program gives it.
  ::setenv("TZ", ":/etc/localtime", 0);
  const std::string manyArchive = (dir / "list.7z").string();
  // Writes the small files, 1000 to a folder (file 2500 goes to tree/d2), creating a folder at its
  // first file, and packs them into list.7z. The tree stays on disk, because the extract part
  // builds its tarball from it.
  auto makeMany = [&] {
    for (int i = 0; i < entries; ++i) {
      fs::path sub = dir / "tree" / ("d" + std::to_string(i / 1000));
      if (i % 1000 == 0) fs::create_directories(sub);
      writeFile(sub / ("file-" + std::to_string(i) + ".txt"), "entry " + std::to_string(i) + "\n");
    }
    runDirect({"a", manyArchive, "-mx1", "-y", (dir / "tree").string() + "/*"});
  };
  if (only.empty() || only == "list" || only == "parse") {
    auto t0 = Clock::now();
    makeMany();
    const std::string& archive = manyArchive;
    std::printf("setup: %d files and their archive in %.1f s\n", entries,
                seconds(Clock::now() - t0));

    tdr::RunOutput sample;
    // The listing text read straight from 7zz, so parsing can be measured on its own.
    std::string cmd = std::string(kEngine) + " l -slt -sccUTF-8 -scsUTF-8 '" + archive + "'";
    // If popen fails, stdoutText stays empty and the check below ends the run, as it does when 7zz
    // fails.
    if (FILE* p = ::popen(cmd.c_str(), "r")) {
      char buf[1 << 16];
      for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) sample.stdoutText.append(buf, n);
      if (::pclose(p) != 0) sample.failure = "7zz l failed";
    }
    if (!sample.ok() || sample.stdoutText.empty()) {
      std::fprintf(stderr, "listing failed\n");
      return 1;
    }
    size_t records = tdr::parseListSLT(sample.stdoutText).size();
    std::printf("listing text: %.1f MB, %zu records\n", sample.stdoutText.size() / 1e6, records);

    if (only.empty() || only == "list") {
      std::vector<double> direct, ours;
      for (int r = 0; r < reps; ++r) {
        direct.push_back(runDirect({"l", "-slt", "-sccUTF-8", "-scsUTF-8", archive}));
        // The clock is read again while text is still alive, so this time includes writing the
        // JSON but not freeing it.
        auto s = Clock::now();
        std::string text = app.engine.TdrListArchive(archive, "").text;
        benchmark::DoNotOptimize(text);
        ours.push_back(seconds(Clock::now() - s));
      }
      std::printf("1. list: 7zz l -slt alone %.3f s, TdrListArchive + JSON %.3f s, ratio %.3f\n",
                  median(direct), median(ours), median(ours) / median(direct));
    }
    // Outside the check above, so --only list prints the parsing figures as well. There are at
    // least nine runs however small reps is; with nine, the median is the fifth smallest time.
    std::vector<double> parse;
    for (int r = 0; r < std::max(reps, 9); ++r) {
      double s = cpuNow();
      {
        // The inner block ends before the clock is read again, so freeing the records and the text
        // is counted here.
        tdr::ojson o = tdr::ojson::object();
        o["code"] = 0;
        o["entries"] = tdr::parseListSLT(sample.stdoutText);
        o["summary"] = tdr::parseSummary(sample.stdoutText);
        std::string text = tdr::toJsonText(o);
        benchmark::DoNotOptimize(text);
      }
      parse.push_back(cpuNow() - s);
    }
    std::printf("2. parse (CPU time): %.3f s for %.1f MB, %.0f MB/s\n", median(parse),
                sample.stdoutText.size() / 1e6, sample.stdoutText.size() / 1e6 / median(parse));
    // Where the time goes.
    double s0 = cpuNow();
    // Held through a pointer so that e.reset() can be timed as a step of its own. These four
    // figures come from a single run, not from medians, and the JSON text here is that of the
    // records without the summary.
    auto e = std::make_unique<tdr::ojson>(tdr::parseListSLT(sample.stdoutText));
    double s1 = cpuNow();
    tdr::ojson sum = tdr::parseSummary(sample.stdoutText);
    double s2 = cpuNow();
    std::string text = tdr::toJsonText(*e);
    double s3 = cpuNow();
    e.reset();
    double s4 = cpuNow();
    benchmark::DoNotOptimize(sum);
    benchmark::DoNotOptimize(text);
    std::printf(
        "   of which parseListSLT %.3f s, parseSummary %.3f s, JSON text %.3f s (%.1f MB), "
        "freeing the records %.3f s\n",
        s1 - s0, s2 - s1, s3 - s2, text.size() / 1e6, s4 - s3);
  }

  if (only.empty() || only == "compress") {
    fs::create_directories(dir / "big");
    // The cast comes before the shift because 2048 << 20 no longer fits an int. The unit is 1024 *
    // 1024 bytes: 500 gives 524,288,000.
    writeCompressible(dir / "big" / "data.txt", uint64_t(compressMb) << 20);
    const std::string out = (dir / "big.7z").string();
    tdr::CompressReq req;
    req.Archive = out;
    req.Sources = {(dir / "big").string()};
    req.Format = "7z";
    req.Level = 1;
    // Built once by the program's own compressArgs and used on both sides, so the two differ only
    // in how 7zz is run and watched.
    const std::vector<std::string> args =
        tdr::compressArgs(req, req.Archive, tdr::pathArgs(req.Sources));
    std::vector<double> direct, ours;
    int64_t lastProgress = 0;
    // Half the repetitions, but at least one: reps = 5 gives two runs, whose median is their mean.
    for (int r = 0; r < std::max(1, reps / 2); ++r) {
      // The "a" command updates an archive that already exists, so the old one has to go before
      // either side runs.
      fs::remove(out);
      direct.push_back(runDirect(args));
      fs::remove(out);
      // A new task for each run, so that no progress carries over from the one before.
      tdr::ZipTask task;
      auto s = Clock::now();
      // A default-constructed stop_token can't ask for a stop, so the run goes on until 7zz ends.
      tdr::RunOutput res = app.engine.run7zWatched(
          std::stop_token{}, args, tdr::followRun(task, tdr::SizeSegment::Kind::NewData),
          std::nullopt);
      ours.push_back(seconds(Clock::now() - s));
      if (!res.ok()) {
        std::fprintf(stderr, "compress failed: %s\n", res.failure.c_str());
        return 1;
      }
      // Overwritten by each run: what gets printed is the progress at the end of the last one.
      lastProgress = task.progress();
    }
    std::printf(
        "3. compress %d MB (7z, LZMA2 -mx1): 7zz alone %.2f s, run7z with progress %.2f s, "
        "ratio %.3f (last progress %lld%%)\n",
        compressMb, median(direct), median(ours), median(ours) / median(direct),
        static_cast<long long>(lastProgress));
  }

  if (only.empty() || only == "extract") {
    // The list part has already made this archive in a full run; with --only extract it is made
    // here.
    if (!fs::exists(manyArchive)) makeMany();
    fs::create_directories(dir / "one");
    {
      // Incompressible, stored: the time is the writing.
      std::ofstream out(dir / "one" / "member.bin", std::ios::binary);
      // 131,072 words of 8 bytes make 1 MiB, the size written per round, so 400 rounds give
      // 419,430,400 bytes.
      std::vector<uint64_t> buf(1 << 17);
      uint64_t x = 0x9E3779B97F4A7C15ull;
      for (int mb = 0; mb < 400; ++mb) {
        // The comma operator runs the three xorshift steps from left to right and w takes x after
        // the last. x has to start at a value other than zero, or it would stay zero and the data
        // would compress to nothing.
        for (auto& w : buf) w = (x ^= x << 13, x ^= x >> 7, x ^= x << 17);
        out.write(reinterpret_cast<const char*>(buf.data()), 1 << 20);
      }
    }
    // The block above has closed the stream, so the member is completely written before 7zz reads
    // it.
    const std::string oneArchive = (dir / "one.7z").string();
    runDirect({"a", oneArchive, "-mx0", "-y", (dir / "one" / "member.bin").string()});
    fs::remove_all(dir / "one");
    const std::string tarball = (dir / "tree.tar.gz").string();
    if (!fs::exists(dir / "tree")) makeMany();
    // Two steps, because gzip holds a single stream: first the tree becomes one tar file, then
    // that file is compressed.
    runDirect({"a", "-ttar", (dir / "tree.tar").string(), "-y", (dir / "tree").string() + "/*"});
    runDirect({"a", "-tgzip", "-mx1", tarball, "-y", (dir / "tree.tar").string()});
    fs::remove(dir / "tree.tar");
    for (const auto& [what, archive] :
         {std::pair<const char*, std::string>{"100,000 small files", manyArchive},
          {"one 400 MB member", oneArchive},
          {"a 100,000-file tar.gz", tarball}}) {
      const bool piped = archive == tarball;
      const fs::path out = dir / "out";
      std::vector<double> direct, ours;
      for (int r = 0; r < reps; ++r) {
        // Both sides start from an empty folder, and sync() pushes out earlier writes so that they
        // don't slow the timed run.
        fs::remove_all(out);
        fs::create_directories(out);
        ::sync();
        if (piped) {
          // The two processes the program runs for a tarball, joined by the shell.
          const std::string cmd = std::string(kEngine) + " x -so -bsp2 -y '" + archive +
                                  "' 2>/dev/null | " + kEngine + " x -si -ttar -o'" + out.string() +
                                  "' -aoa -bb1 -bsp1 -y -sccUTF-8 -scsUTF-8 -spd >/dev/null";
          // Starting the shell counts towards this time.
          auto s = Clock::now();
          if (std::system(cmd.c_str()) != 0) throw std::runtime_error("7zz pipe failed");
          direct.push_back(seconds(Clock::now() - s));
        } else {
          // 7zz takes the folder joined to -o, without a space. The output of -bb1 and -bsp1 is
          // produced but goes to /dev/null.
          direct.push_back(runDirect({"x", archive, "-o" + out.string(), "-aoa", "-bb1", "-bsp1",
                                      "-y", "-sccUTF-8", "-scsUTF-8", "-spd"}));
        }
        fs::remove_all(out);
        fs::create_directories(out);
        ::sync();
        tdr::ExtractReq req;
        req.Archive = archive;
        req.Dest = out.string();
        // The same choice as -aoa on the direct side; the folder is empty, so neither has anything
        // to overwrite.
        req.Conflict = tdr::Conflict::Overwrite;
        auto s = Clock::now();
        tdr::ojson started = app.engine.TdrExtract(req);
        // TdrExtract returns a task id for a job that runs on its own, so the clock may be read
        // only after this wait; otherwise just the start would be measured.
        app.tasks.waitIdle();
        ours.push_back(seconds(Clock::now() - s));
        // The status is looked up by task id, outside the timed stretch. Without this check a job
        // that failed early would pass for a fast one.
        const tdr::ojson list = app.tasks.TdrListTasks();
        for (const auto& t : list["tasks"])
          if (t["id"] == started["task_id"] && t["status"] != "done")
            throw std::runtime_error("extract failed: " + tdr::toJsonText(t));
      }
      std::printf("4. extract %s: 7zz x alone %.3f s, TdrExtract job %.3f s, ratio %.3f\n", what,
                  median(direct), median(ours), median(ours) / median(direct));
      // Frees the disk space before the next archive is unpacked.
      fs::remove_all(out);
    }
  }
  return 0;
}

}  // namespace

// Catching the exception here makes sure the stack unwinds, so that the scratch folder's
// destructor removes the generated files; an uncaught one may end the program without running it.
int main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "engine_bench: %s\n", e.what());
    return 1;
  }
}
