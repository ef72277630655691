/*
 * Turns the settings record into JSON text and back, and merges partial sources into it. Reading
 * text fills a separate blank record first and copies it over the caller's once the whole object
 * has passed its type checks, so a failure leaves the caller's record as it was. Changes from the
 * page go straight into the record instead, key by key, and a value of the wrong type is skipped.
 * The merge of three records carries over just the differences between two snapshots. Nothing here
 * touches a file or takes a lock; ConfigStore does both around these calls.
 */
#include "app/config.h"

#include <cmath>
#include <limits>
#include <optional>

namespace tdr {
namespace {

// Folds ASCII letters alone, whatever the locale: "Theme" equals "theme", while the bytes of other
// UTF-8 characters have to match exactly.
bool equalsFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y + 32);
    if (x != y) return false;
  }
  return true;
}

// Writes <, > and & as \u escapes. They only ever appear inside strings of the dumped text.
std::string escapeHtmlChars(const std::string& s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    switch (c) {
      case '<':
        out += "\\u003c";
        break;
      case '>':
        out += "\\u003e";
        break;
      case '&':
        out += "\\u0026";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// Casting a double that doesn't fit is undefined behaviour, so NaN and both ends are settled
// before the cast: 3.9 gives 3, -3.9 gives -3, 1e30 gives the maximum.
int64_t clampToInt64(double d) {
  d = std::trunc(d);
  if (std::isnan(d)) return 0;
  // As a double this literal rounds up to 2^63, one above the maximum, so the comparison must
  // include equality.
  if (d >= 9223372036854775807.0) return std::numeric_limits<int64_t>::max();
  if (d <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(d);
}

}  // namespace

ojson configToJson(const AppConfig& cfg) {
  ojson o = ojson::object();
  o["api_soft_base"] = cfg.APISoftBase;
  o["api_sso_base"] = cfg.APISSOBase;
  if (!cfg.EngineDir.empty()) o["engine_dir"] = cfg.EngineDir;
  o["theme"] = cfg.Theme;
  o["max_threads"] = cfg.MaxThreads;
  o["auto_check_update"] = cfg.AutoCheck;
  if (cfg.ExtractPlace != "folder") o["extract_place"] = cfg.ExtractPlace;
  if (!cfg.MarkOfTheWeb) o["mark_of_the_web"] = false;
  return o;
}

std::string configFileText(const AppConfig& cfg) {
  // Invalid UTF-8 in a setting becomes the replacement character; the library's default handler
  // would throw instead.
  return escapeHtmlChars(configToJson(cfg).dump(2, ' ', false, ojson::error_handler_t::replace));
}

bool mergeConfigText(AppConfig& cfg, std::string_view text) {
  auto parsed = parseJson(text);
  if (!parsed || !parsed->is_object()) return false;

  // A fresh record: everything empty, 0 and false; the file fills in what it has.
  AppConfig f;
  f.APISoftBase.clear();
  f.APISSOBase.clear();
  f.Theme.clear();
  f.AutoCheck = false;
  f.ExtractPlace.clear();
  std::optional<bool> markOfTheWeb;  // absent: on

  for (const auto& [key, value] : parsed->items()) {
    if (value.is_null()) continue;
    // Keys match in either case, so "Theme" and "theme" set one field and the one visited last
    // wins. Unknown keys are passed over.
    std::string* text_field = nullptr;
    if (equalsFold(key, "api_soft_base"))
      text_field = &f.APISoftBase;
    else if (equalsFold(key, "api_sso_base"))
      text_field = &f.APISSOBase;
    else if (equalsFold(key, "engine_dir"))
      text_field = &f.EngineDir;
    else if (equalsFold(key, "theme"))
      text_field = &f.Theme;
    if (text_field) {
      if (!value.is_string()) return false;
      *text_field = value.get<std::string>();
    } else if (equalsFold(key, "max_threads")) {
      // The parser stores -1 as signed and 4 as unsigned, so each needs its own branch; 4.0 is a
      // float and is refused.
      if (value.is_number_integer() && !value.is_number_unsigned()) {
        f.MaxThreads = value.get<int64_t>();
      } else if (value.is_number_unsigned()) {
        uint64_t u = value.get<uint64_t>();
        if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return false;
        f.MaxThreads = static_cast<int64_t>(u);
      } else {
        return false;  // text, a fraction, an exponent or a number out of range
      }
    } else if (equalsFold(key, "auto_check_update")) {
      if (!value.is_boolean()) return false;
      f.AutoCheck = value.get<bool>();
    } else if (equalsFold(key, "mark_of_the_web")) {
      if (!value.is_boolean()) return false;
      markOfTheWeb = value.get<bool>();
    } else if (equalsFold(key, "extract_place")) {
      // A place this version doesn't know (a later one's) leaves the default, not the file.
      if (value.is_string() && knownExtractPlace(value.get<std::string>()))
        f.ExtractPlace = value.get<std::string>();
    }
  }

  // Nothing can fail from here on. Empty text and 0 count as not given: a stored max_threads of 0
  // leaves an 8 in cfg alone.
  if (!f.APISoftBase.empty()) cfg.APISoftBase = f.APISoftBase;
  if (!f.APISSOBase.empty()) cfg.APISSOBase = f.APISSOBase;
  if (!f.EngineDir.empty()) cfg.EngineDir = f.EngineDir;
  if (!f.Theme.empty()) cfg.Theme = f.Theme;
  if (f.MaxThreads != 0) cfg.MaxThreads = f.MaxThreads;
  // Assigned without a test, unlike the settings above: a file without auto_check_update turns the
  // check off.
  cfg.AutoCheck = f.AutoCheck;
  if (!f.ExtractPlace.empty()) cfg.ExtractPlace = f.ExtractPlace;
  cfg.MarkOfTheWeb = markOfTheWeb.value_or(true);
  return true;
}

bool knownExtractPlace(std::string_view place) {
  return place == "folder" || place == "here" || place == "choose";
}

void applyChangedSettings(AppConfig& into, const AppConfig& base, const AppConfig& changed) {
  auto take = [](auto& to, const auto& was, const auto& now) {
    // With 4 threads in base, 8 in changed and 2 in into, the result is 8; were changed still 4,
    // into would keep its 2.
    if (now != was) to = now;
  };
  take(into.APISoftBase, base.APISoftBase, changed.APISoftBase);
  take(into.APISSOBase, base.APISSOBase, changed.APISSOBase);
  take(into.EngineDir, base.EngineDir, changed.EngineDir);
  take(into.Theme, base.Theme, changed.Theme);
  take(into.MaxThreads, base.MaxThreads, changed.MaxThreads);
  take(into.AutoCheck, base.AutoCheck, changed.AutoCheck);
  take(into.ExtractPlace, base.ExtractPlace, changed.ExtractPlace);
  take(into.MarkOfTheWeb, base.MarkOfTheWeb, changed.MarkOfTheWeb);
}

void applyConfigChanges(AppConfig& cfg, const json& changes) {
  if (!changes.is_object()) return;
  auto text = [&](const char* key) -> std::optional<std::string> {
    auto it = changes.find(key);
    if (it == changes.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  // Empty text is ignored for the two service bases, but accepted for the theme and engine_dir,
  // which the page can thus clear.
  if (auto v = text("api_soft_base"); v && !v->empty()) cfg.APISoftBase = *v;
  if (auto v = text("api_sso_base"); v && !v->empty()) cfg.APISSOBase = *v;
  if (auto v = text("theme")) cfg.Theme = *v;
  if (auto v = text("engine_dir")) cfg.EngineDir = *v;
  if (auto v = text("extract_place"); v && knownExtractPlace(*v)) cfg.ExtractPlace = *v;
  if (auto it = changes.find("mark_of_the_web"); it != changes.end() && it->is_boolean()) {
    cfg.MarkOfTheWeb = it->get<bool>();
  }
  if (auto it = changes.find("max_threads"); it != changes.end() && it->is_number()) {
    cfg.MaxThreads = clampToInt64(it->get<double>());
  }
}

}  // namespace tdr
