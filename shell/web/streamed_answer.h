#pragma once
// A streamed answer's chunks, handed from the call's thread to the server's. Bounded: a client
// that reads slowly holds the call back (and with it the archiver, whose pipe fills) instead
// of filling this process's memory.
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>

namespace tdr::web {

class StreamedAnswer {
 public:
  static constexpr std::size_t kCap = 4u << 20;

  // The call's thread: waits for room, then queues one chunk; false once the client is gone.
  bool push(std::string_view data, bool last = false);
  // The response's head, before any chunk.
  void head(std::string_view text);
  // The server's thread: what is queued, and whether it is the end.
  std::pair<std::string, bool> take();
  void written(std::size_t n);
  // The client went away: the call stops and nothing more is queued.
  void abandon();
  std::stop_token token() const { return stop_.get_token(); }

 private:
  std::mutex mu_;  // guards everything below
  std::condition_variable cv_;
  std::string queued_;
  std::size_t held_ = 0;  // bytes queued or being written
  bool gone_ = false;
  bool done_ = false;
  std::stop_source stop_;
};

}  // namespace tdr::web
