/*
 * Maps encoding names to rows of one constant table, which lasts as long as the program, so
 * pointers to its rows stay valid. findNameEncoding ignores ASCII case and accepts aliases, while
 * a request must match a row's own spelling. NameEncoding then carries the row's pointer with its
 * raw and automatic flags.
 */
#include "engine/read/name_encoding_table.h"

#include <array>

namespace tdr {
namespace {

// Names made on Windows use the Windows code pages, which extend the standard ones, so those
// are the converters tried first. GBK is read as GB18030, its superset, which also reads the
// rare characters of four bytes.
constexpr std::array<NameEncodingInfo, 11> kTable = {{
    {"UTF-8", "UTF-8", 65001, 0, "UTF8"},
    {"GBK", "GB18030", 54936, 936, "GB2312|GB18030|CP936"},
    {"Big5", "CP950|BIG5", 950, 0, "CP950"},
    {"Shift_JIS", "CP932|SHIFT_JIS", 932, 0, "CP932|SJIS"},
    {"EUC-JP", "EUC-JP", 20932, 0, "EUCJP"},
    {"EUC-KR", "CP949|EUC-KR", 949, 0, "CP949"},
    {"CP437", "CP437", 437, 0, "IBM437"},
    {"CP866", "CP866", 866, 0, "IBM866"},
    {"CP1251", "CP1251", 1251, 0, "WINDOWS-1251"},
    {"KOI8-R", "KOI8-R", 20866, 0, "KOI8R"},
    {"Windows-1252", "CP1252", 1252, 0, "CP1252|ISO-8859-1|Latin-1"},
}};

bool amongAliases(std::string_view aliases, std::string_view name) {
  while (!aliases.empty()) {
    const size_t bar = aliases.find('|');
    if (sameEncodingName(aliases.substr(0, bar), name)) return true;
    // The last alias has no bar after it. Without this stop, npos + 1 would wrap to 0, nothing
    // would be removed and the loop would never end.
    if (bar == std::string_view::npos) break;
    aliases.remove_prefix(bar + 1);
  }
  return false;
}

}  // namespace

bool sameEncodingName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    // Adding 32 turns 'A' (65) into 'a' (97); other bytes stay as they are, whatever the locale.
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

std::span<const NameEncodingInfo> nameEncodingTable() { return kTable; }

const NameEncodingInfo* findNameEncoding(std::string_view nameOrAlias) {
  for (const auto& row : kTable) {
    if (sameEncodingName(row.name, nameOrAlias) || amongAliases(row.aliases, nameOrAlias))
      return &row;
  }
  return nullptr;
}

std::optional<NameEncoding> NameEncoding::fromRequest(std::string_view requested) {
  if (requested.empty() || requested == "auto") return detect();
  for (const auto& row : kTable) {
    // "gbk" and "SJIS" give nothing here, though findNameEncoding finds a row for both.
    if (row.name == requested) return NameEncoding(&row, false, false);
  }
  return std::nullopt;
}

// Relies on UTF-8 staying the table's first row.
NameEncoding NameEncoding::utf8(bool automatic) { return {&kTable[0], false, automatic}; }

std::string NameEncoding::name() const {
  if (raw_) return "raw";
  return info_ ? std::string(info_->name) : std::string();
}

}  // namespace tdr
