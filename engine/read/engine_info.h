#pragma once
// What the archiver says of itself ("i"): the formats, codecs and hashers it has, and the
// choices the page may offer from them.
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"

namespace tdr {

// The tables of the archiver's `i` output: what it reads and writes, by its own account.
struct EngineTables {
  struct Format {
    std::string name;
    std::string firstExtension;
    bool writable = false;  // the row's first flag is "C": it creates and updates archives
  };
  struct Codec {
    std::string name;
    std::string id;  // hexadecimal, as printed
    bool encoder = false;
    bool decoder = false;
  };
  // Both the "Formats:" and the "Codecs:" table were found with rows of the expected shape;
  // otherwise nothing below is to be trusted.
  bool read = false;
  std::vector<Format> formats;
  std::vector<Codec> codecs;
  std::vector<std::string> hashers;
};
EngineTables readEngineTables(std::string_view out);

// The first line of the `i` output that isn't blank: the archiver's name and version.
std::string engineVersionLine(std::string_view out);

// The probe's result from the `i` output: exe, version (the first line), methods and
// encryption (the codecs the engine has), formats (whether it has both 7z and zstd), hashers,
// and what the page may offer: writable_formats, writable_methods and encryption_methods in
// the page's own values. An output whose tables can't be read offers every choice.
ojson probeResult(const std::string& exe, std::string_view out);

// How the application names the engine it found, from its version line: "7-Zip 26.02", the
// ZS fork under its own name, or plain "7-Zip" when the line says nothing readable.
struct EngineTexts {
  std::string note;      // "基于 7-Zip 26.02 引擎"
  std::string line;      // "7-Zip 26.02 引擎"
  std::string hashNote;  // "引擎: 7-Zip 26.02 SHA256"
};
EngineTexts engineTexts(std::string_view versionLine);

}  // namespace tdr
