/*
 * Checks how an archiver's error output becomes a failure kind and a Chinese sentence that usually
 * quotes the deciding line in parentheses. The inputs are the captured standard error, the
 * runner's own error text and the name of the archive read, which can change the verdict.
 * explainFailure gives kind and text, failureText the text alone. Captured runs cover the known
 * wordings; handmade strings cover rule order, the fallbacks and the cut of long quotes.
 */
#include "engine/read/failure_text.h"

#include <gtest/gtest.h>

#include "engine/read/text.h"
#include "tests/engine/fixtures.h"

namespace tdr {
namespace {

using test::fixture;

TEST(ExplainFailure, CapturedArchiverFailures) {
  struct Case {
    const char* capture;  // fail-<capture>-7zz2602.stderr.txt
    const char* archive;  // the archive the run read, if any
    FailureKind kind;
    std::string text;
  };
  using K = FailureKind;
  // The archive name decides between two readings of the same words: "Unexpected end of archive"
  // is a missing volume for vol.7z.001, with or without a folder before it, but damage for cut.7z.
  // The quoted line follows the verdict, so one zip capture quotes the early end for vol.zip.001
  // and the CRC failure for vol.zip. A needed password is the one verdict here that quotes
  // nothing; a missing file's path moves out of the parentheses into the sentence.
  const std::vector<Case> table = {
      {"list-need-password", "names.7z", K::NeedPassword, "此归档已加密，需要输入密码"},
      {"test-need-password", "data.7z", K::NeedPassword, "此归档已加密，需要输入密码"},
      {"list-wrong-password", "names.7z", K::WrongPassword,
       "密码错误 (names.7z : Cannot open encrypted archive. Wrong password?)"},
      {"extract-wrong-password", "data.7z", K::WrongPassword,
       "密码错误 (Data Error in encrypted file. Wrong password? : src/a.txt)"},
      {"compress-add-wrong-password", "", K::WrongPassword,
       "密码错误 (Data Error in encrypted file. Wrong password?)"},
      {"list-not-archive", "src/a.txt", K::NotArchive,
       "不是归档文件，或格式无法识别 (src/a.txt : Cannot open the file as archive)"},
      {"test-not-archive", "src/r.bin", K::NotArchive,
       "不是归档文件，或格式无法识别 (Cannot open the file as archive)"},
      {"list-missing-archive", "absent.7z", K::MissingFile,
       "找不到文件: absent.7z (errno=2 : No such file or directory)"},
      {"compress-missing-source", "", K::MissingFile,
       "找不到文件: src/absent.txt (errno=2 : No such file or directory)"},
      {"hash-missing-source", "", K::MissingFile,
       "找不到文件: src/absent.txt (errno=2 : No such file or directory)"},
      {"compress-zip-lzma2", "", K::MethodNotAllowed,
       "所选格式不支持这种压缩方法或参数 (E_NOTIMPL : Not implemented)"},
      {"compress-tar-method", "", K::MethodNotAllowed,
       "所选格式不支持这种压缩方法或参数 (E_INVALIDARG : One or more arguments are invalid)"},
      {"compress-unwritable-format", "", K::UnsupportedFormat,
       "引擎不能写入这种归档格式 (Unsupported archive type)"},
      {"test-damaged", "crc.7z", K::Damaged, "归档已损坏 (CRC Failed : src/r.bin)"},
      {"extract-damaged", "crc.7z", K::Damaged, "归档已损坏 (CRC Failed : src/r.bin)"},
      {"list-truncated", "cut.7z", K::Damaged, "归档已损坏 (Unexpected end of archive)"},
      {"test-truncated", "cut.7z", K::Damaged, "归档已损坏 (Unexpected end of archive)"},
      {"list-missing-volume", "vol.7z.001", K::MissingVolume,
       "分卷缺失或不完整 (Unexpected end of archive)"},
      {"test-missing-volume", "/a/vol.7z.001", K::MissingVolume,
       "分卷缺失或不完整 (Unexpected end of archive)"},
      {"test-missing-zip-volume", "vol.zip.001", K::MissingVolume,
       "分卷缺失或不完整 (Unexpected end of archive)"},
      // The same words without a volume's name: a damaged archive.
      {"test-missing-zip-volume", "vol.zip", K::Damaged, "归档已损坏 (CRC Failed : src/r.bin)"},
      {"compress-no-space", "", K::NoSpace, "磁盘空间不足 (errno=28 : No space left on device)"},
      {"extract-no-space", "plain.7z", K::NoSpace,
       "磁盘空间不足 (errno=28 : No space left on device)"},
      {"compress-permission-denied", "", K::PermissionDenied,
       "没有权限访问 (errno=13 : Permission denied)"},
      {"compress-unreadable-source", "", K::PermissionDenied,
       "没有权限访问: secret.txt (errno=13 : Permission denied)"},
      {"hash-unreadable-source", "", K::PermissionDenied,
       "没有权限访问: secret.txt (errno=13 : Permission denied)"},
      {"extract-permission-denied", "plain.7z", K::PermissionDenied,
       "没有权限访问: ro/src (Cannot create folder : errno=13 : Permission denied)"},
  };
  for (const auto& c : table) {
    SCOPED_TRACE(c.capture);
    const std::string base = std::string("fail-") + c.capture + "-7zz2602.";
    const std::string code = fixture(base + "code.txt");
    // Builds the runner's error text from the captured exit code; trimSpace removes white space
    // around the number in the fixture.
    Failure f = explainFailure(fixture(base + "stderr.txt"),
                               "exit status " + std::string(trimSpace(code)), c.archive);
    EXPECT_EQ(f.kind, c.kind);
    EXPECT_EQ(f.text, c.text);
    // The empty runner error must change nothing: once the words on standard error are recognised,
    // the exit status has no part in the sentence.
    EXPECT_EQ(failureText(fixture(base + "stderr.txt"), "", c.archive), c.text);
  }
  EXPECT_TRUE(failureText(fixture("test-wrong-password-7zz2602.stderr.txt"), "exit status 2")
                  .starts_with("密码错误 ("));
}

TEST(ExplainFailure, OwnErrorsUnknownWordsAndLimits) {
  struct Case {
    std::string err, error, want;
  };
  const std::string long500(500, 'x');
  // Standard error comes first, and white space alone counts as nothing. Bare "ERROR:" and
  // "WARNING:" headings say nothing either, so the runner's text is quoted, or no parentheses
  // appear if that is empty too. The long line loses its leading blanks before it is measured:
  // "nothing known " is 14 bytes, which leaves 146 of the x's within the limit of 160. The
  // ellipsis comes on top.
  const std::vector<Case> table = {
      // Nothing on standard error: the runner's own text, as a sentence.
      {"  \n", "exit status 2", "引擎运行失败 (exit status 2)"},
      {"", "killed by signal 9", "引擎运行失败 (killed by signal 9)"},
      {"", "未找到 7z 引擎，请在设置中指定 engine 目录（含 7zz）",
       "未找到 7z 引擎，请在设置中指定 engine 目录（含 7zz）"},
      {"", "已取消", "已取消"},
      // Words the table doesn't know: the first line that says something.
      {"\nERROR:\nSomething new happened\nmore\n", "exit status 2",
       "引擎报告错误 (Something new happened)"},
      {"ERROR:\n\nWARNING:", "exit status 2", "引擎报告错误 (exit status 2)"},
      {"ERROR:", "", "引擎报告错误"},
      {"  nothing known " + long500 + "\n", "exit status 1",
       "引擎报告错误 (nothing known " + std::string(160 - 14, 'x') + "…)"},
      // The earlier rule wins, wherever its key stands.
      {"ERROR: CRC Failed : a\nERROR: Wrong password : a\n", "", "密码错误 (Wrong password : a)"},
      {"Headers Error then Data error", "", "归档已损坏 (Headers Error then Data error)"},
      {"No files to process", "", "没有可处理的文件 (No files to process)"},
  };
  for (const auto& c : table) EXPECT_EQ(failureText(c.err, c.error), c.want) << c.err;
}

TEST(ExplainFailure, CutsBeforeACharacterNeverInsideOne) {
  // 158 ASCII bytes then three-byte characters: the 160-byte cut falls inside the first one.
  std::string err = "Data Error " + std::string(147, 'y') + "中文中文";
  std::string msg = failureText(err, "");
  EXPECT_EQ(msg, "归档已损坏 (Data Error " + std::string(147, 'y') + "…)");
  // These bytes are U+FFFD, which toJsonText writes in place of invalid UTF-8, so finding them
  // would mean the cut had split a character.
  EXPECT_EQ(toJsonText(ojson(msg)).find("\xEF\xBF\xBD"), std::string::npos);
  // Every captured failure leads with a Chinese sentence.
  for (const char* f :
       {"fail-list-need-password-7zz2602.stderr.txt", "fail-compress-zip-lzma2-7zz2602.stderr.txt",
        "compress-unsupported-type-7zz2602.stderr.txt"}) {
    std::string text = failureText(fixture(f), "exit status 2");
    ASSERT_FALSE(text.empty());
    // The common Chinese characters start at U+4E00, encoded as E4 B8 80, so a lead byte below E4
    // means other text came first. The cast matters where char is signed, as such bytes would be
    // negative there.
    EXPECT_GE(static_cast<unsigned char>(text[0]), 0xE4) << text;
  }
}

}  // namespace
}  // namespace tdr
