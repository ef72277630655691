#pragma once
// The persisted settings record and its file format.
#include <cstdint>
#include <string>
#include <string_view>

#include "app/json.h"

namespace tdr {

// No production address of the single-sign-on service exists yet; a reserved example domain
// keeps the default well-formed without pointing at anybody's real host.
inline constexpr const char* kDefaultSoftBase = "http://127.0.0.1:3100";
inline constexpr const char* kDefaultSsoBase = "https://sso.tandro.example";

struct AppConfig {
  std::string APISoftBase = kDefaultSoftBase;
  std::string APISSOBase = kDefaultSsoBase;
  std::string EngineDir;
  std::string Theme = "light";
  int64_t MaxThreads = 0;
  bool AutoCheck = true;

  bool operator==(const AppConfig&) const = default;
};

// The record as settings.json and the `config` result key show it: keys in order,
// `engine_dir` only when set.
ojson configToJson(const AppConfig& cfg);

// The exact bytes of settings.json.
std::string configFileText(const AppConfig& cfg);

// Merges the text of settings.json over cfg. Text that isn't a well-typed settings object
// changes nothing and returns false.
bool mergeConfigText(AppConfig& cfg, std::string_view text);

// Applies the page's object of changes (numbers arrive as doubles).
void applyConfigChanges(AppConfig& cfg, const json& changes);

}  // namespace tdr
