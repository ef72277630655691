// The page's words for a choice, decoded once into the choice: every word each choice knows,
// the default for none, and a word it doesn't know left as the operation's refusal.
#include "app/call_args.h"

#include <gtest/gtest.h>

#include "app/app.h"
#include "tests/support/temp_dir.h"

namespace tdr {
namespace {

ExtractReq extractOf(const std::string& fields) {
  DecodedArgs d = decodeArgs("TdrExtract", {Param::Extract}, "[" + fields + "]");
  EXPECT_TRUE(d.ok()) << d.error;
  EXPECT_EQ(d.refusal, "") << fields;
  return d.ok() ? std::get<ExtractReq>(d.args[0]) : ExtractReq{};
}

TEST(CallArgs, EveryWordOfAChoiceDecodesToIt) {
  const std::pair<const char*, Conflict> conflicts[] = {
      {R"({})", Conflict::Unset},
      {R"({"conflict": null})", Conflict::Unset},
      {R"({"conflict": ""})", Conflict::Unset},
      {R"({"conflict": "overwrite"})", Conflict::Overwrite},
      {R"({"conflict": "skip"})", Conflict::Skip},
      {R"({"Conflict": "rename"})", Conflict::Rename},
      // A later duplicate (in the order of the keys) overrides an earlier one, an unknown word
      // included.
      {R"({"Conflict": "bogus", "conflict": "skip"})", Conflict::Skip},
  };
  for (const auto& [fields, want] : conflicts)
    EXPECT_EQ(extractOf(fields).Conflict, want) << fields;
  // And back: each choice's word decodes to it again.
  for (Conflict c : {Conflict::Unset, Conflict::Overwrite, Conflict::Skip, Conflict::Rename})
    EXPECT_EQ(extractOf(R"({"conflict": ")" + std::string(wordOf(c)) + "\"}").Conflict, c);
  EXPECT_EQ(wordOf(Place::Folder), "folder");
  EXPECT_EQ(wordOf(Place::Dest), "");
  EXPECT_EQ(wordOf(UpdateMode::Replace), "replace");
  EXPECT_EQ(extractOf(R"({"place": ""})").Place, Place::Dest);
  EXPECT_EQ(extractOf(R"({"place": "folder"})").Place, Place::Folder);

  const std::pair<const char*, UpdateMode> updates[] = {
      {R"({})", UpdateMode::Add},
      {R"({"update": "add"})", UpdateMode::Add},
      {R"({"update": "replace"})", UpdateMode::Replace},
  };
  for (const auto& [fields, want] : updates) {
    DecodedArgs d = decodeArgs("TdrCompress", {Param::Compress}, std::string("[") + fields + "]");
    ASSERT_TRUE(d.ok() && d.refusal.empty()) << fields << d.error << d.refusal;
    EXPECT_EQ(std::get<CompressReq>(d.args[0]).Update, want) << fields;
  }
}

TEST(CallArgs, AnUnknownWordIsTheOperationsRefusal) {
  struct Case {
    Param param;
    const char* args;
    const char* refusal;
  };
  const Case cases[] = {
      {Param::Extract, R"([{"conflict": "Overwrite"}])", "未知的同名文件处理方式: Overwrite"},
      {Param::Extract, R"([{"place": "elsewhere"}])", "未知的解压位置: elsewhere"},
      {Param::Compress, R"([{"update": "sync"}])", "未知的更新方式: sync"},
      // Of two, the record's own order decides: the answer to existing files first.
      {Param::Extract, R"([{"place": "x", "conflict": "y"}])", "未知的同名文件处理方式: y"},
  };
  for (const auto& c : cases) {
    DecodedArgs d = decodeArgs("Op", {c.param}, c.args);
    EXPECT_TRUE(d.ok()) << d.error;
    EXPECT_EQ(d.refusal, c.refusal) << c.args;
  }
  // A choice that isn't text is undecodable, as any text field is.
  DecodedArgs wrong = decodeArgs("Op", {Param::Extract}, R"([{"conflict": 1}])");
  EXPECT_EQ(wrong.error, "cannot decode number into text (ExtractReq.conflict)");
  EXPECT_EQ(wrong.refusal, "");
}

// The call answers the refusal as the operation's failure, and no task is made.
TEST(CallArgs, TheRefusalIsTheCallsAnswer) {
  test::TempDir dir;
  App app{(dir / ".tandro-zip").string()};
  const std::pair<const char*, const char*> calls[] = {
      {"TdrExtract", R"([{"archive": "/t/a.7z", "dest": "/t", "conflict": "bogus"}])"},
      {"TdrExtract", R"([{"archive": "/t/a.7z", "dest": "/t", "place": "elsewhere"}])"},
      {"TdrCompress", R"([{"archive": "/t/a.7z", "sources": ["/t/b"], "update": "sync"}])"},
  };
  const char* messages[] = {"未知的同名文件处理方式: bogus", "未知的解压位置: elsewhere",
                            "未知的更新方式: sync"};
  for (size_t i = 0; i < std::size(calls); ++i) {
    CallOutcome out = app.call(calls[i].first, calls[i].second);
    ASSERT_EQ(out.kind, CallOutcome::Kind::Ran) << out.error;
    EXPECT_EQ(out.result, ojson::parse(std::string(R"({"code":-1,"msg":")") + messages[i] + "\"}"));
  }
  CallOutcome tasks = app.call("TdrListTasks", "[]");
  EXPECT_EQ(tasks.result["tasks"].size(), 0u) << tasks.result.dump();
}

}  // namespace
}  // namespace tdr
