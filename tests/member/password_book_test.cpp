// The password book: kept sealed in the run directory, values never in a listing, and a book
// that can't be read set aside instead of overwritten.
#include "member/password_book.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/password_book_page.h"
#include "base/files.h"
#include "tests/support/temp_dir.h"
#ifndef _WIN32
#include "tests/support/env_guard.h"
#include "tests/support/private_home.h"
#endif

namespace tdr {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

#ifndef _WIN32
// The key is the tests' own, under a home of theirs (on Windows the user's DPAPI secret is).
[[maybe_unused]] auto* const home = ::testing::AddGlobalTestEnvironment(new test::PrivateHome);
#endif

// Every kind of value a user may save.
const std::vector<std::string> kOdd = {"简单",
                                       "abc 123",
                                       "\"quoted\" 'too'",
                                       "😀🔑",
                                       "tab\there",
                                       std::string(1000, 'x') + "尾",
                                       "\\back\\slash",
                                       "{\"json\":1}"};

// Ids come back in listing order, which is the order of adding until a reorder, so ids[i] belongs
// to the i-th password added.
std::vector<std::string> idsOf(const ojson& listing) {
  std::vector<std::string> ids;
  for (const auto& e : listing["entries"]) ids.push_back(e["id"]);
  return ids;
}

// Directory iteration has no set order, so the names are sorted before a test indexes them.
std::vector<std::string> filesIn(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Each test gets its own temporary directory, with the book under "run" inside it. Building
// another PasswordBook on the same runDir() stands for a restart: it can know only what the
// earlier one stored.
class Book : public ::testing::Test {
 protected:
  std::string runDir() const { return (dir / "run").string(); }
  fs::path file() const { return dir / "run" / PasswordBook::fileName(); }
  TempDir dir;
};

TEST_F(Book, ValuesAreSealedAndNeverListedAndSurviveARestart) {
  {
    // The inner scope ends this book before its file is read, so the checks below rest on stored
    // state alone.
    PasswordBook book(runDir());
    for (size_t i = 0; i < kOdd.size(); ++i)
      ASSERT_TRUE(book.add(kOdd[i], "备注" + std::to_string(i)).has_value());
    // The same value again keeps one entry.
    ASSERT_TRUE(book.add(kOdd[0], "").has_value());
    // Nine adds leave eight entries, because the last one repeats kOdd[0].
    EXPECT_EQ(book.listing()["count"], kOdd.size());
  }
  const std::string stored = readWholeFile(file()).value_or("");
  // The searches below would pass on an empty string without proving anything, so an unreadable or
  // empty file has to stop the test here.
  ASSERT_FALSE(stored.empty());
  PasswordBook again(runDir());
  const ojson listing = again.listing();
  const std::string listed = toJsonText(listing);
  ASSERT_EQ(listing["entries"].size(), kOdd.size());
  for (size_t i = 0; i < kOdd.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(stored.find(kOdd[i]), std::string::npos);
    EXPECT_EQ(listed.find(kOdd[i]), std::string::npos);
    EXPECT_EQ(listing["entries"][i]["masked"], kMaskedPassword);
    // For entry 0 this also shows that adding the value again with an empty note left its first
    // note in place.
    EXPECT_EQ(listing["entries"][i]["note"], "备注" + std::to_string(i));
    EXPECT_EQ(again.reveal(listing["entries"][i]["id"].get<std::string>()).value_or(""), kOdd[i]);
  }
  EXPECT_FALSE(again.reveal("nope").has_value());
  // Import and export carry one value a line and import drops blank lines, so neither a value with
  // a line break nor an empty one could make the round trip.
  EXPECT_FALSE(again.add("two\nlines", "").has_value());
  EXPECT_FALSE(again.add("", "").has_value());
}

TEST_F(Book, RemoveReorderClearAndTheTrialOrder) {
  PasswordBook book(runDir());
  for (const char* pw : {"a", "b", "c", "d"}) ASSERT_TRUE(book.add(pw, "").has_value());
  // Taken once, before the edits: an id must go on naming its entry after others are removed or
  // moved.
  auto ids = idsOf(book.listing());
  ASSERT_TRUE(book.remove(ids[1]).has_value());  // b
  ASSERT_TRUE(book.reorder({ids[3], ids[0], ids[2]}).has_value());
  auto order = [&book] {
    std::vector<std::string> pws;
    for (const auto& c : book.candidates()) pws.push_back(c.password);
    return pws;
  };
  EXPECT_EQ(order(), (std::vector<std::string>{"d", "a", "c"}));
  // A stale order is refused whole.
  EXPECT_FALSE(book.reorder({ids[3], ids[0]}).has_value());
  // Three ids for three entries, so a check of the count alone would let this through: d is named
  // twice and c is left out.
  EXPECT_FALSE(book.reorder({ids[3], ids[3], ids[0]}).has_value());
  // The most recently successful go first; the rest keep the book's order.
  book.noteSuccess("c");
  // c succeeded first and a after it, so a leads, c follows, and d, which never succeeded, comes
  // last.
  book.noteSuccess("a");
  EXPECT_EQ(order(), (std::vector<std::string>{"a", "c", "d"}));
  // A fresh book gives the same first candidate, so the successes are stored and not just held in
  // memory.
  EXPECT_EQ(PasswordBook(runDir()).candidates().front().password, "a");
  ASSERT_TRUE(book.setEnabled(false).has_value());
  EXPECT_TRUE(book.candidates().empty());
  EXPECT_FALSE(PasswordBook(runDir()).listing()["enabled"].get<bool>());
  ASSERT_TRUE(book.setEnabled(true).has_value());
  ASSERT_TRUE(book.clear().has_value());
  EXPECT_EQ(PasswordBook(runDir()).listing()["count"], 0);
}

TEST_F(Book, TenThousandImportedAndExportedInOrder) {
  // The text opens with a UTF-8 byte order mark. Left in place, it would become part of the first
  // password.
  std::string text = "\xEF\xBB\xBF";
  std::vector<std::string> want;
  for (int i = 0; i < 10000; ++i) {
    // Every third value ends in Chinese text: pw-0中文, pw-1, pw-2, pw-3中文.
    want.push_back("pw-" + std::to_string(i) + (i % 3 ? "" : "中文"));
    // The two leading spaces and the mixed line ends must be gone after reading, since want holds
    // the bare values.
    text += "  " + want.back() + (i % 2 ? "\r\n" : "\n");
    if (i % 1000 == 0) text += "\n" + want.front() + "\n";  // blank lines and repeats
  }
  auto lines = bookImportLines(text);
  ASSERT_TRUE(lines.has_value());
  PasswordBook book(runDir());
  // The result counts only values new to the book: 10000 despite the ten repeats of the first one,
  // then 0 for the same lines again. Each fallback differs from the expected number, so a failed
  // import can't pass.
  EXPECT_EQ(book.importLines(*lines).value_or(0), 10000u);
  EXPECT_EQ(book.importLines(*lines).value_or(1), 0u);
  std::string exported;
  for (const auto& w : want) exported += w + "\n";
  EXPECT_EQ(PasswordBook(runDir()).exportText(), exported);
}

TEST(BookImport, ReadsUtf8OrGbk) {
  // "密码一" and "第二" in GBK.
  const std::string gbk = "\xC3\xDC\xC2\xEB\xD2\xBB\r\n\xB5\xDA\xB6\xFE";
  // These bytes are not valid UTF-8 (0xC3 must be followed by 0x80 to 0xBF, and 0xDC is not),
  // which is what tells the two encodings apart here.
  EXPECT_EQ(bookImportLines(gbk).value_or(std::vector<std::string>{}),
            (std::vector<std::string>{"密码一", "第二"}));
  // A lone carriage return ends a line too, the blank line is dropped and the spaces around 二 are
  // trimmed.
  EXPECT_EQ(bookImportLines("一\n\n 二 \r三").value_or(std::vector<std::string>{}),
            (std::vector<std::string>{"一", "二", "三"}));
}

TEST_F(Book, ADamagedBookIsSetAsideAndKept) {
  ASSERT_TRUE(PasswordBook(runDir()).add("secret-1", "").has_value());
  std::string bytes = readWholeFile(file()).value_or("");
  ASSERT_GT(bytes.size(), 20u);
  // XOR with a nonzero value is certain to change the byte, while the length stays the same.
  bytes[bytes.size() / 2] ^= 0x55;
  ASSERT_TRUE(writeFileAtomic(file(), bytes).has_value());
  PasswordBook book(runDir());
  const ojson listing = book.listing();
  // A damaged book is no failed call: the listing succeeds with no entries, and the notice carries
  // the news.
  EXPECT_EQ(listing["code"], 0);
  EXPECT_EQ(listing["count"], 0);
  EXPECT_NE(listing.value("notice", "").find("已损坏"), std::string::npos) << toJsonText(listing);
  EXPECT_FALSE(book.listing().contains("notice"));  // told once
  ASSERT_TRUE(book.add("new", "").has_value());
  const auto names = filesIn(dir / "run");
  ASSERT_EQ(names.size(), 2u);
  // A name sorts before any longer name that starts with it, so the new book is first and the
  // set-aside copy second.
  EXPECT_EQ(names[0], PasswordBook::fileName());
  EXPECT_TRUE(names[1].starts_with(PasswordBook::fileName() + ".unreadable-"));
  EXPECT_EQ(readWholeFile(dir / "run" / names[1]).value_or(""), bytes);
}

#ifndef _WIN32
TEST_F(Book, AnotherUsersKeyCannotReadIt) {
  ASSERT_TRUE(PasswordBook(runDir()).add("mine-only", "n").has_value());
  const std::string sealedBytes = readWholeFile(file()).value_or("");
  {
    TempDir otherHome;
    // The key is found through HOME, so another home means another key. The last read below needs
    // the first HOME back, which leaving this scope brings about.
    test::EnvGuard homeGuard("HOME", otherHome.str());
    PasswordBook stranger(runDir());
    const ojson listing = stranger.listing();
    EXPECT_EQ(listing["count"], 0);
    EXPECT_TRUE(listing.contains("notice"));
    EXPECT_TRUE(stranger.candidates().empty());
  }
  // The set-aside copy is whole; with the right key it still reads.
  const auto names = filesIn(dir / "run");
  // Just the set-aside copy: the stranger added nothing, so no new book was written.
  ASSERT_EQ(names.size(), 1u);
  // Back under its usual name, the file is again the one a new PasswordBook opens.
  fs::rename(dir / "run" / names[0], file());
  EXPECT_EQ(readWholeFile(file()).value_or(""), sealedBytes);
  EXPECT_EQ(PasswordBook(runDir()).candidates().at(0).password, "mine-only");
}
#endif

}  // namespace
}  // namespace tdr
