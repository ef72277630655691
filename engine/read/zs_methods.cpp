#include "engine/read/zs_methods.h"

#include <array>
#include <utility>

namespace tdr {
namespace {

// The ids registered for the ZS engine's codecs, as the archiver writes an id it has no name
// for: in hexadecimal, upper case.
constexpr std::array<std::pair<std::string_view, std::string_view>, 5> kZsMethods = {{
    {"04F71101", "ZSTD"},
    {"04F71102", "BROTLI"},
    {"04F71104", "LZ4"},
    {"04F71105", "LZ5"},
    {"04F71106", "LIZARD"},
}};

}  // namespace

std::optional<std::string_view> zsMethodIn(std::string_view methods) {
  // Methods are separated by spaces (and the members' by ", "); a method's properties follow it
  // after ":".
  while (!methods.empty()) {
    const size_t space = methods.find(' ');
    std::string_view method = methods.substr(0, space);
    method = method.substr(0, method.find_first_of(":,"));
    for (const auto& [id, name] : kZsMethods) {
      if (method == id || (method.size() + 1 == id.size() && id.substr(1) == method)) return name;
    }
    if (space == std::string_view::npos) break;
    methods.remove_prefix(space + 1);
  }
  return std::nullopt;
}

std::string zsMethodMessage(std::string_view method) {
  return "此归档使用 " + std::string(method) +
         " 压缩方法（7-Zip ZS 等软件创建），当前引擎无法解压；可在「设置」中改用 7-Zip ZS 引擎";
}

}  // namespace tdr
