#pragma once
// The listings the page is waiting for, so that it can abandon them: a tarball's listing reads
// the whole compressed stream and can take long.
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <stop_token>

namespace tdr {

class PageListings {
 public:
  // Held while one listing runs; its token fires when the page abandons the listings.
  class Ticket {
   public:
    Ticket(PageListings& owner, uint64_t id, std::stop_source source, std::stop_token gone)
        : owner(owner), id(id), token_(source.get_token()) {
      // The page that asked went away: the listing stops as if abandoned. The source is held
      // by value (it shares its state), so the callback never reaches into the table.
      if (gone.stop_possible())
        onGone_.emplace(std::move(gone), [source]() mutable { source.request_stop(); });
    }
    ~Ticket() {
      onGone_.reset();
      owner.end(id);
    }
    Ticket(const Ticket&) = delete;
    Ticket& operator=(const Ticket&) = delete;
    std::stop_token token() const { return token_; }

   private:
    PageListings& owner;
    uint64_t id;
    std::stop_token token_;
    std::optional<std::stop_callback<std::function<void()>>> onGone_;
  };

  // `gone` fires when the caller no longer waits for this listing.
  Ticket begin(std::stop_token gone = {}) {
    std::stop_source source;
    uint64_t id;
    {
      std::lock_guard lock(mu);
      id = next++;
      source = running[id];
    }
    return Ticket(*this, id, std::move(source), std::move(gone));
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
