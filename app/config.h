#pragma once
// The persisted settings record and its file format.
#include <cstdint>
#include <string>
#include <string_view>

#include "base/json.h"
#include "member/service_bases.h"

namespace tdr {

struct AppConfig {
  std::string APISoftBase = kDefaultSoftBase;
  std::string APISSOBase = kDefaultSsoBase;
  std::string EngineDir;
  std::string Theme = "light";
  int64_t MaxThreads = 0;
  bool AutoCheck = true;
  // Where the Extract view last put an archive: "folder" (a folder named after it, beside it),
  // "here" (beside it) or "choose" (a folder picked each time).
  std::string ExtractPlace = "folder";
  // Files extracted from an archive that carries the mark of the web (a Zone.Identifier stream,
  // on Windows) get it too, so the system's checks of downloaded files apply to them.
  bool MarkOfTheWeb = true;

  bool operator==(const AppConfig&) const = default;
};

// The record as settings.json and the `config` result key show it: keys in order,
// `engine_dir` only when set, `extract_place` only when it isn't "folder", `mark_of_the_web`
// only when it is off.
ojson configToJson(const AppConfig& cfg);

// The exact bytes of settings.json.
std::string configFileText(const AppConfig& cfg);

// Merges the text of settings.json over cfg. Text that isn't a well-typed settings object
// changes nothing and returns false.
bool mergeConfigText(AppConfig& cfg, std::string_view text);

// Whether the text names one of the places an extraction can go by default.
bool knownExtractPlace(std::string_view place);

// Every setting in which `changed` differs from `base` is set to its value in `into`.
void applyChangedSettings(AppConfig& into, const AppConfig& base, const AppConfig& changed);

// Applies the page's object of changes (numbers arrive as doubles).
void applyConfigChanges(AppConfig& cfg, const json& changes);

}  // namespace tdr
