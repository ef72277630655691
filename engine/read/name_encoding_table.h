#pragma once
// The encodings that names in archives are read with, in one table: the page's choices, the
// platforms' converters, the other names detectors and settings give them.
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tdr {

struct NameEncodingInfo {
  std::string_view name;       // as the page shows and sends it: "Shift_JIS"
  std::string_view converter;  // the C library's converter names, best first, "|" between
  unsigned codePage;           // Windows' code page
  unsigned fallbackCodePage;   // where codePage isn't there (Wine has no 54936), or 0
  std::string_view aliases;    // other names of it, "|" between, in any case
};

// Every encoding, UTF-8 first, then the legacy pages in the order they are offered.
std::span<const NameEncodingInfo> nameEncodingTable();
// Whether two names of encodings are the same, in any case of their ASCII letters.
bool sameEncodingName(std::string_view a, std::string_view b);
// The table's row of a name or alias, in any case; nothing for a name it doesn't know.
const NameEncodingInfo* findNameEncoding(std::string_view nameOrAlias);

// How the names of one archive are read: detected ("auto"), read with one of the table's
// encodings, or kept as bytes ("raw", when nothing reads them). automatic tells whether it was
// detected or chosen.
class NameEncoding {
 public:
  // The page's request: "" and "auto" detect; a name of the table (exactly as it is spelled
  // there) reads with it; anything else is nothing.
  static std::optional<NameEncoding> fromRequest(std::string_view requested);
  static NameEncoding detect() { return NameEncoding(); }
  static NameEncoding detected(const NameEncodingInfo& info) { return {&info, false, true}; }
  static NameEncoding rawBytes(bool automatic) { return {nullptr, true, automatic}; }
  static NameEncoding utf8(bool automatic);

  bool detects() const { return info_ == nullptr && !raw_; }
  bool raw() const { return raw_; }
  bool automatic() const { return automatic_; }
  const NameEncodingInfo* info() const { return info_; }
  // The name the listing's summary and the readers use: "UTF-8", "GBK", ..., "raw", or "" when
  // it detects.
  std::string name() const;

 private:
  NameEncoding() = default;
  NameEncoding(const NameEncodingInfo* info, bool raw, bool automatic)
      : info_(info), raw_(raw), automatic_(automatic) {}
  const NameEncodingInfo* info_ = nullptr;
  bool raw_ = false;
  bool automatic_ = true;
};

}  // namespace tdr
