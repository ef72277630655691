#pragma once
// Platform facts and the process runner behind the engine driver. The runner is written once
// (process.cpp) over each platform's system calls (process_platform.h); everything above this
// header is portable.
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "engine/run/memory.h"
#include "tasks/pause.h"

namespace tdr {

// The archiver's file name on this platform.
const char* engineFileName();

// The full path of the running program, or empty text when it can't be obtained.
std::string ownExecutablePath();

// The directories of the executable search path, in order (empty entries left out). Only where
// the archiver is installed system-wide; empty on platforms that don't search there.
std::vector<std::string> searchPathDirs();

// One child run: the program, its arguments (each passed as one argument, no shell) and what
// its standard input carries. Without input, standard input is the null device; with input, a
// pipe that gets these bytes and is then closed (a reader that never reads them is no error).
struct ChildSpec {
  std::string program;
  std::vector<std::string> args;
  std::optional<std::string> input;
};

// How a process ended, as the system tells it.
struct ProcessEnd {
  enum class Kind {
    exited,      // code is its exit code
    signalled,   // code is the signal that ended it (POSIX)
    killed,      // its job was ended from outside (Windows)
    waitFailed,  // nothing is known: waitError names the call that failed and why
    abnormal,    // none of those
  };
  Kind kind = Kind::exited;
  uint32_t code = 0;
  std::string waitError;
  bool ok() const { return kind == Kind::exited && code == 0; }
  // Killed by a broken pipe (SIGPIPE, 13 on every POSIX system this runs on): its reader went.
  bool lostItsReader() const { return kind == Kind::signalled && code == 13; }
};

// How a child run ended: the facts, in words only where the system gave them (run_texts.h
// makes the texts).
struct ChildEnd {
  enum class Kind {
    notRun,     // nothing was started and nothing failed (the second of a pair whose first
                // couldn't start)
    ended,      // it ran: how says how it ended
    cancelled,  // the token had fired before anything started
    noPipe,     // its pipes couldn't be made: why names the call and the system's words
    noStart,    // program couldn't be started: why is the system's words
  };
  Kind kind = Kind::notRun;
  ProcessEnd how;
  std::string program;
  std::string why;
  bool started() const { return kind == Kind::ended; }
  // Ran and exited with code 0, or had nothing to do.
  bool ok() const { return kind == Kind::notRun || (kind == Kind::ended && how.ok()); }
};

// Receives standard output in order, as it arrives. The sinks of one run are called one at a
// time (standard output on the calling thread, standard error on threads of the run's own).
using OutputSink = std::function<void(std::string_view chunk)>;

// Platform side of the group signals: a forced kill of the whole group (which also continues a
// stopped one, so nothing stays stopped), and any other signal.
void killGroup(int64_t groupId);
void signalGroup(int64_t groupId, int signal);

// The process groups of the children one job runs (each child leads a group of its own). This
// is the one place from which every process of a job is reached at once: cancel kills them all,
// and any other signal for the whole job goes through signalAll. A group is signalled only
// until its leader has been reaped, since only then can its id not yet belong to another.
class ProcessGroups {
 public:
  // Kills every live group, and every group added later at once (a cancel that came while a
  // child was being started still reaches it).
  void killAll();
  // Sends the signal to every live group; false when the job has been killed.
  bool signalAll(int signal);
  // Stops or continues one group while its leader is unreaped and the job not killed (pause
  // and resume of one child).
  void pauseOne(size_t slot, bool stop);
  // The runner's side: a started child's group, then its reaping.
  size_t add(int64_t groupId);
  void reaped(size_t slot);
  // Group ids of the children not yet reaped.
  std::vector<int64_t> live() const;

 private:
  struct Group {
    int64_t id;
    bool reaped;
  };
  mutable std::mutex mu;  // guards groups and killed; orders a signal against the reaping
  std::vector<Group> groups;
  bool killed = false;
};

// Runs the child to its end: standard output goes to onOut chunk by chunk, standard error is
// appended to err, both read at the same time. When the token fires, the child and everything
// it started in its process group are killed at once (through groups when given, which then
// reaches the other children of the same job too). Returns after the child has been reaped and
// both streams are read to their ends; onOut is never called after that. A wait that fails is
// a failed run, never an exit code. With a pause control, the child's process group is
// registered there from its start until it is reaped.
ChildEnd runChild(std::stop_token token, const ChildSpec& command, const OutputSink& onOut,
                  std::string& err, ProcessGroups* groups = nullptr, PauseControl* pause = nullptr);

// How the two children of a pair ended.
struct PairEnd {
  ChildEnd first;
  ChildEnd second;
  // The first's output that the second didn't read (it ended first), in bytes, and whether any
  // of those bytes is not zero.
  uint64_t unread = 0;
  bool unreadData = false;
};

// Receives a chunk of one child's standard error (0: the first of a pair, 1: the second).
using ErrorSink = std::function<void(size_t child, std::string_view chunk)>;

// Runs two children joined by a pipe, no shell in between: the first's standard output is the
// second's standard input. The first's own standard input is as its ChildSpec says (the second's
// input is ignored). The second's standard output goes to onOut; each one's standard error is
// appended to its text and handed to onErr, all streams read at the same time. The first's
// output passes through this side: when the second ends before reading all of it, the rest is
// still read (and counted in unread), so the first always runs to its own end. Each child
// leads a process group of its own, registered with groups and pause like runChild's; the
// token kills both. Returns after both have been reaped and every stream is read to its end.
// When the second can't start, the first is killed.
PairEnd runChildPair(std::stop_token token, const ChildSpec& first, const ChildSpec& second,
                     const OutputSink& onOut, const ErrorSink& onErr, std::string& firstErr,
                     std::string& secondErr, ProcessGroups* groups = nullptr,
                     PauseControl* pause = nullptr);

// Appends a chunk but keeps only the last `keep` bytes (at most twice that while it grows), for
// output that only matters at its end.
void appendTail(std::string& text, std::string_view chunk, size_t keep);

}  // namespace tdr
