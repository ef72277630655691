/*
 * Checks the settings record in memory, with no file on disk: mergeConfigText reads a file's text
 * over a record, configFileText writes the record as text, and applyConfigChanges applies a set of
 * changes to it. The two ways in treat a bad value differently. A file with one value of the wrong
 * type is refused whole and the record stays as it was, while a change of the wrong type is
 * skipped by itself.
 */
#include "app/config.h"

#include <gtest/gtest.h>

namespace tdr {
namespace {

AppConfig defaults() { return AppConfig{}; }

struct LoadCase {
  const char* name;
  const char* file;
  // What mergeConfigText returns: whether the text was accepted.
  bool taken;
  // The record afterwards. It is compared for refused files too, as these must leave no value
  // behind, not even from a good key read before the bad one.
  AppConfig want;
};

// Builds an expected record from the defaults, so a case names only the fields that differ from
// them.
AppConfig with(std::function<void(AppConfig&)> f) {
  AppConfig c;
  f(c);
  return c;
}

// A file without auto_check_update, or with null for it, turns the check off, although the
// record's default is on. That is why most accepted cases carry the key with true: without it they
// would differ from the defaults in one more field.
TEST(LoadConfig, MergesFileOverDefaults) {
  const LoadCase cases[] = {
      {"only theme: auto-check turns off", R"({"theme": "dark"})", true, with([](AppConfig& c) {
         c.Theme = "dark";
         c.AutoCheck = false;
       })},
      {"empty base keeps the default", R"({"api_soft_base": "", "auto_check_update": true})", true,
       defaults()},
      {"fractional max_threads: whole file ignored", R"({"theme": "dark", "max_threads": 2.5})",
       false, defaults()},
      {"integral float is still a fraction", R"({"max_threads": 3.0})", false, defaults()},
      {"exponent is refused", R"({"max_threads": 1e2})", false, defaults()},
      {"beyond int64 is refused", R"({"max_threads": 9223372036854775808})", false, defaults()},
      {"negative threads taken", R"({"max_threads": -3, "auto_check_update": true})", true,
       with([](AppConfig& c) { c.MaxThreads = -3; })},
      {"zero threads leaves default", R"({"max_threads": 0, "auto_check_update": true})", true,
       defaults()},
      {"keys match without case",
       R"({"THEME": "dark", "Engine_Dir": "/opt/7z", "Auto_Check_Update": true})", true,
       with([](AppConfig& c) {
         c.Theme = "dark";
         c.EngineDir = "/opt/7z";
       })},
      {"null is an absent key", R"({"theme": null, "auto_check_update": null})", true,
       with([](AppConfig& c) { c.AutoCheck = false; })},
      {"unknown keys ignored", R"({"colour": 5, "auto_check_update": true})", true, defaults()},
      {"wrong type: whole file ignored", R"({"theme": 5, "api_soft_base": "http://x"})", false,
       defaults()},
      {"flag as text ignored", R"({"auto_check_update": "yes"})", false, defaults()},
      {"not an object", R"(["theme"])", false, defaults()},
      {"null document", "null", false, defaults()},
      {"not JSON", "{\"theme\": ", false, defaults()},
      {"empty file", "", false, defaults()},
      {"extraction place taken", R"({"extract_place": "here", "auto_check_update": true})", true,
       with([](AppConfig& c) { c.ExtractPlace = "here"; })},
      {"unknown extraction place leaves the default, not the file",
       R"({"extract_place": "moon", "theme": "dark", "auto_check_update": true})", true,
       with([](AppConfig& c) { c.Theme = "dark"; })},
      {"mark of the web turned off", R"({"mark_of_the_web": false, "auto_check_update": true})",
       true, with([](AppConfig& c) { c.MarkOfTheWeb = false; })},
      {"mark of the web as text: whole file ignored", R"({"mark_of_the_web": "no"})", false,
       defaults()},
      {"all keys",
       R"({"api_soft_base":"http://a","api_sso_base":"https://b","engine_dir":"/e","theme":"t","max_threads":8,"auto_check_update":false})",
       true, with([](AppConfig& c) {
         // The theme is taken as it stands, even "t", while an extract_place that isn't known,
         // such as "moon", leaves the default and lets the rest of the file count.
         c.APISoftBase = "http://a";
         c.APISSOBase = "https://b";
         c.EngineDir = "/e";
         c.Theme = "t";
         c.MaxThreads = 8;
         c.AutoCheck = false;
       })},
  };
  for (const auto& tc : cases) {
    AppConfig cfg;
    EXPECT_EQ(mergeConfigText(cfg, tc.file), tc.taken) << tc.name;
    // Prints the record as file text on failure, which shows which field is off.
    EXPECT_EQ(cfg, tc.want) << tc.name << "\n" << configFileText(cfg);
  }
}

TEST(SaveConfig, ExactBytes) {
  AppConfig cfg;
  // The empty engine_dir, the default extract_place and mark_of_the_web are left out, but
  // auto_check_update is written even at its default, as a file lacking it would switch the check
  // off when read. The text ends at the brace, with no newline.
  EXPECT_EQ(configFileText(cfg),
            "{\n"
            "  \"api_soft_base\": \"http://127.0.0.1:3100\",\n"
            "  \"api_sso_base\": \"https://sso.tandro.example\",\n"
            "  \"theme\": \"light\",\n"
            "  \"max_threads\": 0,\n"
            "  \"auto_check_update\": true\n"
            "}");
  cfg.EngineDir = "/opt/<7z>&co/引擎";
  cfg.MaxThreads = -4;
  cfg.Theme = "a\"b\\c\n";
  EXPECT_EQ(configFileText(cfg),
            "{\n"
            "  \"api_soft_base\": \"http://127.0.0.1:3100\",\n"
            "  \"api_sso_base\": \"https://sso.tandro.example\",\n"
            "  \"engine_dir\": \"/opt/\\u003c7z\\u003e\\u0026co/引擎\",\n"
            "  \"theme\": \"a\\\"b\\\\c\\n\",\n"
            "  \"max_threads\": -4,\n"
            "  \"auto_check_update\": true\n"
            "}");
  cfg.ExtractPlace = "choose";
  // Only the end is compared: the new key has to follow auto_check_update, which now needs a
  // comma.
  EXPECT_TRUE(
      configFileText(cfg).ends_with("  \"auto_check_update\": true,\n"
                                    "  \"extract_place\": \"choose\"\n"
                                    "}"))
      << configFileText(cfg);
  // Written only when off, after the others.
  cfg.MarkOfTheWeb = false;
  EXPECT_TRUE(
      configFileText(cfg).ends_with("  \"extract_place\": \"choose\",\n"
                                    "  \"mark_of_the_web\": false\n"
                                    "}"))
      << configFileText(cfg);
  // What was written reads back to the same record.
  AppConfig back;
  // Reads into a fresh record, so each value that differs from the defaults must come from the
  // text, the escaped quote, backslash and newline included.
  ASSERT_TRUE(mergeConfigText(back, configFileText(cfg)));
  EXPECT_EQ(back, cfg);
}

TEST(SetConfig, AppliesChanges) {
  struct Case {
    const char* name;
    const char* changes;
    AppConfig want;
  };
  AppConfig start;
  // Differs from the default so that a change that is ignored can be told from one that resets the
  // record. Clearing engine_dir is then expected to give exactly the defaults.
  start.EngineDir = "/old";
  const Case cases[] = {
      {"threads truncated", R"({"max_threads": 3.7})", with([](AppConfig& c) {
         c.EngineDir = "/old";
         c.MaxThreads = 3;
       })},
      {"negative threads truncated toward zero", R"({"max_threads": -3.7})", with([](AppConfig& c) {
         c.EngineDir = "/old";
         // Cut toward zero: -3.7 gives -3, where rounding down would give -4. The same fraction in
         // a settings file would have the whole file refused.
         c.MaxThreads = -3;
       })},
      {"threads as text ignored", R"({"max_threads": "4"})", start},
      {"extraction place taken", R"({"extract_place": "choose"})", with([](AppConfig& c) {
         c.EngineDir = "/old";
         c.ExtractPlace = "choose";
       })},
      {"unknown extraction place ignored", R"({"extract_place": "moon"})", start},
      {"mark of the web turned off", R"({"mark_of_the_web": false})", with([](AppConfig& c) {
         c.EngineDir = "/old";
         c.MarkOfTheWeb = false;
       })},
      {"mark of the web as text ignored", R"({"mark_of_the_web": 0})", start},
      {"threads beyond int64 clamp", R"({"max_threads": 1e30})", with([](AppConfig& c) {
         c.EngineDir = "/old";
         // 1e30 is far beyond int64, and converting such a double directly is undefined behaviour
         // in C++, so the nearest limit is expected.
         c.MaxThreads = INT64_MAX;
       })},
      {"threads below int64 clamp", R"({"max_threads": -1e30})", with([](AppConfig& c) {
         c.EngineDir = "/old";
         c.MaxThreads = INT64_MIN;
       })},
      {"empty engine dir clears", R"({"engine_dir": ""})", defaults()},
      {"empty base ignored, empty theme taken", R"({"api_soft_base": "", "theme": ""})",
       with([](AppConfig& c) {
         c.EngineDir = "/old";
         // An empty text means something different for each key: it is ignored for a base address,
         // taken for the theme and clears the engine directory.
         c.Theme = "";
       })},
      {"wrong types ignored",
       R"({"theme": 1, "api_sso_base": null, "engine_dir": ["x"], "auto_check_update": false})",
       start},
      {"bases taken", R"({"api_soft_base": "http://h:1", "api_sso_base": "https://s"})",
       with([](AppConfig& c) {
         c.EngineDir = "/old";
         c.APISoftBase = "http://h:1";
         c.APISSOBase = "https://s";
       })},
      {"empty object", "{}", start},
  };
  for (const auto& tc : cases) {
    // Each case starts from a fresh copy, so no change carries over to the next. auto_check_update
    // isn't among the keys applied here: the case that sends false for it still expects the
    // starting record.
    AppConfig cfg = start;
    applyConfigChanges(cfg, json::parse(tc.changes));
    EXPECT_EQ(cfg, tc.want) << tc.name;
  }
}

}  // namespace
}  // namespace tdr
