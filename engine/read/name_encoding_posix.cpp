// Legacy encodings through the C library's iconv, and uchardet's detector.
#include <iconv.h>
#include <uchardet.h>

#include <cerrno>
#include <memory>
#include <type_traits>

#include "engine/read/code_page.h"

namespace tdr {
namespace {

// Folds only ASCII letters, whatever the locale; bytes from 0x80 up must match exactly.
bool sameText(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// The converters to try for an encoding, best first.
std::vector<std::string> converterNames(std::string_view encoding) {
  if (sameText(encoding, "GBK") || sameText(encoding, "GB2312") || sameText(encoding, "GB18030"))
    return {"GB18030"};
  if (sameText(encoding, "Big5")) return {"CP950", "BIG5"};
  if (sameText(encoding, "Shift_JIS")) return {"CP932", "SHIFT_JIS"};
  if (sameText(encoding, "EUC-KR")) return {"CP949", "EUC-KR"};
  if (sameText(encoding, "CP437")) return {"CP437"};
  // Any other name goes to iconv unchanged, so a detector's answer such as "WINDOWS-1252" needs no
  // entry here.
  return {std::string(encoding)};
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

std::string detectEncoding(const std::vector<std::string>& names) {
  struct Closer {
    void operator()(uchardet_t u) const { uchardet_delete(u); }
  };
  // uchardet_t is itself a pointer type, hence remove_pointer_t. Closer frees the detector on the
  // early returns too.
  std::unique_ptr<std::remove_pointer_t<uchardet_t>, Closer> u(uchardet_new());
  if (!u) return {};
  for (const auto& n : names) {
    // Each name as a line of its own, so names don't run into each other.
    if (uchardet_handle_data(u.get(), n.data(), n.size()) != 0) return {};
    if (uchardet_handle_data(u.get(), "\n", 1) != 0) return {};
  }
  uchardet_data_end(u.get());
  const char* found = uchardet_get_charset(u.get());
  // The name belongs to the detector, so it is copied before u is destroyed.
  return found ? std::string(found) : std::string();
}

}  // namespace tdr
