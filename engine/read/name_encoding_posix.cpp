// Legacy encodings through the C library's iconv.
#include <iconv.h>

#include <cerrno>

#include "engine/read/code_page.h"
#include "engine/read/name_encoding_table.h"

namespace tdr {
namespace {

// The converters to try for an encoding, best first: the table's, else its own name.
std::vector<std::string> converterNames(std::string_view encoding) {
  const NameEncodingInfo* row = findNameEncoding(encoding);
  if (!row) return {std::string(encoding)};
  std::vector<std::string> names;
  std::string_view list = row->converter;
  while (true) {
    const size_t bar = list.find('|');
    names.emplace_back(list.substr(0, bar));
    if (bar == std::string_view::npos) return names;
    list.remove_prefix(bar + 1);
  }
}

iconv_t cdOf(void* state) { return static_cast<iconv_t>(state); }

}  // namespace

CodePageReader::CodePageReader(std::string_view encoding) {
  for (const auto& name : converterNames(encoding)) {
    iconv_t cd = ::iconv_open("UTF-8", name.c_str());
    // iconv_open reports failure as -1, not null. When no candidate opens, state_ stays null, and
    // ok() and read() rely on that.
    if (cd != reinterpret_cast<iconv_t>(-1)) {
      state_ = cd;
      return;
    }
  }
}

CodePageReader::~CodePageReader() {
  if (state_) ::iconv_close(cdOf(state_));
}

bool CodePageReader::ok() const { return state_ != nullptr; }

// The converter is reset before each name, so a failed read leaves nothing behind for the next.
// That state is shared, so two threads can't read through one reader at once.
std::optional<std::string> CodePageReader::read(std::string_view raw) {
  if (!state_) return std::nullopt;
  ::iconv(cdOf(state_), nullptr, nullptr, nullptr, nullptr);
  std::string out(raw.size() * 4 + 16, '\0');
  char* in = const_cast<char*>(raw.data());
  size_t inLeft = raw.size();
  char* to = out.data();
  size_t toLeft = out.size();
  while (inLeft > 0) {
    if (::iconv(cdOf(state_), &in, &inLeft, &to, &toLeft) == static_cast<size_t>(-1)) {
      // E2BIG only means the output is full: iconv has already advanced in and inLeft, so the loop
      // resumes there. Other errors reject the whole name.
      if (errno != E2BIG) return std::nullopt;
      // Resizing may move the buffer, so the position is kept as an offset. Ten input bytes start
      // with 56; with 54 used, growing to 112 leaves 58.
      const size_t used = out.size() - toLeft;
      out.resize(out.size() * 2);
      to = out.data() + used;
      toLeft = out.size() - used;
    }
  }
  // A sequence cut short at the end stays in the converter's state: flushing reports it.
  if (::iconv(cdOf(state_), nullptr, nullptr, &to, &toLeft) == static_cast<size_t>(-1))
    return std::nullopt;
  out.resize(out.size() - toLeft);
  return out;
}

std::optional<std::string> legacyBytesOf(std::string_view) { return std::nullopt; }

}  // namespace tdr
