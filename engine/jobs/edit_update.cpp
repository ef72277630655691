#include "engine/jobs/edit_update.h"

#include <algorithm>
#include <random>
#include <set>
#include <system_error>
#include <unordered_set>

#include "base/confined_path.h"
#include "base/utf8_path.h"
#include "engine/jobs/commands.h"
#include "engine/jobs/member_attrs.h"
#include "engine/run/plan.h"

namespace tdr {

namespace fs = std::filesystem;

namespace {

std::string joined(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& p : parts) out += (out.empty() ? "" : "/") + p;
  return out;
}

char folded(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Whether an entry has the name or lies under it, in any case of its letters: 7z.exe matches
// names so, and takes "A" for the folder "a".
bool named(const std::vector<ListedEntry>& entries, const std::string& name) {
  return std::any_of(entries.begin(), entries.end(), [&](const ListedEntry& e) {
    if (e.raw.size() < name.size() || (e.raw.size() > name.size() && e.raw[name.size()] != '/'))
      return false;
    for (size_t i = 0; i < name.size(); ++i)
      if (folded(e.raw[i]) != folded(name[i])) return false;
    return true;
  });
}

// A plain name that no entry of the archive has or lies under.
std::string unusedName(const std::vector<ListedEntry>& entries, const std::string& role) {
  std::random_device seed;
  std::mt19937_64 gen(seed());
  for (;;) {
    const std::string name = ".tandro-" + role + "-" + std::to_string(gen() % 1000000000);
    if (!named(entries, name)) return name;
  }
}

// Whether name is one of removed or lies below one.
bool removedWith(const std::unordered_set<std::string>& removed, const std::string& name) {
  if (removed.empty()) return false;
  if (removed.contains(name)) return true;
  for (size_t at = name.find('/'); at != std::string::npos; at = name.find('/', at + 1))
    if (removed.contains(name.substr(0, at))) return true;
  return false;
}

std::string unchangedCopyFailure(const fs::path& file, const std::error_code& ec) {
  std::error_code gone;
  if (!fs::exists(fs::symlink_status(file, gone))) return "修改过的文件已不存在: " + utf8Of(file);
  return "无法读取修改过的文件: " + ec.message();
}

}  // namespace

bool storedAsPath(std::string_view name) {
  auto parts = confinedParts(name);
  return parts && joined(*parts) == name;
}

std::expected<std::vector<std::string>, std::string> renameArguments(
    RunPlan& plan, const std::vector<std::string>& pairs) {
  if (std::all_of(pairs.begin(), pairs.end(), [](const auto& n) { return fitsListFile(n); }))
    return plan.nameArguments(pairs);
  std::vector<std::string> args = {"--"};
  args.insert(args.end(), pairs.begin(), pairs.end());
  return args;
}

std::expected<ExactPlan, std::string> planUpdate(const fs::path& file, const std::string& member,
                                                 const ojson& record,
                                                 const std::vector<ListedEntry>& entries,
                                                 const fs::path& stage, RunPlan& plan) {
  auto parts = confinedParts(member);
  if (!parts) return std::unexpected("不能更新到归档: " + parts.error());
  ExactPlan u;
  u.failure = "归档程序未能按原名称更新此项: " + member;
  // A plain name at the root goes in as itself: the archiver replaces the member of that name.
  // Below a folder it would also store the staged folders over the archive's own (their mode,
  // owner and time), or add them where the archive had none.
  const bool asItself = parts->size() == 1 && joined(*parts) == member;
  std::string newName, oldName;
  fs::path staged, top;
  if (asItself) {
    auto below = confinedPath(stage, member);
    if (!below) return std::unexpected("不能更新到归档: " + below.error());
    staged = *below;
    top = stage / pathFromUtf8(parts->front());
  } else {
    newName = unusedName(entries, "new");
    oldName = unusedName(entries, "old");
    staged = stage / newName;
    top = staged;
  }
  // Copied now, so that an editor still writing can't change it halfway.
  std::error_code ec;
  fs::create_directories(staged.parent_path(), ec);
  if (!ec) fs::copy_file(file, staged, ec);
  if (ec) return std::unexpected(unchangedCopyFailure(file, ec));
  fs::last_write_time(staged, fs::last_write_time(file, ec), ec);
  MemberAttributes attrs = memberAttributes(record);
  // A member without a mode of its own gets a file's usual one, not the private copy's.
  if (!attrs.mode) attrs.mode = 0644;
  std::vector<std::string> names = ownerSwitches(takeMemberAttributes(staged, attrs));
  names.insert(names.end(), {"--", utf8Of(top)});
  u.steps.push_back(addStep(names));
  if (asItself) return u;
  // The old member steps aside and the new one takes its name in one rename (both pairs are
  // matched against the names before it), then the old one goes.
  auto pairs = renameArguments(plan, {member, oldName, newName, member});
  if (!pairs) return std::unexpected(pairs.error());
  u.steps.push_back(renameStep(*pairs));
  u.steps.push_back(deleteStep({"--", oldName}));
  return u;
}

std::expected<ExactPlan, std::string> planAddBelow(const std::string& folder,
                                                   const std::vector<ListedEntry>& entries,
                                                   const fs::path& stage, RunPlan& plan,
                                                   const StageFill& fill) {
  ExactPlan p;
  p.failure = "归档程序未能按原名称添加到此文件夹: " + folder;
  const std::string own = unusedName(entries, "add");
  const fs::path into = stage / own;
  std::error_code ec;
  fs::create_directories(into, ec);
  if (ec) return std::unexpected("无法准备临时文件夹: " + ec.message());
  if (auto filled = fill(into); !filled) return std::unexpected(filled.error());
  // Each item at the top takes its name below the folder, and what is beneath it goes along;
  // the folder of the plan's own, empty then, goes last.
  std::vector<std::string> pairs;
  for (const auto& e : fs::directory_iterator(into)) {
    const std::string name = utf8Of(e.path().filename());
    const std::string target = folder + "/" + name;
    if (named(entries, target)) return std::unexpected("已存在同名的项: " + name);
    pairs.insert(pairs.end(), {own + "/" + name, target});
    p.added.push_back(target);
  }
  p.below = folder;
  p.steps.push_back(addStep({"--", utf8Of(into)}));
  auto args = renameArguments(plan, pairs);
  if (!args) return std::unexpected(args.error());
  p.steps.push_back(renameStep(*args));
  p.steps.push_back(deleteStep({"--", own}));
  return p;
}

std::expected<ExactPlan, std::string> planRemove(const std::vector<std::string>& names,
                                                 const std::vector<ListedEntry>& entries,
                                                 RunPlan& plan) {
  ExactPlan p;
  p.removed = names;
  p.failure = "归档程序未能按原名称删除所选的项";
  // Each under a name of its own below the plan's folder (two chosen names may end alike:
  // "./x", "/x"); the plain names go the same way, so that the delete names one folder only.
  const std::string aside = unusedName(entries, "del");
  std::vector<std::string> pairs;
  for (const auto& n : names)
    pairs.insert(pairs.end(), {n, aside + "/" + std::to_string(pairs.size() / 2)});
  auto args = renameArguments(plan, pairs);
  if (!args) return std::unexpected(args.error());
  p.steps.push_back(renameStep(*args));
  p.steps.push_back(deleteStep({"--", aside}));
  return p;
}

std::expected<void, std::string> checkExact(const ExactPlan& change,
                                            const std::vector<ListedEntry>& before,
                                            const std::vector<ListedEntry>& after) {
  const std::unordered_set<std::string> removed(change.removed.begin(), change.removed.end());
  std::multiset<std::string> left;
  for (const auto& e : after) left.insert(e.raw + (e.folder ? "/" : ""));
  for (const auto& e : before) {
    // A removed entry still there is left over below, where nothing may be.
    if (removedWith(removed, e.raw)) continue;
    auto it = left.find(e.raw + (e.folder ? "/" : ""));
    if (it == left.end()) return std::unexpected(change.failure);
    left.erase(it);
  }
  // What is new lies below the folder that takes it, and each item given is there.
  for (const auto& name : left)
    if (change.below.empty() || !name.starts_with(change.below + "/"))
      return std::unexpected(change.failure);
  for (const auto& name : change.added)
    if (!left.contains(name) && !left.contains(name + "/")) return std::unexpected(change.failure);
  return {};
}

}  // namespace tdr
