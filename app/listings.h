#pragma once
// The listings the page is waiting for, so that it can abandon them: a tarball's listing reads
// the whole compressed stream and can take long. Each page runs only a few of these heavy reads
// at once; more wait in line, so one page can't start the archiver without bound.
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>

namespace tdr {

class PageListings {
 public:
  // How many heavy reads one page runs at once.
  static constexpr int kPerPage = 4;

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

  // `gone` fires when the caller no longer waits for this listing; `page` names the page that
  // asked ("" for callers that don't say). Waits while that page already runs kPerPage; a wait
  // that ends because the page went or abandoned its listings gives a ticket already stopped.
  Ticket begin(std::stop_token gone = {}, const std::string& page = {}) {
    std::stop_source source;
    uint64_t id;
    {
      // Made before the lock is taken: it runs at once when `gone` has already fired.
      std::stop_callback wake(gone, [this] {
        std::lock_guard inner(mu);
        freed.notify_all();
      });
      std::unique_lock lock(mu);
      const uint64_t epoch = abandoned;
      freed.wait(lock, [&] {
        return pages[page] < kPerPage || gone.stop_requested() || abandoned != epoch;
      });
      id = next++;
      source = running[id].source;
      running[id].page = page;
      ++pages[page];
      if (gone.stop_requested() || abandoned != epoch) source.request_stop();
    }
    return Ticket(*this, id, std::move(source), std::move(gone));
  }

  // Stops every listing running now, and those waiting for their turn; how many were running.
  size_t abandonAll() {
    std::lock_guard lock(mu);
    for (auto& [id, r] : running) r.source.request_stop();
    ++abandoned;
    freed.notify_all();
    return running.size();
  }

 private:
  void end(uint64_t id) {
    std::lock_guard lock(mu);
    auto it = running.find(id);
    if (it == running.end()) return;
    if (auto p = pages.find(it->second.page); p != pages.end() && --p->second == 0) pages.erase(p);
    running.erase(it);
    freed.notify_all();
  }

  struct Running {
    std::stop_source source;
    std::string page;
  };
  std::mutex mu;  // guards running, pages, next and abandoned
  std::condition_variable freed;
  std::map<uint64_t, Running> running;
  std::map<std::string, int> pages;  // listings running per page
  uint64_t next = 0;
  uint64_t abandoned = 0;  // counts abandonAll calls, so that waiters see one happen
};

}  // namespace tdr
