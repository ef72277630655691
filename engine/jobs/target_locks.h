#pragma once
// One destination, one extraction at a time: a job takes its destination folder before it
// writes anything there and lets it go when it ends. A second job whose folder is the same, or
// lies inside the other's, or holds it, waits until the first has let go, so that it never
// takes the first job's half-written files for the user's, nor writes over them.
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace tdr {

class TargetLocks {
 public:
  // A destination taken; let go when destroyed.
  class Hold {
   public:
    Hold() = default;
    Hold(Hold&& other) noexcept : owner_(other.owner_), id_(other.id_) { other.owner_ = nullptr; }
    Hold& operator=(Hold&& other) noexcept;
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;
    ~Hold() { release(); }
    void release();

   private:
    friend class TargetLocks;
    Hold(TargetLocks* owner, uint64_t id) : owner_(owner), id_(id) {}
    TargetLocks* owner_ = nullptr;
    uint64_t id_ = 0;
  };

  // Takes dest once no other hold overlaps it. When it has to wait, waiting is called once,
  // before the wait (on the caller's thread, with no lock held). None when token fires first.
  std::optional<Hold> take(const std::filesystem::path& dest, std::stop_token token,
                           const std::function<void()>& waiting = {});

  // The folder as it is compared: absolute, links of its existing part resolved, "." and ".."
  // gone, cut into its parts; each part that exists stands as the folder's identity (so that
  // another spelling of it, in letter case or a short name, is the same part), each that
  // doesn't yet as its name in ASCII lower case. Read anew at each comparison: a folder made
  // meanwhile is then compared by its identity too.
  static std::vector<std::string> keyOf(const std::filesystem::path& dest);
  // Two keys overlap when one is the other or lies inside it, part by part.
  static bool overlap(const std::vector<std::string>& a, const std::vector<std::string>& b);

 private:
  struct Taken {
    uint64_t id;
    std::filesystem::path dest;
  };
  bool freeLocked(const std::filesystem::path& dest) const;
  void let(uint64_t id);

  std::mutex mu;  // guards held and next
  std::condition_variable_any changed;
  std::vector<Taken> held;
  uint64_t next = 0;
};

// The destinations of this program's extractions.
TargetLocks& extractionTargets();

}  // namespace tdr
