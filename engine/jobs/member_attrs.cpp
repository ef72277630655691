#include "engine/jobs/member_attrs.h"

#include "engine/read/text.h"

namespace tdr {

namespace {

std::string recordText(const ojson& rec, const char* key) {
  auto it = rec.find(key);
  return it != rec.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::optional<uint32_t> recordId(const ojson& rec, const char* key) {
  auto n = parseInt64(recordText(rec, key));
  if (!n || *n < 0 || *n > 0xFFFFFFFFll) return std::nullopt;
  return static_cast<uint32_t>(*n);
}

}  // namespace

std::optional<unsigned> regularFileMode(std::string_view text) {
  const size_t space = text.find_last_of(' ');
  const std::string_view mode = space == std::string_view::npos ? text : text.substr(space + 1);
  if (mode.size() != 10 || mode[0] != '-') return std::nullopt;
  unsigned bits = 0;
  // rwx for the owner, the group and the others; s/S and t/T carry set-id and sticky bits.
  for (size_t i = 0; i < 9; ++i) {
    const char c = mode[1 + i];
    const unsigned bit = 1u << (8 - i);
    const size_t slot = i % 3;
    const char plain = "rwx"[slot];
    if (c == plain) {
      bits |= bit;
    } else if (slot == 2 && (c == 's' || c == 't')) {
      bits |= bit | (i == 2 ? 04000u : i == 5 ? 02000u : 01000u);
    } else if (slot == 2 && (c == 'S' || c == 'T')) {
      bits |= i == 2 ? 04000u : i == 5 ? 02000u : 01000u;
    } else if (c != '-') {
      return std::nullopt;
    }
  }
  return bits;
}

MemberAttributes memberAttributes(const ojson& record) {
  MemberAttributes a;
  if (!record.is_object()) return a;
  a.mode = regularFileMode(recordText(record, "Mode"));
  if (!a.mode) a.mode = regularFileMode(recordText(record, "Attributes"));
  a.uid = recordId(record, "User ID");
  a.gid = recordId(record, "Group ID");
  a.user = recordText(record, "User");
  a.group = recordText(record, "Group");
  return a;
}

}  // namespace tdr
