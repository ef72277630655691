#include "engine/read/name_encoding.h"

#include <iconv.h>
#include <uchardet.h>

#include <array>
#include <cerrno>
#include <memory>
#include <utility>

namespace tdr {
namespace {

constexpr std::array<std::string_view, 6> kChoices = {"UTF-8",     "GBK",    "Big5",
                                                      "Shift_JIS", "EUC-KR", "CP437"};

bool sameText(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// The converters to try for an encoding, best first: names made on Windows use the Windows
// code pages, which extend the standard ones.
std::vector<std::string> converterNames(std::string_view encoding) {
  if (sameText(encoding, "GBK") || sameText(encoding, "GB2312") || sameText(encoding, "GB18030"))
    return {"GB18030"};
  if (sameText(encoding, "Big5")) return {"CP950", "BIG5"};
  if (sameText(encoding, "Shift_JIS")) return {"CP932", "SHIFT_JIS"};
  if (sameText(encoding, "EUC-KR")) return {"CP949", "EUC-KR"};
  if (sameText(encoding, "CP437")) return {"CP437"};
  return {std::string(encoding)};
}

struct IconvCloser {
  void operator()(void* cd) const { ::iconv_close(static_cast<iconv_t>(cd)); }
};
using Converter = std::unique_ptr<void, IconvCloser>;

Converter openConverter(std::string_view encoding) {
  for (const auto& name : converterNames(encoding)) {
    iconv_t cd = ::iconv_open("UTF-8", name.c_str());
    if (cd != reinterpret_cast<iconv_t>(-1)) return Converter(cd);
  }
  return nullptr;
}

std::optional<std::string> convert(void* cd, std::string_view raw) {
  std::string out(raw.size() * 4 + 16, '\0');
  char* in = const_cast<char*>(raw.data());
  size_t inLeft = raw.size();
  char* to = out.data();
  size_t toLeft = out.size();
  while (inLeft > 0) {
    if (::iconv(static_cast<iconv_t>(cd), &in, &inLeft, &to, &toLeft) == static_cast<size_t>(-1)) {
      if (errno != E2BIG) return std::nullopt;
      const size_t used = out.size() - toLeft;
      out.resize(out.size() * 2);
      to = out.data() + used;
      toLeft = out.size() - used;
    }
  }
  // A sequence cut short at the end stays in the converter's state: flushing reports it.
  if (::iconv(static_cast<iconv_t>(cd), nullptr, nullptr, &to, &toLeft) == static_cast<size_t>(-1))
    return std::nullopt;
  out.resize(out.size() - toLeft);
  // A name that reads into control characters is not a reading of it. None of the encodings
  // makes a "/" out of anything but a "/".
  for (char c : out) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return std::nullopt;
  }
  if (!isUtf8(out)) return std::nullopt;
  return out;
}

// Calls each(component) for the parts of a path between "/"; stops at the first false.
template <typename Each>
bool eachComponent(std::string_view path, Each each) {
  size_t start = 0;
  while (true) {
    const size_t slash = path.find('/', start);
    const std::string_view part = path.substr(
        start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (!each(part)) return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

bool allDecode(const std::vector<std::string>& paths, std::string_view encoding) {
  Converter cd = openConverter(encoding);
  if (!cd) return false;
  for (const auto& path : paths) {
    const bool read = eachComponent(path, [&](std::string_view part) {
      if (isUtf8(part)) return true;
      ::iconv(static_cast<iconv_t>(cd.get()), nullptr, nullptr, nullptr, nullptr);
      return convert(cd.get(), part).has_value();
    });
    if (!read) return false;
  }
  return true;
}

// The detector's names as the page shows them.
std::string choiceName(std::string_view detected) {
  if (sameText(detected, "BIG5")) return "Big5";
  if (sameText(detected, "SHIFT_JIS")) return "Shift_JIS";
  if (sameText(detected, "EUC-KR")) return "EUC-KR";
  if (sameText(detected, "IBM437") || sameText(detected, "CP437")) return "CP437";
  if (sameText(detected, "GB18030") || sameText(detected, "GB2312")) return "GBK";
  return std::string(detected);
}

std::string detect(const std::vector<std::string>& names) {
  struct Closer {
    void operator()(uchardet_t u) const { uchardet_delete(u); }
  };
  std::unique_ptr<std::remove_pointer_t<uchardet_t>, Closer> u(uchardet_new());
  if (!u) return {};
  for (const auto& n : names) {
    // Each name as a line of its own, so names don't run into each other.
    if (uchardet_handle_data(u.get(), n.data(), n.size()) != 0) return {};
    if (uchardet_handle_data(u.get(), "\n", 1) != 0) return {};
  }
  uchardet_data_end(u.get());
  const char* found = uchardet_get_charset(u.get());
  return found ? std::string(found) : std::string();
}

void appendReplaced(std::string& out, std::string_view raw) {
  size_t i = 0;
  while (i < raw.size()) {
    // The longest UTF-8 sequence that starts here, else one replaced byte.
    size_t len = 0;
    for (size_t n = 1; n <= 4 && i + n <= raw.size(); ++n) {
      if (isUtf8(raw.substr(i, n))) {
        len = n;
        break;
      }
    }
    if (len == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
    } else {
      out.append(raw.substr(i, len));
      i += len;
    }
  }
}

}  // namespace

bool isUtf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    size_t len;
    uint32_t cp;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      len = 2;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      len = 3;
      cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      len = 4;
      cp = c & 0x07;
    } else {
      return false;
    }
    if (i + len > s.size()) return false;
    for (size_t k = 1; k < len; ++k) {
      const auto cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    static constexpr uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += len;
  }
  return true;
}

bool knownNameEncoding(std::string_view requested) {
  if (requested.empty() || requested == "auto") return true;
  for (auto c : kChoices) {
    if (c == requested) return true;
  }
  return false;
}

std::string chooseNameEncoding(const std::vector<std::string>& oddNames,
                               std::string_view requested) {
  if (!requested.empty() && requested != "auto") return std::string(requested);
  if (oddNames.empty()) return "UTF-8";
  // The detector misreads short GBK names (as WINDOWS-1252 or TIS-620), and GBK is by far the
  // commonest case, so a reading as GB18030 of every name comes first.
  if (allDecode(oddNames, "GBK")) return "GBK";
  std::string detected = detect(oddNames);
  // Names are never UTF-16 or UTF-32 (a byte-order mark fools the detector into saying so).
  if (detected.empty() || sameText(detected, "ASCII") ||
      sameText(std::string_view(detected).substr(0, 4), "UTF-"))
    return "raw";
  std::string name = choiceName(detected);
  return allDecode(oddNames, name) ? name : "raw";
}

std::optional<std::string> decodeName(std::string_view raw, std::string_view encoding) {
  if (encoding.empty() || sameText(encoding, "raw")) return std::nullopt;
  if (sameText(encoding, "UTF-8")) {
    if (isUtf8(raw)) return std::string(raw);
    return std::nullopt;
  }
  Converter cd = openConverter(encoding);
  if (!cd) return std::nullopt;
  return convert(cd.get(), raw);
}

ShownName showName(std::string_view raw, std::string_view encoding) {
  if (isUtf8(raw)) return {std::string(raw), true};
  ShownName s;
  s.text.reserve(raw.size() * 3 / 2);
  bool first = true;
  eachComponent(raw, [&](std::string_view part) {
    if (!first) s.text.push_back('/');
    first = false;
    if (isUtf8(part)) {
      s.text.append(part);
    } else if (auto d = decodeName(part, encoding)) {
      s.text.append(*d);
    } else {
      s.decoded = false;
      appendReplaced(s.text, part);
    }
    return true;
  });
  return s;
}

}  // namespace tdr
