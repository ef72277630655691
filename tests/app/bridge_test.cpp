#include <gtest/gtest.h>

#include "app/app.h"
#include "tests/support/temp_dir.h"

namespace tdr {
namespace {

using Kind = CallOutcome::Kind;

class BridgeTest : public ::testing::Test {
 protected:
  test::TempDir dir;
  App app{(dir / ".tandro-zip").string()};
};

TEST_F(BridgeTest, RejectsUndecodableArguments) {
  struct Case {
    const char* op;
    const char* args;
    const char* mentions;  // part of the description after the prefix
  };
  const Case cases[] = {
      {"TdrListArchive", R"(["a.7z"])", "TdrListArchive: received 1 argument(s), expected 2"},
      {"TdrAppInfo", R"([1])", "TdrAppInfo: received 1 argument(s), expected 0"},
      {"TdrListArchive", R"([1, ""])", "text"},
      {"TdrHash", R"(["a"])", "list of text"},
      {"TdrHash", R"([["a", 3]])", "text"},
      {"TdrCompress", R"([{"level": 5.5}])", "integer"},
      {"TdrCompress", R"([{"level": "5"}])", "integer"},
      {"TdrCompress", R"([{"level": 5e0}])", "integer"},
      {"TdrCompress", R"([{"threads": 9223372036854775808}])", "integer"},
      {"TdrCompress", R"([{"enc_headers": 1}])", "boolean"},
      {"TdrCompress", R"([["a"]])", "CompressReq"},
      {"TdrExtract", R"([{"overwrite": "true"}])", "boolean"},
      {"TdrSetConfig", R"(["x"])", "object"},
      {"TdrCancelTask", R"({"id": "task-1"})", "array"},
      {"TdrCancelTask", R"(["task-1")", "JSON"},
      {"TdrCancelTask", "", "JSON"},
  };
  for (const auto& tc : cases) {
    CallOutcome out = app.call(tc.op, tc.args);
    EXPECT_EQ(out.kind, Kind::Rejected) << tc.op << " " << tc.args;
    EXPECT_EQ(out.error.rfind("error parsing arguments: ", 0), 0u) << out.error;
    EXPECT_NE(out.error.find(tc.mentions), std::string::npos) << out.error;
  }
}

TEST_F(BridgeTest, DeeplyNestedArgumentsAreRejected) {
  std::string deep = "[" + std::string(100000, '[') + std::string(100000, ']') + "]";
  EXPECT_EQ(app.call("TdrSetConfig", deep).kind, Kind::Rejected);
  EXPECT_FALSE(std::filesystem::exists(app.cfgPath()));
}

TEST_F(BridgeTest, UnknownOperation) {
  for (const char* name : {"TdrNope", "", "tdrappinfo", "startup", "saveConfig"}) {
    EXPECT_EQ(app.call(name, "[]").kind, Kind::UnknownOperation) << name;
  }
}

TEST_F(BridgeTest, OperationTableIsExactlyThePageOperations) {
  const std::vector<std::string> want = {
      "TdrAppInfo",      "TdrGetConfig",  "TdrSetConfig",    "TdrOpenRunDir",   "TdrCheckEngine",
      "TdrListArchive",  "TdrHash",       "TdrCompress",     "TdrExtract",      "TdrTestArchive",
      "TdrListTasks",    "TdrCancelTask", "TdrPauseTask",    "TdrResumeTask",   "TdrMemberRegister",
      "TdrMemberLogin",  "TdrMemberMe",   "TdrMemberStatus", "TdrMemberLogout", "TdrSsoLoginUrl",
      "TdrSsoOpenLogin", "TdrSsoExchange"};
  EXPECT_EQ(App::operationNames(), want);
}

TEST_F(BridgeTest, NullsAndEmptyResults) {
  // null for a text argument is empty text: an empty id isn't in the table.
  CallOutcome out = app.call("TdrCancelTask", "[null]");
  ASSERT_EQ(out.kind, Kind::Ran);
  EXPECT_EQ(out.result, ojson::parse(R"({"code":-1,"msg":"任务不存在"})"));

  out = app.call("TdrListTasks", "[]");
  ASSERT_EQ(out.kind, Kind::Ran);
  EXPECT_EQ(toJsonText(out.result), R"({"code":0,"tasks":[]})");

  // null changes: nothing changes, the file is still written.
  out = app.call("TdrSetConfig", "[null]");
  ASSERT_EQ(out.kind, Kind::Ran);
  EXPECT_EQ(out.result["msg"], "ok");
  EXPECT_TRUE(std::filesystem::exists(app.cfgPath()));
}

TEST_F(BridgeTest, SetConfigNumbersArriveAsDoubles) {
  CallOutcome out = app.call("TdrSetConfig", R"([{"max_threads": 4, "unknown": {"deep": [1]}}])");
  ASSERT_EQ(out.kind, Kind::Ran);
  EXPECT_EQ(out.result["config"]["max_threads"], 4);
  EXPECT_EQ(app.config().MaxThreads, 4);
}

TEST(Serialiser, InvalidUtf8BecomesReplacementCharacter) {
  ojson o = ojson::object();
  o["msg"] = std::string("ab\xe4\xb8");  // a character cut after two of its three bytes
  o["file"] = std::string("\xff.txt");
  EXPECT_EQ(toJsonText(o), "{\"msg\":\"ab\xEF\xBF\xBD\",\"file\":\"\xEF\xBF\xBD.txt\"}");
}

}  // namespace
}  // namespace tdr
