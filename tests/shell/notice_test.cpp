// Which job ends the window tells of while a person is looking elsewhere.
#include "shell/notice.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace tdr {
namespace {

// Records the notices instead of showing them: no notification service runs under Xvfb.
class RecordingSink : public NoticeSink {
 public:
  void show(const std::string& title, const std::string& body) override {
    shown.emplace_back(title, body);
  }
  // Title and body of each notice, in the order they were shown.
  std::vector<std::pair<std::string, std::string>> shown;
};

// Result and error are both filled whatever the status, so the body of a notice reveals which of
// the two was picked.
ojson snap(std::string id, std::string status, std::string started, std::string finished) {
  ojson o = ojson::object();
  o["id"] = std::move(id);
  o["title"] = "压缩: big.7z";
  o["status"] = std::move(status);
  o["result"] = "压缩完成: /o/big.7z";
  o["error"] = "磁盘已满";
  o["started_at"] = std::move(started);
  o["finished_at"] = std::move(finished);
  return o;
}

TEST(RunSeconds, FromTheSnapshotTimes) {
  EXPECT_EQ(runSeconds("2026-01-31 08:05:09", "2026-01-31 08:05:19"), 10);
  // Five seconds to midnight plus four after it, across the end of a month.
  EXPECT_EQ(runSeconds("2026-01-31 23:59:55", "2026-02-01 00:00:04"), 9);
  // -1 stands for a time that can't be read: an empty one, an hour with one digit, or slashes in
  // the date.
  EXPECT_EQ(runSeconds("2026-01-31 08:05:09", ""), -1);
  EXPECT_EQ(runSeconds("2026-01-31 8:05:09", "2026-01-31 08:05:19"), -1);
  EXPECT_EQ(runSeconds("2026/01/31 08:05:09", "2026-01-31 08:05:19"), -1);
}

// The test keeps its own share of the sink, so it can look at the notices after handing it over.
TEST(DoneNotices, LongJobsThatEndUnseenOncePerTask) {
  auto sink = std::make_shared<RecordingSink>();
  DoneNotices notices(sink);
  const std::string t0 = "2026-01-31 08:00:00";
  struct Case {
    const char* name;
    std::string event;
    ojson value;
    bool focused;
    bool told;
  };
  // The rows run in order against one DoneNotices, which remembers the tasks it has told of. The
  // second row is silent only because the first came before it, so keep them in this order. The 10
  // s and 9 s rows mark the limit: ten seconds is long enough, nine isn't.
  const std::vector<Case> table = {
      {"done after 10 s, window elsewhere", "task:update",
       snap("task-1", "done", t0, "2026-01-31 08:00:10"), false, true},
      {"the same end sent again", "task:update", snap("task-1", "done", t0, "2026-01-31 08:00:10"),
       false, false},
      {"failed after a minute", "task:update", snap("task-2", "failed", t0, "2026-01-31 08:01:00"),
       false, true},
      {"the window has the focus", "task:update", snap("task-3", "done", t0, "2026-01-31 08:05:00"),
       true, false},
      {"9 s is too short", "task:update", snap("task-4", "done", t0, "2026-01-31 08:00:09"), false,
       false},
      {"still running", "task:update", snap("task-5", "running", t0, ""), false, false},
      {"the cancel's own event", "task:update",
       snap("task-6", "canceled", t0, "2026-01-31 08:00:30"), false, false},
      {"unreadable times", "task:update", snap("task-7", "done", "soon", "later"), false, false},
      {"another event", "other", snap("task-8", "done", t0, "2026-01-31 08:00:30"), false, false},
      {"not an object", "task:update", ojson::array(), false, false},
  };
  for (const auto& c : table) {
    SCOPED_TRACE(c.name);
    // Notices pile up over the rows, so each row is judged by the growth since its own start.
    const size_t before = sink->shown.size();
    notices.onEvent(c.event, c.value, c.focused);
    EXPECT_EQ(sink->shown.size(), before + (c.told ? 1 : 0));
  }
  // Only task-1 and task-2 were told of. The finished job shows its result as the body, the failed
  // one its error.
  ASSERT_EQ(sink->shown.size(), 2u);
  EXPECT_EQ(sink->shown[0],
            (std::pair<std::string, std::string>{"压缩: big.7z", "压缩完成: /o/big.7z"}));
  EXPECT_EQ(sink->shown[1], (std::pair<std::string, std::string>{"压缩: big.7z", "磁盘已满"}));

  // A job whose end came while the window had the focus is told of when sent again unseen.
  notices.onEvent("task:update", snap("task-3", "done", t0, "2026-01-31 08:05:00"), false);
  // The focused row for task-3 didn't mark it as told, so this repeat adds the third notice.
  EXPECT_EQ(sink->shown.size(), 3u);
}

TEST(DoneNotices, NoSinkNoNotice) {
  // The job ran 20 s and ended without focus, so with a sink it would be shown; the event
  // therefore gets as far as the missing sink.
  DoneNotices notices(nullptr);
  notices.onEvent("task:update",
                  snap("task-1", "done", "2026-01-31 08:00:00", "2026-01-31 08:00:20"),
                  false);  // must not crash
}

}  // namespace
}  // namespace tdr
