// A scripted stand-in for the archiver, for what a real one won't do on demand. The first
// argument names the script:
//   exit CODE          "out line\n" on stdout, "err line\n" on stderr, then exits with CODE
//   args               each further argument on a line of its own, bracketed: [a b]
//   crlf               progress and text lines ended by CR LF
//   long-line          a 2 MiB line, then progress lines
//   cr-progress        percentages rewritten with carriage returns
//   bs-progress        percentages rewritten with backspaces, the way 7-Zip does into a pipe
//   slow               starts a sleeping grandchild, prints "pids CHILD GRANDCHILD", then
//                      prints a percentage every 20 ms for a minute
//   stdin              reads standard input to its end and prints it, then its own command
//                      line (NUL separators shown as spaces)
//   stdin-ignore       exits at once without reading standard input
//   fds                the descriptors it has open, one per line
//   group              "pid PID pgid PGID"
//   bytes N            N bytes of output in lines of 100, as fast as it can
// On Windows (where it is built as 7z.exe's stand-in) the scripts that ask what only POSIX has
// (slow, fds, group) are missing, and one that is killed ends as a job ended from outside does.
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <dirent.h>
#include <sys/types.h>
#include <unistd.h>
#endif

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <string_view>

namespace {

void put(std::string_view s) {
  while (!s.empty()) {
    const auto w = ::write(1, s.data(), static_cast<unsigned>(s.size()));
    if (w <= 0) std::exit(3);
    s.remove_prefix(static_cast<size_t>(w));
  }
}

void putErr(std::string_view s) {
  if (::write(2, s.data(), static_cast<unsigned>(s.size())) < 0) std::exit(3);
}

// The program's own command line, its arguments apart by spaces.
std::string ownCommandLine() {
#ifdef _WIN32
  return ::GetCommandLineA();
#else
  std::ifstream cmd("/proc/self/cmdline", std::ios::binary);
  std::string line((std::istreambuf_iterator<char>(cmd)), std::istreambuf_iterator<char>());
  for (char& c : line)
    if (c == '\0') c = ' ';
  return line;
#endif
}

// Ends at once as a kill does: SIGKILL, or the status of a job ended from outside.
[[noreturn]] void killSelf() {
#ifdef _WIN32
  ::TerminateProcess(::GetCurrentProcess(), 0xC000013A);
#else
  ::raise(SIGKILL);
#endif
  std::abort();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    putErr("fake engine: no script\n");
    return 9;
  }
  std::string_view script = argv[1];
#ifdef _WIN32
  // Bytes as they are: no line ends made CR LF on the way.
  for (int fd : {0, 1, 2}) ::_setmode(fd, _O_BINARY);
#endif

  if (script == "exit" && argc > 2) {
    put("out line\n");
    putErr("err line\n");
    return std::atoi(argv[2]);
  }
  if (script == "args") {
    for (int i = 2; i < argc; ++i) put("[" + std::string(argv[i]) + "]\n");
    return 0;
  }
  if (script == "tz") {
    const char* tz = std::getenv("TZ");
    put(tz ? "[" + std::string(tz) + "]\n" : std::string("(none)\n"));
    return 0;
  }
  if (script == "crlf") {
    put("Scanning\r\n  5% a.txt\r\n 10% b.txt\r\nEverything is Ok\r\n");
    return 0;
  }
  if (script == "long-line") {
    put(std::string(2 * 1024 * 1024, 'x') + "\n");
    put(" 50% after.bin\n 60% later.bin\n");
    return 0;
  }
  if (script == "cr-progress") {
    put("  5% one.bin\r 20% two.bin\r 35%\r\n");
    return 0;
  }
  if (script == "bs-progress") {
    // 7-Zip prints the percentage, then as many backspaces as it wrote, then the next one.
    put("  5%\b\b\b\b    \b\b\b\b 47% 3 + dir/file.bin");
    put(std::string(20, '\b'));
    put(" 99%\b\b\b\b");
    return 0;
  }
  if (script == "drawn-then-killed") {
    // Killed while a percentage is drawn: nothing erased it, nothing else was said.
    putErr("  0%");
    killSelf();
  }
  if (script == "drawn-then-error") {
    putErr("  0%\b\b\b\b    \b\b\b\b 12%\nERROR: a.txt : Permission denied\n");
    return 2;
  }
  if (script == "stdin") {
    std::string in((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
    put("stdin:" + in + "|end\n");
    put("cmdline:" + ownCommandLine() + "\n");
    return 0;
  }
  if (script == "stdin-ignore") {
    return 0;
  }
#ifndef _WIN32
  if (script == "slow") {
    pid_t grandchild = ::fork();
    if (grandchild == 0) {
      ::sleep(60);
      ::_exit(0);
    }
    put("pids " + std::to_string(::getpid()) + " " + std::to_string(grandchild) + "\n");
    for (int i = 0; i < 3000; ++i) {
      put(" " + std::to_string(i % 100) + "% slow.bin\n");
      ::usleep(20000);
    }
    return 0;
  }
  if (script == "fds") {
    DIR* d = ::opendir("/proc/self/fd");
    if (!d) return 4;
    int own = ::dirfd(d);
    while (dirent* e = ::readdir(d)) {
      if (e->d_name[0] == '.') continue;
      if (std::atoi(e->d_name) == own) continue;
      put(std::string(e->d_name) + "\n");
    }
    ::closedir(d);
    return 0;
  }
  if (script == "group") {
    put("pid " + std::to_string(::getpid()) + " pgid " + std::to_string(::getpgid(0)) + "\n");
    return 0;
  }
#endif
  // "bytes N [code]": N bytes of text lines, then exit with code; "zeros N [code]": N zero
  // bytes (a tar's padding).
  if ((script == "bytes" || script == "zeros") && argc > 2) {
    unsigned long long total = std::strtoull(argv[2], nullptr, 10);
    std::string block;
    if (script == "zeros") {
      block.assign(1024 * 1024, '\0');
    } else {
      std::string line(99, 'a');
      line.push_back('\n');
      while (block.size() < 1024 * 1024) block += line;
    }
    while (total > 0) {
      size_t n = total < block.size() ? static_cast<size_t>(total) : block.size();
      put(std::string_view(block.data(), n));
      total -= n;
    }
    return argc > 3 ? std::atoi(argv[3]) : 0;
  }
  putErr("fake engine: unknown script\n");
  return 9;
}
