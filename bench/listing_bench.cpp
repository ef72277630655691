// Listing a big archive through the web shell, to the last byte of the answer, against the
// archiver's listing alone; and the peak memory of the process that answered against the size
// of the archiver's listing text.
//
//   listing_bench [--entries 100000,1000000] [--reps 3]
//
// Each archive is a 7z of empty files (folders of 1,000), made in a temporary folder under
// /dev/shm (or the temporary folder) that is removed afterwards. Every call runs in a fresh
// process of its own (this program started again with --call), so its peak resident size
// (VmHWM) is that call's; the answer is read over loopback and thrown away as it arrives.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "app/app.h"
#include "engine/jobs/commands.h"
#include "shell/shell.h"
#include "shell/web/web_shell.h"

using namespace tdr;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

namespace {

// The value follows the six characters of "VmHWM:"; atol skips the blanks before it and stops at
// the unit. Gives -1 when there is no such line.
long vmHwmKiB() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return -1;
}

// With RUSAGE_CHILDREN the system counts only children that have ended and been waited for, so it
// has to be read after the archiver is done.
double cpuSeconds(int who) {
  rusage u{};
  getrusage(who, &u);
  return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double seconds(Clock::time_point t0) {
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

// The child: one call through an in-process web shell. Prints "seconds body_bytes hwm_kib
// idle_hwm_kib".
int callOnce(const std::string& op, const std::string& archive) {
  std::string runDir = (fs::temp_directory_path() / "tdr-list-bench-XXXXXX").string();
  if (!mkdtemp(runDir.data())) return 1;
  int rc = 0;
  {
    // The block makes the shell and the app go away before their run folder is removed below.
    App app(runDir + "/run");
    app.updateConfig([](AppConfig& c) { c.EngineDir = "/usr/bin"; });
    static const PageFiles noPage;
    WebShell shell(noPage, bindApp(app), {});
    auto port = shell.bind();
    if (!port) return 1;
    // serve() gets a thread of its own because this thread plays the client. stop() and then
    // join() end it before shell is destroyed.
    std::thread server([&] { shell.serve(); });
    // The view call takes one more empty argument: the args are ["x.7z",""] for TdrListArchive and
    // ["x.7z","",""] for the other.
    std::string body = R"({"name":")" + op + R"(","args":[")" + archive + R"(","")" +
                       (op == "TdrListArchive" ? "" : R"(,"")") + "]}";
    std::string request =
        "POST /api/call HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(*port) +
        "\r\nX-Tdr-Token: " + shell.token() +
        "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
        "\r\n\r\n" + body;
    // Taken with the server up but before the request, so the later peak can be set against what
    // the process needed anyway.
    const long idle = vmHwmKiB();
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(*port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    auto t0 = Clock::now();
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        write(fd, request.data(), request.size()) != static_cast<ssize_t>(request.size())) {
      rc = 1;
    }
    std::string head;
    // want stays npos until the whole header has arrived; it also tells the loop which of the two
    // states it is in.
    size_t want = std::string::npos, got = 0;
    std::vector<char> buf(1 << 16);
    while (rc == 0) {
      ssize_t n = read(fd, buf.data(), buf.size());
      // The end of the stream before the full body is an error, since the loop leaves by itself
      // once the body is complete.
      if (n <= 0) {
        rc = 1;
        break;
      }
      if (want == std::string::npos) {
        head.append(buf.data(), static_cast<size_t>(n));
        auto end = head.find("\r\n\r\n");
        if (end == std::string::npos) continue;
        auto cl = head.find("Content-Length: ");
        if (cl == std::string::npos || cl > end) {
          rc = 1;
          break;
        }
        want = std::stoul(head.substr(cl + 16));
        // The read that completes the header usually brings part of the body along. With 1,000
        // bytes in head and the blank line found at 146, 850 of them are body.
        got = head.size() - end - 4;
        // The body has to open with code 0, so an answer that reports a failure isn't counted as a
        // fast listing.
        if (head.compare(end + 4, 11, "{\"result\":{") != 0 ||
            head.compare(end + 4, 20, "{\"result\":{\"code\":0,") != 0)
          rc = 1;
      } else {
        got += static_cast<size_t>(n);
      }
      // The length decides the end, not the closing of the connection, which the server may keep
      // open.
      if (got >= want) break;
    }
    const double took = seconds(t0);
    close(fd);
    // Six numbers in the order childCall scans them. They are printed after a failure too; the
    // exit code is what tells the parent to discard the call.
    std::printf("%.4f %zu %ld %ld %.4f %.4f\n", took, want, vmHwmKiB(), idle,
                cpuSeconds(RUSAGE_SELF), cpuSeconds(RUSAGE_CHILDREN));
    shell.stop();
    server.join();
  }
  fs::remove_all(runDir);
  return rc;
}

// Runs a program with standard output to `out` (a descriptor) and waits for it.
int runTo(const std::vector<std::string>& args, int out) {
  // The program is started without a search path, so args[0] must be a full path. Returns its exit
  // code, or -1 when a signal ended it.
  pid_t pid = fork();
  if (pid == 0) {
    dup2(out, 1);
    int null = open("/dev/null", O_RDWR);
    dup2(null, 2);
    dup2(null, 0);
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    // Reached only when execv failed. _exit leaves alone the output buffers copied from the
    // parent, which exit would write a second time.
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::vector<std::string> archiverList(const std::string& archive) {
  std::vector<std::string> args = {"/usr/bin/7zz"};
  // The switches come from the engine's own listArgs rather than from a copy kept here.
  for (auto& a : listArgs(archive)) args.push_back(a);
  return args;
}

// What one child process reported: the peaks are in KiB, the times in seconds. ok needs both six
// readable numbers and exit code 0.
struct CallFigures {
  double seconds = 0;
  size_t bytes = 0;
  long hwm = 0, idle = 0;
  double ownCpu = 0, archiverCpu = 0;
  bool ok = false;
};

// Set in main before the first childCall, which starts this same program again.
std::string selfPath;

CallFigures childCall(const std::string& op, const std::string& archive) {
  std::string cmd = "'" + selfPath + "' --call " + op + " '" + archive + "'";
  CallFigures f;
  if (FILE* p = popen(cmd.c_str(), "r")) {
    f.ok = std::fscanf(p, "%lf %zu %ld %ld %lf %lf", &f.seconds, &f.bytes, &f.hwm, &f.idle,
                       &f.ownCpu, &f.archiverCpu) == 6;
    // pclose stands first so that the child is waited for even when its output could not be read.
    f.ok = pclose(p) == 0 && f.ok;
  }
  return f;
}

// For an even count this is the upper of the middle two: 1, 2, 3, 4 gives 3. An empty list, as
// when all calls failed, gives 0.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// An archive of n empty files in folders of 1,000.
std::string makeArchive(const fs::path& dir, long n) {
  auto t0 = Clock::now();
  fs::path src = dir / "src";
  for (long i = 0; i < n; ++i) {
    fs::path folder = src / ("folder" + std::to_string(i / 1000));
    if (i % 1000 == 0) fs::create_directories(folder);
    std::string file = (folder / ("file-" + std::to_string(i) + ".txt")).string();
    int fd = open(file.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
    if (fd >= 0) close(fd);
  }
  std::string archive = (dir / "big.7z").string();
  int null = open("/dev/null", O_WRONLY);
  std::string cwd = fs::current_path().string();
  // Entering dir lets the archive store short names such as src/folder0/file-0.txt. The old folder
  // is restored right after the run.
  fs::current_path(dir);
  int rc = runTo({"/usr/bin/7zz", "a", "-bd", "-mx0", archive, "src"}, null);
  fs::current_path(cwd);
  close(null);
  // The listing needs only the archive, and under /dev/shm these files would take up memory during
  // the measurements.
  fs::remove_all(src);
  std::printf("made %ld entries in %.1f s (7zz exit %d)\n", n, seconds(t0), rc);
  // An empty name tells benchOne that there is nothing to measure.
  return rc == 0 ? archive : std::string();
}

void benchOne(long entries, int reps) {
  fs::path base = fs::exists("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
  std::string dir = (base / "tdr-list-bench-XXXXXX").string();
  if (!mkdtemp(dir.data())) return;
  std::string archive = makeArchive(dir, entries);
  if (archive.empty()) {
    fs::remove_all(dir);
    return;
  }
  // The listing text's size, read through a pipe.
  size_t textBytes = 0;
  {
    int p[2];
    if (pipe(p) == 0) {
      // The pipe has to be emptied while 7zz is writing: once it was full, 7zz would block and
      // runTo would never return.
      std::thread counter([&] {
        char buf[1 << 16];
        ssize_t n;
        while ((n = read(p[0], buf, sizeof buf)) > 0) textBytes += static_cast<size_t>(n);
      });
      runTo(archiverList(archive), p[1]);
      // The counter sees the end of the stream only when the last write end is closed, so this
      // comes before join; textBytes may be read only after it.
      close(p[1]);
      counter.join();
      close(p[0]);
    }
  }
  std::vector<double> alone, records, view;
  CallFigures lastRecords, lastView;
  long recordsHwm = 0, viewHwm = 0;
  int null = open("/dev/null", O_WRONLY);
  // Each round runs the archiver alone and then both calls, so a spell of other load falls on all
  // three.
  for (int r = 0; r < reps; ++r) {
    auto t0 = Clock::now();
    runTo(archiverList(archive), null);
    alone.push_back(seconds(t0));
    lastRecords = childCall("TdrListArchive", archive);
    if (lastRecords.ok) records.push_back(lastRecords.seconds);
    // The peak is the highest of all rounds, while the answer size and the idle figure printed
    // beside it come from the last one.
    recordsHwm = std::max(recordsHwm, lastRecords.hwm);
    lastView = childCall("TdrListArchiveView", archive);
    if (lastView.ok) view.push_back(lastView.seconds);
    viewHwm = std::max(viewHwm, lastView.hwm);
  }
  close(null);
  const double a = median(alone);
  const double mb = 1024.0 * 1024.0;
  std::printf("\n%ld entries: listing text %.1f MiB\n", entries, textBytes / mb);
  std::printf("  7zz l -slt alone (to /dev/null)   median %.3f s\n", a);
  // The peak is in KiB and the text in bytes, hence the factor 1024 in the last figure: a 200 MiB
  // peak for 50 MiB of text prints 4.00.
  std::printf(
      "  TdrListArchive via web shell      median %.3f s  ratio %.2f  answer %.1f MiB  "
      "peak %.1f MiB (idle %.1f)  peak/text %.2f\n",
      median(records), a > 0 ? median(records) / a : 0, lastRecords.bytes / mb, recordsHwm / 1024.0,
      lastRecords.idle / 1024.0, recordsHwm * 1024.0 / textBytes);
  std::printf(
      "  TdrListArchiveView via web shell  median %.3f s  ratio %.2f  answer %.1f MiB  "
      "peak %.1f MiB (idle %.1f)  peak/text %.2f\n",
      median(view), a > 0 ? median(view) / a : 0, lastView.bytes / mb, viewHwm / 1024.0,
      lastView.idle / 1024.0, viewHwm * 1024.0 / textBytes);
  // Failed calls add no time, so a list shorter than reps shows that a median rests on fewer
  // rounds.
  if (records.size() != static_cast<size_t>(reps) || view.size() != static_cast<size_t>(reps))
    std::printf("  (some calls failed)\n");
  std::printf(
      "  CPU of the last calls: TdrListArchive own %.3f s + archiver %.3f s; "
      "TdrListArchiveView own %.3f s + archiver %.3f s\n",
      lastRecords.ownCpu, lastRecords.archiverCpu, lastView.ownCpu, lastView.archiverCpu);
  std::printf("  compact answer / designed answer: %.2f\n",
              lastRecords.bytes ? static_cast<double>(lastView.bytes) / lastRecords.bytes : 0);
  fs::remove_all(dir);
}

}  // namespace

int main(int argc, char** argv) {
  // The child's entry point, checked before any option is read: childCall passes exactly these
  // arguments and reads the one line printed.
  if (argc == 4 && std::strcmp(argv[1], "--call") == 0) return callOnce(argv[2], argv[3]);
  // The link gives the full path of the running program, so the child starts whatever folder or
  // search path is in use.
  selfPath = fs::read_symlink("/proc/self/exe").string();
  std::vector<long> sizes = {100000, 1000000};
  int reps = 3;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--reps") == 0) reps = std::max(1, std::atoi(argv[i + 1]));
    if (std::strcmp(argv[i], "--entries") == 0) {
      sizes.clear();
      // atol stops at the comma and p then moves past it: "1000,5000" gives 1000 and 5000. A comma
      // at the very end adds no entry.
      for (const char* p = argv[i + 1]; *p;) {
        sizes.push_back(std::atol(p));
        p = std::strchr(p, ',');
        if (!p) break;
        ++p;
      }
    }
  }
  for (long n : sizes) benchOne(n, reps);
}
