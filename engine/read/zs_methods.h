#pragma once
// Archives made with the methods of the 7-Zip ZS engine (a 7z compressed with ZSTD, BROTLI, LZ4,
// LZ5 or LIZARD): the official archiver lists them with the coder's id in place of a name and
// can't decode them, so the user is told which engine reads them.
#include <optional>
#include <string>
#include <string_view>

namespace tdr {

// The first ZS method among the listing's methods ("04F71101", "04F71101:3 BCJ", ... as an
// archiver without the codec names them), or nothing. An engine that has the codec names it
// ("ZSTD"), which is no method it lacks.
std::optional<std::string_view> zsMethodIn(std::string_view methods);

// What the user is told for an archive with that method.
std::string zsMethodMessage(std::string_view method);

}  // namespace tdr
