#pragma once
// The listings the page is waiting for, so that it can abandon them: a tarball's listing reads
// the whole compressed stream and can take long.
#include <cstdint>
#include <map>
#include <mutex>
#include <stop_token>

namespace tdr {

class PageListings {
 public:
  // Held while one listing runs; its token fires when the page abandons the listings.
  class Ticket {
   public:
    Ticket(PageListings& owner, uint64_t id, std::stop_token token)
        : owner(owner), id(id), token_(std::move(token)) {}
    ~Ticket() { owner.end(id); }
    Ticket(const Ticket&) = delete;
    Ticket& operator=(const Ticket&) = delete;
    std::stop_token token() const { return token_; }

   private:
    PageListings& owner;
    uint64_t id;
    std::stop_token token_;
  };

  Ticket begin() {
    std::lock_guard lock(mu);
    const uint64_t id = next++;
    std::stop_source& source = running[id];
    return Ticket(*this, id, source.get_token());
  }

  // Stops every listing running now; how many there were.
  size_t abandonAll() {
    std::lock_guard lock(mu);
    for (auto& [id, source] : running) source.request_stop();
    return running.size();
  }

 private:
  void end(uint64_t id) {
    std::lock_guard lock(mu);
    running.erase(id);
  }

  std::mutex mu;  // guards running and next
  std::map<uint64_t, std::stop_source> running;
  uint64_t next = 0;
};

}  // namespace tdr
