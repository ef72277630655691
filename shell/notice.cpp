/*
 * Turns finished-job events into desktop notices and measures how long a job ran. Each task:update
 * passes a chain of early returns, and what survives them is recorded in told_ and handed to the
 * sink. Times are parsed strictly, so malformed text counts as unreadable rather than as a guessed
 * time.
 */
#include "shell/notice.h"

#include <ctime>

namespace tdr {

namespace {

// "2026-01-31 08:05:09" as seconds of local time; -1 when the text has another shape.
int64_t localSeconds(std::string_view t) {
  // Each 'd' stands for a digit and other characters must match exactly; this check lets num read
  // fixed offsets without testing again.
  constexpr std::string_view shape = "dddd-dd-dd dd:dd:dd";
  if (t.size() != shape.size()) return -1;
  for (size_t i = 0; i < t.size(); ++i) {
    const bool digit = t[i] >= '0' && t[i] <= '9';
    if (shape[i] == 'd' ? !digit : t[i] != shape[i]) return -1;
  }
  auto num = [&](size_t at, size_t len) {
    int v = 0;
    for (size_t i = at; i < at + len; ++i) v = v * 10 + (t[i] - '0');
    return v;
  };
  std::tm tm{};
  tm.tm_year = num(0, 4) - 1900;
  tm.tm_mon = num(5, 2) - 1;
  tm.tm_mday = num(8, 2);
  tm.tm_hour = num(11, 2);
  tm.tm_min = num(14, 2);
  tm.tm_sec = num(17, 2);
  // A negative value makes mktime work out daylight saving itself for that date.
  tm.tm_isdst = -1;
  const std::time_t s = std::mktime(&tm);
  return s == static_cast<std::time_t>(-1) ? -1 : static_cast<int64_t>(s);
}

std::string textOf(const ojson& v, const char* key) {
  auto it = v.find(key);
  return it != v.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

int64_t runSeconds(std::string_view startedAt, std::string_view finishedAt) {
  const int64_t a = localSeconds(startedAt);
  const int64_t b = localSeconds(finishedAt);
  if (a < 0 || b < 0) return -1;
  return b - a;
}

void DoneNotices::onEvent(const std::string& name, const ojson& value, bool focused) {
  if (!sink_ || name != "task:update" || !value.is_object()) return;
  const std::string status = textOf(value, "status");
  if (status != "done" && status != "failed") return;
  const std::string id = textOf(value, "id");
  if (told_.contains(id)) return;
  if (focused) return;
  // An unreadable time yields -1, which is below kMinSeconds, so such a job gives no notice.
  if (runSeconds(textOf(value, "started_at"), textOf(value, "finished_at")) < kMinSeconds) return;
  told_.insert(id);
  const std::string body = status == "done" ? textOf(value, "result") : textOf(value, "error");
  sink_->show(textOf(value, "title"), body);
}

}  // namespace tdr
