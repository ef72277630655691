#include "shell/web/dialog_answers.h"

#include <fstream>
#include <iterator>
#include <vector>

#include "base/utf8_path.h"

namespace tdr::web {
namespace {

std::vector<std::string> linesOf(const std::string& path) {
  std::ifstream in(pathFromUtf8(path), std::ios::binary);
  const std::string all{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  std::vector<std::string> lines;
  size_t pos = 0;
  while (pos < all.size()) {
    size_t end = all.find('\n', pos);
    if (end == std::string::npos) end = all.size();
    std::string line = all.substr(pos, end - pos);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
    pos = end + 1;
  }
  return lines;
}

}  // namespace

ojson DialogAnswers::next() {
  if (file_.empty()) return nullptr;
  // Read afresh each time, so a test can append answers while the shell runs.
  const std::vector<std::string> lines = linesOf(file_);
  std::string line;
  {
    std::scoped_lock lock(mu_);
    if (used_ >= lines.size()) return nullptr;
    line = lines[used_++];
  }
  if (auto v = parseJson(line)) return ojson::parse(v->dump());
  return nullptr;
}

}  // namespace tdr::web
