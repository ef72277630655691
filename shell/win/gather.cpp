// What the gathering of verb starts decides: which starts belong together, and what they say.
#include "shell/win/gather.h"

namespace tdr::win {

std::string gatherKey(const LaunchFiles& files) {
  if (files.paths.empty()) return {};
  if (!files.action.empty())
    return files.format.empty() ? files.action : files.action + "-" + files.format;
  return files.compress ? "compress" : std::string();
}

std::string gatherMessage(const std::vector<std::string>& paths) {
  std::string out;
  for (const auto& p : paths) out.append(p).push_back('\n');
  return out;
}

std::vector<std::string> gatheredPaths(std::string_view message) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at < message.size()) {
    size_t end = message.find('\n', at);
    if (end == std::string_view::npos) end = message.size();
    if (end > at) out.emplace_back(message.substr(at, end - at));
    at = end + 1;
  }
  return out;
}

}  // namespace tdr::win
