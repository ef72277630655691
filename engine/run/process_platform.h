#pragma once
// What the process runner (process.cpp) asks of each platform: pipes, starting a child in a
// group of its own, blocking reads and writes, waiting, and the group signals. Only system
// calls sit behind this header (process_posix.cpp, process_win.cpp); what a run does with
// them is written once, in process.cpp.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "engine/run/process.h"

namespace tdr::proc {

// One end of a pipe held by this side (a descriptor, or a HANDLE), closed when it goes. -1 is
// none on both platforms.
class Stream {
 public:
  Stream() = default;
  explicit Stream(intptr_t native) : native_(native) {}
  ~Stream() { close(); }
  Stream(Stream&& o) noexcept : native_(o.native_) { o.native_ = -1; }
  Stream& operator=(Stream&& o) noexcept {
    if (this != &o) {
      close();
      native_ = o.native_;
      o.native_ = -1;
    }
    return *this;
  }
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;

  intptr_t native() const { return native_; }
  bool open() const { return native_ != -1; }
  void close();

 private:
  intptr_t native_ = -1;
};

struct Pipe {
  Stream read, write;
};

// A pipe whose end the child gets (the read end when childReads, else the write end) can be
// handed to a child; the other end stays this side's alone. The error names the call.
std::expected<Pipe, std::string> makePipe(bool childReads);

// Reads what is there, waiting for it: the byte count, 0 at the end of the stream (or when it
// fails).
size_t readSome(const Stream& s, char* buf, size_t size);

// Writes some of data, waiting until it can: the byte count, or nothing when the reader is
// gone or the write fails (never a signal that ends the program).
std::optional<size_t> writeSome(const Stream& s, std::string_view data);

// A started child, until it is collected: its process (a pid, or a process handle) and the
// group that holds it and what it starts (a process group id, or a job object).
struct Child {
  intptr_t process = -1;
  int64_t group = 0;
};

// Starts the program in a group of its own with these standard streams (no input: an empty
// one), hidden, with no other handle or descriptor of this program. The error is the system's
// text.
std::expected<Child, std::string> spawn(const ChildSpec& command, const Stream* in,
                                        const Stream& out, const Stream& err);

// Waits until the child has exited without collecting it, so its group can still be signalled
// safely. False when the wait fails; then waitError names the call.
bool waitExited(const Child& child, std::string& waitError);

// Collects an exited child (its group may not be signalled from here on) and tells how it
// ended.
ProcessEnd collect(Child& child);

// Stops and continues every process of a group (pause and resume).
void suspendGroup(int64_t group);
void resumeGroup(int64_t group);

}  // namespace tdr::proc
