// The portable part of the process runner.
#include "engine/run/process.h"

#include <charconv>

namespace tdr {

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

void ProcessGroups::signalOne(size_t slot, int signal) {
  std::scoped_lock lock(mu);
  if (!killed && slot < groups.size() && !groups[slot].reaped) signalGroup(groups[slot].id, signal);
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

std::string exitStatusText(uint32_t code) {
  char digits[16];
  // 65535 gives "exit status 65535", 65536 gives "exit status 0x10000".
  const bool hex = code > 65535;
  auto [end, ec] = std::to_chars(digits, digits + sizeof digits, code, hex ? 16 : 10);
  (void)ec;  // a 32-bit number always fits
  return std::string(hex ? "exit status 0x" : "exit status ") + std::string(digits, end);
}

}  // namespace tdr
