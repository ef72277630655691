// The process runner, the same on every platform: the run of one child and of a pair, over the
// system calls of process_platform.h. Every stream is read (and every input written) on a
// thread of its own with waiting calls, which every platform has for its pipes; the caller's
// sinks are called one at a time under one lock, whichever thread read the chunk.
#include "engine/run/process.h"

#include <algorithm>
#include <array>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "engine/run/memory.h"
#include "engine/run/process_platform.h"

namespace tdr {

using proc::Stream;

void appendTail(std::string& text, std::string_view chunk, size_t keep) {
  if (chunk.size() >= keep) {
    text.assign(chunk.substr(chunk.size() - keep));
    return;
  }
  text.append(chunk);
  // Trimming waits until the text passes twice keep, so small appends don't each shift the whole
  // text: with keep 100, a length of 201 is cut to 100.
  if (text.size() > 2 * keep) text.erase(0, text.size() - keep);
}

void ProcessGroups::killAll() {
  std::scoped_lock lock(mu);
  // Set under the lock that add() takes: a group is either already listed and killed below, or
  // add() sees the flag and kills it.
  killed = true;
  for (const auto& g : groups)
    if (!g.reaped) killGroup(g.id);
}

bool ProcessGroups::signalAll(int signal) {
  std::scoped_lock lock(mu);
  if (killed) return false;
  for (const auto& g : groups)
    if (!g.reaped) signalGroup(g.id, signal);
  return true;
}

void ProcessGroups::pauseOne(size_t slot, bool stop) {
  std::scoped_lock lock(mu);
  if (killed || slot >= groups.size() || groups[slot].reaped) return;
  if (stop)
    proc::suspendGroup(groups[slot].id);
  else
    proc::resumeGroup(groups[slot].id);
}

size_t ProcessGroups::add(int64_t groupId) {
  std::scoped_lock lock(mu);
  groups.push_back({groupId, false});
  if (killed) killGroup(groupId);
  return groups.size() - 1;
}

void ProcessGroups::reaped(size_t slot) {
  std::scoped_lock lock(mu);
  // The entry is marked, not erased, so the slots handed out by add() stay valid.
  groups[slot].reaped = true;
}

std::vector<int64_t> ProcessGroups::live() const {
  std::scoped_lock lock(mu);
  std::vector<int64_t> ids;
  for (const auto& g : groups)
    if (!g.reaped) ids.push_back(g.id);
  return ids;
}

namespace {

constexpr size_t kChunk = 65536;

// Reads a stream to its end on a thread of its own, handing each chunk to sink under lock.
std::jthread drainTo(const Stream& s, std::mutex& lock,
                     std::function<void(std::string_view)> sink) {
  return std::jthread([&s, &lock, sink = std::move(sink)] {
    std::array<char, kChunk> buf;
    while (size_t n = proc::readSome(s, buf.data(), buf.size())) {
      std::scoped_lock held(lock);
      sink(std::string_view(buf.data(), n));
    }
  });
}

// Writes the input, then closes the pipe; a child that stops reading just ends the writing.
std::jthread feed(Stream pipe, std::string_view data) {
  return std::jthread([p = std::move(pipe), data]() mutable {
    while (!data.empty()) {
      const auto n = proc::writeSome(p, data.substr(0, std::min<size_t>(data.size(), 1 << 20)));
      if (!n || *n == 0) break;
      data.remove_prefix(*n);
    }
    p.close();
  });
}

// Hands an input to the child's end of a pipe: a thread writes it (an empty one closes the pipe
// at once). Without input the child gets none.
std::jthread feedInput(const std::optional<std::string>& input, Stream& toChild) {
  if (!input || input->empty()) {
    toChild.close();
    return {};
  }
  return feed(std::move(toChild), *input);
}

// The children of one run from their start to their reaping: a cancel (the token) kills every
// group of the job, and each child's group joins the job's pause while it lives.
class Run {
 public:
  Run(std::stop_token token, ProcessGroups* groups, PauseControl* pause)
      : token_(std::move(token)), groups_(groups ? *groups : own_), pause_(pause) {}

  bool cancelled() const { return token_.stop_requested(); }

  // Starts a child and registers it (first its group, so that nothing started is ever out of
  // reach); the child's index, or none with end telling why.
  std::optional<size_t> start(const ChildSpec& command, const Stream* in, const Stream& out,
                              const Stream& err, ChildEnd& end) {
    auto child = proc::spawn(command, in, out, err);
    if (!child) {
      end.kind = ChildEnd::Kind::noStart;
      end.program = command.program;
      end.why = child.error();
      return std::nullopt;
    }
    end.kind = ChildEnd::Kind::ended;
    const size_t slot = groups_.add(child->group);
    // A token that fired while the child was being started kills it at once.
    if (!onStop_) onStop_.emplace(token_, Kill{&groups_});
    children_.emplace_back(*child, slot);
    children_.back().ticket.emplace(pause_,
                                    [this, slot](bool stop) { groups_.pauseOne(slot, stop); });
    return children_.size() - 1;
  }

  // Kills one child's group (nothing would read its output).
  void kill(size_t i) { killGroup(children_[i].child.group); }

  // Waits for the child's exit, then marks it reaped under the group lock and only then
  // collects it, so that a signal never reaches a group id that may belong to another.
  void reap(size_t i, ChildEnd& end) {
    Started& c = children_[i];
    std::string waitError;
    const bool exited = proc::waitExited(c.child, waitError);
    groups_.reaped(c.slot);
    c.ticket.reset();
    end.how =
        exited ? proc::collect(c.child) : ProcessEnd{ProcessEnd::Kind::waitFailed, 0, waitError};
  }

 private:
  struct Kill {
    ProcessGroups* groups;
    void operator()() { groups->killAll(); }
  };
  struct Started {
    Started(proc::Child c, size_t s) : child(c), slot(s) {}
    proc::Child child;
    size_t slot;
    std::optional<PauseTicket> ticket;
  };
  std::stop_token token_;
  ProcessGroups own_;
  ProcessGroups& groups_;
  PauseControl* pause_;
  std::deque<Started> children_;  // a deque: a ticket can't move, so its element stays put
  std::optional<std::stop_callback<Kill>> onStop_;
};

// The pipes of a run; false, with end telling why, when one can't be made.
template <size_t N>
bool makePipes(std::array<proc::Pipe, N>& pipes, const std::array<bool, N>& childReads,
               ChildEnd& end) {
  for (size_t i = 0; i < N; ++i) {
    auto made = proc::makePipe(childReads[i]);
    if (!made) {
      end.kind = ChildEnd::Kind::noPipe;
      end.why = made.error();
      return false;
    }
    pipes[i] = std::move(*made);
  }
  return true;
}

// Reads the child's output on this thread, to its end.
void readOutput(const Stream& out, std::mutex& lock, const OutputSink& onOut) {
  std::array<char, kChunk> buf;
  while (size_t n = proc::readSome(out, buf.data(), buf.size())) {
    std::scoped_lock held(lock);
    onOut(std::string_view(buf.data(), n));
  }
}

}  // namespace

ChildEnd runChild(std::stop_token token, const ChildSpec& command, const OutputSink& onOut,
                  std::string& err, ProcessGroups* groups, PauseControl* pause) {
  ChildEnd end;
  Run run(std::move(token), groups, pause);
  if (run.cancelled()) {
    end.kind = ChildEnd::Kind::cancelled;
    return end;
  }
  enum { kOut, kErr, kIn };
  std::array<proc::Pipe, 3> p;
  if (!makePipes(p, {false, false, true}, end)) return end;
  const bool withInput = command.input.has_value();
  const auto child =
      run.start(command, withInput ? &p[kIn].read : nullptr, p[kOut].write, p[kErr].write, end);
  if (!child) return end;
  p[kOut].write.close();
  p[kErr].write.close();
  p[kIn].read.close();
  {
    std::mutex lock;  // the sinks are called one at a time
    std::jthread writer = feedInput(command.input, p[kIn].write);
    std::jthread errReader =
        drainTo(p[kErr].read, lock, [&err](std::string_view c) { appendOutput(err, c); });
    readOutput(p[kOut].read, lock, onOut);
  }
  run.reap(*child, end);
  return end;
}

namespace {

// What of the first's output the second of a pair never read: counted, and whether any of it
// is not zero (a tar's end is followed by zero padding only).
struct Unread {
  std::mutex mu;
  uint64_t bytes = 0;
  bool data = false;
  void add(std::string_view chunk) {
    std::scoped_lock lock(mu);
    bytes += chunk.size();
    if (!data) data = std::any_of(chunk.begin(), chunk.end(), [](char c) { return c != 0; });
  }
};

// The first's output comes to this side and goes on to the second: the first is read only as
// fast as the second takes its bytes, and once its output ends the second sees the end of its
// input. Without a second (it couldn't start) all of it is unread.
std::jthread relay(const Stream& fromFirst, Stream& toSecond, Unread& unread) {
  return std::jthread([&fromFirst, &toSecond, &unread] {
    std::array<char, kChunk> buf;
    while (size_t n = proc::readSome(fromFirst, buf.data(), buf.size())) {
      std::string_view chunk(buf.data(), n);
      while (!chunk.empty() && toSecond.open()) {
        const auto w = proc::writeSome(toSecond, chunk);
        if (!w || *w == 0) break;
        chunk.remove_prefix(*w);
      }
      if (!chunk.empty()) unread.add(chunk);
    }
    toSecond.close();
  });
}

// The second has ended (both its streams closed): whatever is in its pipe, and whatever the
// first still writes, stays unread. The pipe ends once the relay has passed on the first's last
// byte.
void readBack(const Stream& secondIn, Unread& unread) {
  if (!secondIn.open()) return;
  std::array<char, kChunk> buf;
  while (size_t n = proc::readSome(secondIn, buf.data(), buf.size()))
    unread.add(std::string_view(buf.data(), n));
}

}  // namespace

PairEnd runChildPair(std::stop_token token, const ChildSpec& first, const ChildSpec& second,
                     const OutputSink& onOut, const ErrorSink& onErr, std::string& firstErr,
                     std::string& secondErr, ProcessGroups* groups, PauseControl* pause) {
  PairEnd end;
  Run run(std::move(token), groups, pause);
  if (run.cancelled()) {
    end.first.kind = end.second.kind = ChildEnd::Kind::cancelled;
    return end;
  }
  // The first's output passes through this side (fromFirst, then toSecond): when the second
  // stops reading, the rest is still read here to its end, so the first finishes (and checks)
  // its whole stream instead of dying of a broken pipe, and what the second left unread is
  // known. This side keeps the second's read end too, so the bytes still in that pipe when the
  // second exits are read back and counted.
  enum { kFromFirst, kToSecond, kOut, kErr0, kErr1, kIn };
  std::array<proc::Pipe, 6> p;
  if (!makePipes(p, {false, true, false, false, false, true}, end.first)) return end;
  const bool withInput = first.input.has_value();
  const auto c0 = run.start(first, withInput ? &p[kIn].read : nullptr, p[kFromFirst].write,
                            p[kErr0].write, end.first);
  if (!c0) return end;
  p[kFromFirst].write.close();
  p[kErr0].write.close();
  p[kIn].read.close();
  const auto c1 = run.start(second, &p[kToSecond].read, p[kOut].write, p[kErr1].write, end.second);
  if (!c1) {
    // Nothing reads the first one's output: it goes.
    run.kill(*c0);
    p[kToSecond].write.close();
    p[kToSecond].read.close();
  }
  p[kOut].write.close();
  p[kErr1].write.close();

  Unread unread;
  {
    std::mutex lock;  // the sinks are called one at a time
    auto errSink = [&](size_t which) {
      return [&, which](std::string_view c) {
        appendOutput(which == 0 ? firstErr : secondErr, c);
        if (onErr) onErr(which, c);
      };
    };
    std::jthread writer = feedInput(first.input, p[kIn].write);
    std::jthread r0 = drainTo(p[kErr0].read, lock, errSink(0));
    std::jthread passOn = relay(p[kFromFirst].read, p[kToSecond].write, unread);
    {
      std::jthread r1 = drainTo(p[kErr1].read, lock, errSink(1));
      readOutput(p[kOut].read, lock, onOut);
    }
    readBack(p[kToSecond].read, unread);
  }
  end.unread = unread.bytes;
  end.unreadData = unread.data;
  run.reap(*c0, end.first);
  if (c1) run.reap(*c1, end.second);
  return end;
}

}  // namespace tdr
