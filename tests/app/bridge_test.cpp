/*
 * Drives App::call with an operation name and a JSON text of arguments, and checks the CallOutcome
 * that comes back. The outcome's kind tells three endings apart: an unknown name, arguments that
 * don't decode, and an operation that ran. An operation that ran answers in the result, where a
 * failure is a code of -1 with a message, so Ran doesn't mean success. The fixture tests share no
 * state, as each has its own directory and App. Two tests pin the lists of operation names, and
 * the last one checks the serialiser alone.
 */
#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <stdexcept>

#include "app/app.h"
#include "tests/support/temp_dir.h"

namespace tdr {
namespace {

using Kind = CallOutcome::Kind;

class BridgeTest : public ::testing::Test {
 protected:
  // Declared before app because members are built in this order and destroyed in reverse: the path
  // is ready when the App is built, and the directory object outlives it.
  test::TempDir dir;
  App app{(dir / ".tandro-zip").string()};
};

// Each case must fail while its arguments are decoded. The text before the colon is the same for
// all of them, and the fragment after it shows that the call was refused for the expected reason,
// not some other one.
TEST_F(BridgeTest, RejectsUndecodableArguments) {
  struct Case {
    const char* op;
    const char* args;
    const char* mentions;  // part of the description after the prefix
  };
  // The count is that of the outer array: ["a"] has the right count for TdrHash but holds text
  // where a list belongs, while [["a"]] holds a list but is one argument short for TdrHashWith. A
  // whole number must also be written as one, so 5e0 is refused like 5.5, and 9223372036854775808
  // is one more than int64 holds. "Update" is matched to the field update without regard to case,
  // and the error names the field, not the key as sent.
  const Case cases[] = {
      {"TdrListArchive", R"(["a.7z"])", "TdrListArchive: received 1 argument(s), expected 2"},
      {"TdrAppInfo", R"([1])", "TdrAppInfo: received 1 argument(s), expected 0"},
      {"TdrListArchive", R"([1, ""])", "text"},
      {"TdrListArchive", R"(["a.7z", "", "GBK"])", "expected 2"},
      {"TdrListArchiveView", R"(["a.7z", ""])", "expected 3"},
      {"TdrListArchiveAs", R"(["a.7z", "", 5])", "text"},
      {"TdrHash", R"(["a"])", "list of text"},
      {"TdrHashWith", R"([["a"]])", "expected 2"},
      {"TdrHashWith", R"([["a"], "SHA1"])", "list of text"},
      {"TdrHash", R"([["a", 3]])", "text"},
      {"TdrCompress", R"([{"level": 5.5}])", "integer"},
      {"TdrCompress", R"([{"level": "5"}])", "integer"},
      {"TdrCompress", R"([{"level": 5e0}])", "integer"},
      {"TdrCompress", R"([{"threads": 9223372036854775808}])", "integer"},
      {"TdrCompress", R"([{"enc_headers": 1}])", "boolean"},
      {"TdrCompress", R"([{"Update": true}])", "CompressReq.update"},
      {"TdrPathInfo", R"([["a"]])", "text"},
      {"TdrListFolder", R"(["/a"])", "TdrListFolder: received 1 argument(s), expected 2"},
      {"TdrCompress", R"([["a"]])", "CompressReq"},
      {"TdrExtract", R"([{"overwrite": "true"}])", "boolean"},
      {"TdrExtract", R"([{"entries": "a.txt"}])", "ExtractReq.entries"},
      {"TdrExtract", R"([{"name_encoding": 936}])", "ExtractReq.name_encoding"},
      {"TdrOpenEntry", R"(["a.zip", ""])", "TdrOpenEntry: received 2 argument(s), expected 3"},
      {"TdrSetConfig", R"(["x"])", "object"},
      {"TdrCancelTask", R"({"id": "task-1"})", "array"},
      {"TdrCancelTask", R"(["task-1")", "JSON"},
      {"TdrCancelTask", "", "JSON"},
      {"TdrTakeLaunchFiles", R"([true])", "TdrTakeLaunchFiles: received 1 argument(s), expected 0"},
      {"TdrClassifyFiles", R"(["/a"])", "list of text"},
      {"TdrClassifyFiles", R"([["/a", null, 1]])", "text"},
      {"TdrRemoveRecent", R"([{"path": "/a"}])", "text"},
      {"TdrArchiveAdd", R"(["a.zip", "", "", "/x"])", "list of text"},
      {"TdrArchiveDelete", R"(["a.zip", "", "docs"])", "list of text"},
      {"TdrArchiveRename", R"(["a.zip", "", "a"])",
       "TdrArchiveRename: received 3 argument(s), expected 4"},
      {"TdrAnswerEdit", R"(["/run/a.txt", true])", "text"},
      // A NUL ends a name on the archiver's command line: refused before anything runs.
      {"TdrCompress", R"([{"archive": "/t/a.7z", "sources": ["/t/a\u0000b"]}])",
       "文本含有空字符 (NUL)，无法交给 7-Zip"},
      {"TdrExtract", R"([{"archive": "/t/a\u0000.7z", "dest": "/t"}])", "空字符 (NUL)"},
      {"TdrRemoveRecent", R"(["/t/\u0000"])", "空字符 (NUL)"},
  };
  for (const auto& tc : cases) {
    CallOutcome out = app.call(tc.op, tc.args);
    EXPECT_EQ(out.kind, Kind::Rejected) << tc.op << " " << tc.args;
    // rfind with position 0 can match only at the start, so this checks that the text begins with
    // the prefix.
    EXPECT_EQ(out.error.rfind("error parsing arguments: ", 0), 0u) << out.error;
    EXPECT_NE(out.error.find(tc.mentions), std::string::npos) << out.error;
  }
}

// The brackets balance, so this is well-formed JSON 100001 levels deep: the argument array around
// 100000 nested ones. The call has to return a rejection; code that recursed once per level could
// run out of stack here instead.
TEST_F(BridgeTest, DeeplyNestedArgumentsAreRejected) {
  std::string deep = "[" + std::string(100000, '[') + std::string(100000, ']') + "]";
  EXPECT_EQ(app.call("TdrSetConfig", deep).kind, Kind::Rejected);
  // TdrSetConfig writes the settings file even when nothing changes, so a missing file shows that
  // the operation didn't run.
  EXPECT_FALSE(std::filesystem::exists(app.cfgPath()));
}

TEST_F(BridgeTest, UnknownOperation) {
  // Names are matched exactly: "tdrappinfo" differs from TdrAppInfo only in case and is still
  // unknown, unlike the keys inside an argument, which match without case.
  for (const char* name : {"TdrNope", "", "tdrappinfo", "startup", "saveConfig"}) {
    EXPECT_EQ(app.call(name, "[]").kind, Kind::UnknownOperation) << name;
  }
}

TEST_F(BridgeTest, OperationTableIsExactlyThePageOperations) {
  const std::vector<std::string> want = {"TdrAppInfo",
                                         "TdrGetConfig",
                                         "TdrSetConfig",
                                         "TdrOpenRunDir",
                                         "TdrOpenFolder",
                                         "TdrCheckEngine",
                                         "TdrListArchive",
                                         "TdrListArchiveAs",
                                         "TdrListArchiveView",
                                         "TdrAbandonListing",
                                         "TdrHash",
                                         "TdrHashWith",
                                         "TdrCompress",
                                         "TdrExtract",
                                         "TdrTestArchive",
                                         "TdrPathInfo",
                                         "TdrListFolder",
                                         "TdrFindExisting",
                                         "TdrOpenEntry",
                                         "TdrArchiveAdd",
                                         "TdrArchiveDelete",
                                         "TdrArchiveRename",
                                         "TdrArchiveNewFolder",
                                         "TdrEditedFiles",
                                         "TdrAnswerEdit",
                                         "TdrListTasks",
                                         "TdrCancelTask",
                                         "TdrPauseTask",
                                         "TdrResumeTask",
                                         "TdrMemberRegister",
                                         "TdrMemberLogin",
                                         "TdrMemberMe",
                                         "TdrMemberStatus",
                                         "TdrMemberLogout",
                                         "TdrSsoLoginUrl",
                                         "TdrSsoOpenLogin",
                                         "TdrSsoExchange",
                                         "TdrBookList",
                                         "TdrBookAdd",
                                         "TdrBookRemove",
                                         "TdrBookReorder",
                                         "TdrBookReveal",
                                         "TdrBookImport",
                                         "TdrBookExport",
                                         "TdrBookClear",
                                         "TdrBookSetEnabled",
                                         "TdrTakeLaunchFiles",
                                         "TdrClassifyFiles",
                                         "TdrRecentArchives",
                                         "TdrRemoveRecent",
                                         "TdrCloseWindow"};
  // Comparing vectors also pins the order and catches a repeated name, so an added operation has
  // to be put in this list at its own place.
  EXPECT_EQ(App::operationNames(), want);
}

// The calls the page sends past the long ones: what asks the archiver to read (a listing, a hash,
// a file opened from an archive) or waits on the member service must not be among them, or a
// few of those would take the connection a cancel needs.
TEST_F(BridgeTest, QuickOperationsAreThoseThatAnswerAtOnce) {
  // TdrCompress, TdrExtract and TdrTestArchive belong here although their work can be long: the
  // call starts a task and answers without waiting for it. The names stand in the same order as in
  // the full list above.
  const std::vector<std::string> want = {
      "TdrAppInfo",         "TdrGetConfig",        "TdrSetConfig",      "TdrOpenRunDir",
      "TdrAbandonListing",  "TdrCompress",         "TdrExtract",        "TdrTestArchive",
      "TdrPathInfo",        "TdrListFolder",       "TdrArchiveAdd",     "TdrArchiveDelete",
      "TdrArchiveRename",   "TdrArchiveNewFolder", "TdrEditedFiles",    "TdrAnswerEdit",
      "TdrListTasks",       "TdrCancelTask",       "TdrPauseTask",      "TdrResumeTask",
      "TdrMemberStatus",    "TdrMemberLogout",     "TdrSsoLoginUrl",    "TdrBookList",
      "TdrBookAdd",         "TdrBookRemove",       "TdrBookReorder",    "TdrBookReveal",
      "TdrBookImport",      "TdrBookExport",       "TdrBookClear",      "TdrBookSetEnabled",
      "TdrTakeLaunchFiles", "TdrClassifyFiles",    "TdrRecentArchives", "TdrRemoveRecent",
      "TdrCloseWindow"};
  EXPECT_EQ(App::quickOperationNames(), want);
}

TEST_F(BridgeTest, NullsAndEmptyResults) {
  // null for a text argument is empty text: an empty id isn't in the table.
  CallOutcome out = app.call("TdrCancelTask", "[null]");
  // Fatal, unlike the checks after it, because the result says something only when the operation
  // ran.
  ASSERT_EQ(out.kind, Kind::Ran);
  EXPECT_EQ(out.result, ojson::parse(R"({"code":-1,"msg":"任务不存在"})"));

  out = app.call("TdrListTasks", "[]");
  ASSERT_EQ(out.kind, Kind::Ran);
  // Compares the text, not the value, so the order of the keys and the absence of spaces count,
  // and an empty list must be written as [] and not null.
  EXPECT_EQ(toJsonText(out.result), R"({"code":0,"tasks":[]})");

  // null changes: nothing changes, the file is still written.
  out = app.call("TdrSetConfig", "[null]");
  ASSERT_EQ(out.kind, Kind::Ran);
  EXPECT_EQ(out.result["msg"], "ok");
  EXPECT_TRUE(std::filesystem::exists(app.cfgPath()));
}

// An unknown key, even one with a nested value, doesn't make the call fail, and the known key
// beside it still takes effect. The 4 must show both in the answer and in the App's own
// configuration.
TEST_F(BridgeTest, SetConfigNumbersArriveAsDoubles) {
  CallOutcome out = app.call("TdrSetConfig", R"([{"max_threads": 4, "unknown": {"deep": [1]}}])");
  ASSERT_EQ(out.kind, Kind::Ran);
  EXPECT_EQ(out.result["config"]["max_threads"], 4);
  EXPECT_EQ(app.config().MaxThreads, 4);
}

// Whatever an operation throws comes back as that call's answer; the program goes on.
TEST_F(BridgeTest, AnOperationThatThrowsAnswersInternalError) {
  // Not derived from std::exception, so only a catch-all handler can stop it, as with the thrown
  // int.
  struct NotAnException {};
  struct Case {
    const char* name;
    std::function<void()> raise;
    // Null where the wording comes from the JSON library: then only the prefix, and that some text
    // follows it, are checked.
    const char* msg;
  };
  const Case cases[] = {
      {"runtime_error", [] { throw std::runtime_error("boom"); }, "内部错误: boom"},
      {"Chinese what", [] { throw std::runtime_error("磁盘坏了"); }, "内部错误: 磁盘坏了"},
      {"bad_alloc", [] { throw std::bad_alloc(); }, "内部错误: 内存不足"},
      {"json error", [] { [[maybe_unused]] json j = json::parse("{"); }, nullptr},
      {"int", [] { throw 42; }, "内部错误: 未知异常"},
      {"not a std::exception", [] { throw NotAnException{}; }, "内部错误: 未知异常"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    std::vector<std::string> reached;
    // The callback refers to reached and tc, which end with this pass of the loop, so it mustn't
    // be called later. The next pass replaces it. After the last one, the rejected call below
    // never gets as far as the callback, and the empty function then removes it.
    app.injectCallFaultForTesting([&](std::string_view op) {
      reached.emplace_back(op);
      tc.raise();
    });
    // A quick operation, and a job operation whose task must then not exist.
    for (const char* op : {"TdrListTasks", "TdrTestArchive"}) {
      // The std::string makes this a comparison of text; two const char* would be compared by
      // address. Each operation gets arguments that decode, as otherwise the call would be
      // rejected before the callback is reached.
      CallOutcome out = app.call(op, op == std::string("TdrListTasks") ? "[]" : R"(["a.7z", ""])");
      // A throw still counts as Ran: the failure is in the result, and out.error is printed only
      // to explain an unexpected kind.
      ASSERT_EQ(out.kind, Kind::Ran) << out.error;
      EXPECT_EQ(out.result["code"], -1);
      const std::string msg = out.result["msg"];
      if (tc.msg) {
        EXPECT_EQ(msg, tc.msg);
      } else {
        EXPECT_EQ(msg.rfind("内部错误: ", 0), 0u) << msg;
        EXPECT_GT(msg.size(), std::string("内部错误: ").size()) << msg;
      }
    }
    // Shows that the fault was raised once in each operation, in this order, so the answers above
    // came from the throw and not from some other failure.
    EXPECT_EQ(reached, (std::vector<std::string>{"TdrListTasks", "TdrTestArchive"}));
  }
  // Argument errors are still rejections, decided before the operation runs.
  EXPECT_EQ(app.call("TdrListArchive", "[1, 2]").kind, Kind::Rejected);
  app.injectCallFaultForTesting({});
  CallOutcome out = app.call("TdrListTasks", "[]");
  // The list is empty although TdrTestArchive was called once for each case: a call that throws
  // leaves no task behind. It also shows that the same App still answers normally after all those
  // throws.
  EXPECT_EQ(toJsonText(out.result), R"({"code":0,"tasks":[]})");
}

// E4 opens a three-byte character and B8 continues it, so the two bytes are one broken character
// and become a single U+FFFD, written EF BF BD. FF can't occur in UTF-8 at all and is replaced by
// itself, leaving ".txt" intact. Without the replacement one bad file name could make a whole
// answer impossible to write as JSON.
TEST(Serialiser, InvalidUtf8BecomesReplacementCharacter) {
  ojson o = ojson::object();
  o["msg"] = std::string("ab\xe4\xb8");  // a character cut after two of its three bytes
  o["file"] = std::string("\xff.txt");
  EXPECT_EQ(toJsonText(o), "{\"msg\":\"ab\xEF\xBF\xBD\",\"file\":\"\xEF\xBF\xBD.txt\"}");
}

}  // namespace
}  // namespace tdr
