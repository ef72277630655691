/*
 * Compares the argument lists built for the archiver with hand-written ones, element by element,
 * so a switch that moves or changes spelling fails a test. The expected lists are joined by concat
 * from a head for the command, a shared tail of switches and the names. Compression runs as a
 * parameterised suite over a table of requests, while the other builders are checked against local
 * tables or single calls. The last tests cover the path names take towards the command line: which
 * ones fit a list file, how neighbouring names are grouped into runs, and how those runs become
 * arguments again.
 */
#include "engine/jobs/commands.h"

#include <gtest/gtest.h>

#include "engine/run/platform.h"

namespace tdr {
namespace {

using Args = std::vector<std::string>;

// A name after the prefix that makes it a path relative to the current folder ("./" on POSIX).
std::string here(const char* name) { return std::string(currentFolderPrefix()) + name; }

// Expected after the command's own switches in compression, testing and editing. The comparisons
// are on whole vectors, so the order here is part of what is tested.
const Args kJobTail = {"-bb1", "-bsp1", "-y", "-sccUTF-8", "-scsUTF-8", "-spd"};
// An extraction prints no line per file: its progress line names the one it is at.
const Args kExtractTail = {"-bb0", "-bsp1", "-y", "-sccUTF-8", "-scsUTF-8", "-spd"};

// Joins the parts in the order given, and an empty part adds nothing. For example {{"t", "b.zip"},
// kJobTail} gives 8 elements, the 2 of the head and then the 6 of the tail.
Args concat(std::initializer_list<Args> parts) {
  Args out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// One row of the compression table. The name also becomes the suffix of the test's name, so
// GoogleTest needs it to be unique in the table and made of letters, digits and underscores.
struct CompressCase {
  const char* name;
  CompressReq req;
  Args want;
};

// GoogleTest finds this overload by the type of its argument and prints the case's name in
// messages; without it the struct would be shown as raw bytes.
void PrintTo(const CompressCase& c, std::ostream* os) { *os << c.name; }

class CompressArgs : public ::testing::TestWithParam<CompressCase> {};

// The sources pass through pathArgs before they reach compressArgs, while the archive is handed
// over as the request has it. The row with switch-like names therefore checks the prefix on both
// the archive and the sources.
TEST_P(CompressArgs, BuildsDesignedOrder) {
  const CompressReq& r = GetParam().req;
  EXPECT_EQ(compressArgs(r, r.Archive, pathArgs(r.Sources)), GetParam().want);
}

// Fills in just the three fields that the rows have in common. The others keep the defaults of
// CompressReq, and the "minimal" row relies on those defaults adding no switch.
CompressReq req(std::string archive, std::vector<std::string> sources, std::string format = "") {
  CompressReq r;
  r.Archive = std::move(archive);
  r.Sources = std::move(sources);
  r.Format = std::move(format);
  return r;
}

// Works on its own copy and returns it, so that a row can set further fields inside the
// initializer of the table.
CompressReq with(CompressReq r, const std::function<void(CompressReq&)>& f) {
  f(r);
  return r;
}

// The lambda at the end names each test after its row, so a failure shows the row's name in place
// of an index.
INSTANTIATE_TEST_SUITE_P(
    Table, CompressArgs,
    ::testing::Values(
        CompressCase{"minimal", req("out.7z", {"a", "b dir"}, "7z"),
                     concat({{"a", "out.7z", "-t7z"}, kJobTail, {"a", "b dir"}})},
        CompressCase{"every_switch",
                     with(req("/t/out.7z", {"/s"}, "7z"),
                          [](CompressReq& r) {
                            // The fields are set in the order in which their switches are
                            // expected: -m0, -mx, -md, -mmt, -p, -mem, -mhe, -v.
                            r.Method = "LZMA2";
                            r.Level = 9;
                            r.DictSize = "64m";
                            r.Threads = 4;
                            // Shows up as a bare "-p"; the text of the password is not in the
                            // expected list.
                            r.Password = "secret";
                            r.EncMethod = "xchacha20";
                            r.EncHeaders = true;
                            r.Volumes = "100m";
                          }),
                     concat({{"a", "/t/out.7z", "-t7z", "-m0=LZMA2", "-mx9", "-md=64m", "-mmt4",
                              "-p", "-mem=xchacha20", "-mhe=on", "-v100m"},
                             kJobTail,
                             {"/s"}})},
        CompressCase{"level_and_threads_zero_or_below",
                     with(req("o.zip", {"s"}, "zip"),
                          [](CompressReq& r) {
                            // Zero counts as not set: no "-mx0" is expected, and the negative
                            // thread count likewise yields no "-mmt".
                            r.Level = 0;
                            r.Threads = -2;
                          }),
                     concat({{"a", "o.zip", "-tzip"}, kJobTail, {"s"}})},
        CompressCase{"encryption_switches_need_a_password",
                     with(req("o.7z", {"s"}, "7z"),
                          [](CompressReq& r) {
                            // Both encryption fields are set but the password is not, so neither
                            // -mem nor -mhe may appear.
                            r.EncMethod = "xchacha20";
                            r.EncHeaders = true;
                          }),
                     concat({{"a", "o.7z", "-t7z"}, kJobTail, {"s"}})},
        CompressCase{"zip_password_is_aes256_unless_zipcrypto_is_named",
                     with(req("o.zip", {"s"}, "zip"), [](CompressReq& r) { r.Password = "pw"; }),
                     concat({{"a", "o.zip", "-tzip", "-p", "-mem=AES256"}, kJobTail, {"s"}})},
        CompressCase{"zipcrypto_only_when_chosen",
                     with(req("o.zip", {"s"}, "zip"),
                          [](CompressReq& r) {
                            r.Password = "pw";
                            // A method that is named replaces the AES256 that a zip with a
                            // password gets in the row above.
                            r.EncMethod = "ZipCrypto";
                          }),
                     concat({{"a", "o.zip", "-tzip", "-p", "-mem=ZipCrypto"}, kJobTail, {"s"}})},
        CompressCase{"password_without_method",
                     with(req("o.7z", {"s"}, "7z"), [](CompressReq& r) { r.Password = "pw"; }),
                     concat({{"a", "o.7z", "-t7z", "-p"}, kJobTail, {"s"}})},
        CompressCase{"volumes_after_encryption",
                     with(req("o.7z", {"s"}, "7z"),
                          [](CompressReq& r) {
                            // No method is named here, and for 7z that means no -mem at all; the
                            // AES256 default belongs to zip. The header switch follows -p
                            // directly, and the volume size comes last.
                            r.Password = "pw";
                            r.EncHeaders = true;
                            r.Volumes = "1m";
                          }),
                     concat({{"a", "o.7z", "-t7z", "-p", "-mhe=on", "-v1m"}, kJobTail, {"s"}})},
        CompressCase{"unknown_format_passes_no_type", req("o.rar", {"s"}, "rar"),
                     concat({{"a", "o.rar"}, kJobTail, {"s"}})},
        CompressCase{"empty_format_passes_no_type", req("o.7z", {"s"}),
                     concat({{"a", "o.7z"}, kJobTail, {"s"}})},
        CompressCase{"switch_like_names", req("-out.7z", {"-a", "@list", "b-c", "/abs/-d"}, "zst"),
                     concat({{"a", here("-out.7z"), "-tzstd"},
                             kJobTail,
                             {here("-a"), here("@list"), "b-c", "/abs/-d"}})}),
    [](const ::testing::TestParamInfo<CompressCase>& p) { return std::string(p.param.name); });

TEST(ZipPassword, PrintableAsciiOnlyAsTheArchiverTakesIt) {
  // The edges of the accepted range: the space (0x20) and 0x7F both pass, and spaces at either end
  // do no harm.
  for (const std::string& ok : std::vector<std::string>{"abc", " x ", "~!@#$%^&*()_+", "a\x7f"})
    EXPECT_TRUE(zipPasswordFits(ok)) << ok;
  // 0x1F is the last value below the range. The first two strings fail because their UTF-8 bytes
  // are 0x80 and above.
  for (const std::string& bad : std::vector<std::string>{"密码", "é", "a\tb", "a\nb", "a\x1f"})
    EXPECT_FALSE(zipPasswordFits(bad)) << bad;
}

TEST(ArchiveType, KnownFormatsAndNothingElse) {
  // The lookup is exact, so upper case or a leading space finds nothing. The left side is the
  // request's format and the right side the archiver's type: "zst" gives "zstd", but "zstd" itself
  // is no format. An empty result corresponds to the compression rows that expect no -t switch.
  const std::vector<std::pair<std::string, std::string>> table = {
      {"7z", "7z"},     {"zip", "zip"},     {"tar", "tar"}, {"zst", "zstd"},
      {"br", "brotli"}, {"lz4", "lz4"},     {"lz5", "lz5"}, {"liz", "lizard"},
      {"gzip", "gzip"}, {"bzip2", "bzip2"}, {"xz", "xz"},   {"", ""},
      {"ZIP", ""},      {"rar", ""},        {"zstd", ""},   {" 7z", ""}};
  for (const auto& [format, type] : table) EXPECT_EQ(archiveTypeOf(format), type) << format;
}

TEST(ExtractTestListHashArgs, DesignedOrderWithoutPasswords) {
  // The request is changed step by step below, so each expectation depends on the assignments
  // before it. The third value is the password, which must leave no trace in the list.
  ExtractReq x{"/a/b.7z", "/dest dir", "secret", true};
  EXPECT_EQ(extractArgs(x),
            concat({{"x", "/a/b.7z", "-o/dest dir", "-aoa", "-snz"}, kExtractTail}));
  x.Overwrite = false;
  x.Archive = "-b.7z";
  EXPECT_EQ(extractArgs(x),
            concat({{"x", here("-b.7z"), "-o/dest dir", "-aos", "-snz"}, kExtractTail}));
  // The mark of the web turned off in the settings: the archive's Zone.Identifier stays behind.
  x.MarkOfTheWeb = false;
  // The one difference from the list before is the missing -snz.
  EXPECT_EQ(extractArgs(x), concat({{"x", here("-b.7z"), "-o/dest dir", "-aos"}, kExtractTail}));
  x.MarkOfTheWeb = true;

  // The three answers to files that exist; the old flag decides only without one.
  for (const auto& [conflict, overwrite, sw] :
       std::vector<std::tuple<Conflict, bool, std::string>>{{Conflict::Rename, true, "-aou"},
                                                            {Conflict::Overwrite, false, "-aoa"},
                                                            {Conflict::Skip, true, "-aos"},
                                                            {Conflict::Unset, true, "-aoa"},
                                                            {Conflict::Unset, false, "-aos"}}) {
    // For the three explicit answers the flag is set to what would give another switch: Skip comes
    // with true, which alone would mean -aoa, yet -aos is expected.
    x.Conflict = conflict;
    x.Overwrite = overwrite;
    // Index 3 comes after the command, the archive and the -o switch. With at(), a list that is
    // too short throws instead of being read past its end.
    EXPECT_EQ(extractArgs(x).at(3), sw) << static_cast<int>(conflict) << overwrite;
  }

  EXPECT_EQ(testArgs("@b.zip"), concat({{"t", here("@b.zip")}, kJobTail}));
  EXPECT_EQ(testArgs("b.zip"), concat({{"t", "b.zip"}, kJobTail}));
  // A listing takes the archive after the switches, whereas extraction and testing take it right
  // after the command.
  EXPECT_EQ(listArgs("-x.7z"),
            (Args{"l", "-slt", "-sccUTF-8", "-scsUTF-8", "-spd", here("-x.7z")}));
  // A name with a space stays one element without quotes, since each element is an argument of its
  // own.
  EXPECT_EQ(
      hashArgs(pathArgs({"a b", "-c", "@d"})),
      (Args{"h", "-scrcSHA256", "-sccUTF-8", "-scsUTF-8", "-spd", "a b", here("-c"), here("@d")}));
  EXPECT_EQ(probeArgs(), Args{"i"});
}

// The lists the jobs run beyond the plain commands, each as the archiver must get it: the
// switches before the names, and the names after "--" where a name may look like a switch.
TEST(JobArgs, StreamsEditsAndSingleEntriesInDesignedOrder) {
  // The "--" in the middle shows that the builders pass a given list on as it is. They neither
  // prefix "-x" nor move the separator; extractOneArgs, which gets a bare name, puts in its own
  // "--".
  const Args names = {"-x", "--", "-y"};
  ExtractReq x{"-b.7z", "/dest", "", false};
  // The request has neither archive nor password: tarCompressArgs gets the output's name as a
  // separate argument, and no -p is expected.
  CompressReq c;
  c.Format = "zst";
  c.Method = "ZSTD";
  c.Level = 5;
  c.Volumes = "10m";
  const Args kNames = {"-sccUTF-8", "-scsUTF-8", "-spd"};
  // With -so the archive's data goes to standard output, so progress must go to standard error,
  // hence -bsp2 in place of -bsp1.
  const Args kStream = {"-bsp2", "-y", "-sccUTF-8", "-scsUTF-8", "-spd"};
  struct Case {
    const char* what;
    Args got, want;
  };
  // The builders run while the table is being filled. An empty list of names must give the same
  // result as no list, so a whole extraction carries no -ssc, while chosen names do.
  const std::vector<Case> table = {
      {"password trial", trialArgs("-b.7z", names), concat({{"t", here("-b.7z")}, kNames, names})},
      {"extraction of chosen names", extractArgs(x, names),
       concat({{"x", here("-b.7z"), "-o/dest", "-aos", "-snz"}, kExtractTail, {"-ssc"}, names})},
      {"extraction of everything", extractArgs(x, {}), extractArgs(x)},
      {"one entry alone", extractOneArgs("a.7z", "/tmp/o", "-n"),
       concat({{"e", "a.7z", "-o/tmp/o", "-aoa", "-y"}, kNames, {"--", "-n"}})},
      {"one entry with the mark of the web", extractOneArgs("a.7z", "/tmp/o", "-n", true),
       concat({{"e", "a.7z", "-o/tmp/o", "-aoa", "-y", "-snz"}, kNames, {"--", "-n"}})},
      {"stream out", streamOutArgs("-t.tar.gz"),
       concat({{"x", "-so", here("-t.tar.gz")}, kStream})},
      {"tar listed", tarListArgs(), concat({{"l", "-slt", "-si", "-ttar"}, kNames})},
      {"tar tested", tarTestArgs(), concat({{"t", "-si", "-ttar"}, kJobTail})},
      {"tar extracted", tarExtractArgs("/d", true, {"k/a"}, names),
       concat({{"x", "-si", "-ttar", "-o/d", "-aoa"}, kExtractTail, {"-x!k/a"}, names})},
      {"tar packed", tarPackArgs({"s"}),
       concat({{"a", "-ttar", "-so"}, kStream, {"dummy.tar", "s"}})},
      {"tar compressed", tarCompressArgs(c, "t.tar", "-o.tar.zst"),
       concat({{"a", "-sit.tar", "-tzstd", "-m0=ZSTD", "-mx5", "-v10m"},
               kJobTail,
               {here("-o.tar.zst")}})},
      {"kept switches of a zip", editKeptSwitches(true, false), Args{"-p", "-mem=AES256"}},
      {"kept switches of a 7z", editKeptSwitches(false, true), Args{"-p", "-mhe=on"}},
      {"deletion", editArgs(deleteStep(names), "-c.7z", {"-p"}),
       concat({{"d", here("-c.7z"), "-p"}, kJobTail, {"-ssc"}, names})},
      {"rename", editArgs(renameStep({"a", "b"}), "c.7z", {}),
       concat({{"rn", "c.7z"}, kJobTail, {"-ssc", "a", "b"}})},
      {"addition, in no case", editArgs(addStep({"--", "/s"}), "c.7z", {}),
       concat({{"a", "c.7z"}, kJobTail, {"--", "/s"}})},
      {"owner kept", ownerSwitches({true, true}), Args{"-snoi", "-snon"}},
      {"owner ids kept", ownerSwitches({true, false}), Args{"-snoi"}},
      {"owner not kept", ownerSwitches({false, true}), Args{}},
  };
  // EXPECT lets the loop go on after a mismatch, so one run reports each wrong row by its label.
  for (const auto& t : table) EXPECT_EQ(t.got, t.want) << t.what;
}

TEST(ExtractTestListHashArgs, PasswordNeverAnArgument) {
  // The text occurs in none of the file names used below, so finding it in an argument means that
  // the password got there.
  const std::string pw = "Pa55-word";
  CompressReq c = req("o.7z", {"s"}, "7z");
  c.Password = pw;
  c.EncHeaders = true;
  ExtractReq x{"o.7z", "d", pw, false};
  for (const Args& args : {compressArgs(c, c.Archive, pathArgs(c.Sources)), extractArgs(x),
                           testArgs("o.7z"), listArgs("o.7z")}) {
    // Searches inside each argument, which also catches a password glued to a switch, as in
    // "-pPa55-word".
    for (const auto& a : args) EXPECT_EQ(a.find(pw), std::string::npos) << a;
  }
  // The password comes back unchanged as input to be passed separately. An empty one gives no
  // value rather than an empty string.
  EXPECT_EQ(passwordInput(pw), pw);
  EXPECT_EQ(passwordInput(""), std::nullopt);
}

TEST(ListFile, NamesThatALineCannotCarryStayOnTheCommandLine) {
  // To fit, a name must be valid UTF-8, not empty, without line breaks or double quotes, and
  // without white space at its ends or a byte order mark at its start. Two literals are split in
  // the middle because a hex escape takes in every hex digit that follows: "\xBF" would otherwise
  // swallow the "b" of "bom".
  const std::vector<std::pair<std::string, bool>> table = {
      {"plain.txt", true},
      {"/abs/dir/中文 名字.7z", true},
      {"r?.txt", true},
      {"s*.txt", true},
      {"@at.txt", true},  // a list file's lines are never list references
      {"-dash", true},
      {"inner space", true},
      {"u\xC2\xA0", true},  // no-break space is not trimmed
      {"", false},
      {" lead", false},
      {"trail ", false},
      {"\ttab", false},
      {"line\nfeed", false},
      {"carriage\rreturn", false},
      {"\"quoted\"", false},
      {"a\"b", false},
      {"\xEF\xBB\xBF"
       "bom",
       false},
      {"bad\xFF"
       "byte",
       false},
      {"cut\xE4\xB8", false},          // a character cut short
      {"over\xC0\xAFlong", false},     // overlong "/"
      {"sur\xED\xA0\x80gate", false},  // a UTF-16 surrogate
      {"\xF4\x90\x80\x80", false},     // above U+10FFFF
      {"\xF0\x9F\x98\x80", true},      // U+1F600
  };
  for (const auto& [name, fits] : table) EXPECT_EQ(fitsListFile(name), fits) << name;
}

TEST(ListFile, RunsKeepTheOrderAndReferToTheirFiles) {
  // A name that does not fit a list file ends the current run. " c" and "e\nf" do not fit, so the
  // seven names become five runs: two names, one, one, one, two.
  const Args names = {"a", "b", " c", "@d", "e\nf", "-g", "h"};
  std::vector<NameRun> runs = nameRuns(names);
  // An ASSERT, because the lines below index up to runs[4] and would read past the end of a
  // shorter vector.
  ASSERT_EQ(runs.size(), 5u);
  EXPECT_TRUE(runs[0].listFile);
  EXPECT_EQ(runs[0].names, (Args{"a", "b"}));
  EXPECT_FALSE(runs[1].listFile);
  EXPECT_EQ(runs[1].names, (Args{" c"}));
  // "@d" gets a list file to itself: joining it to "a" and "b" would move it ahead of " c".
  EXPECT_EQ(runs[2].names, (Args{"@d"}));
  EXPECT_FALSE(runs[3].listFile);
  EXPECT_EQ(runs[4].names, (Args{"-g", "h"}));
  // One name per line, with a line feed after the last one too.
  EXPECT_EQ(listFileText(runs[4].names), "-g\nh\n");
  // The list files' own names begin with "@"; names left on the command line get the
  // current-folder prefix when they begin with "-" or "@".
  EXPECT_EQ(namesAsArgs(runs, {"/t/1.txt", "/t/2.txt", "/t/3.txt"}),
            (Args{"@/t/1.txt", " c", "@/t/2.txt", "e\nf", "@/t/3.txt"}));
  // "-x" goes into a list file and so needs no prefix; " y" stays on the command line. The file
  // paths are used up by the list-file runs in turn, so one path is enough for these two runs.
  const std::vector<NameRun> inline_ = nameRuns({"-x", " y"});
  EXPECT_EQ(namesAsArgs(inline_, {"/t/1.txt"}), (Args{"@/t/1.txt", " y"}));
  // Neither name fits a list file, so no paths are passed. " -x" begins with a space, not a dash,
  // and stays as it is, while "@y " gets the prefix.
  EXPECT_EQ(namesAsArgs(nameRuns({" -x", "@y "}), {}), (Args{" -x", here("@y ")}));
  EXPECT_TRUE(nameRuns({}).empty());
}

TEST(LastElement, TitlesUseTheFinalComponent) {
  // Both kinds of slash separate, whatever the platform, and any number at the end are dropped:
  // "dir\sub\\" gives "sub". A path that is nothing but a slash is returned as it stands.
  const std::vector<std::pair<std::string, std::string>> table = {{"a.7z", "a.7z"},
                                                                  {"/tmp/x/a.7z", "a.7z"},
                                                                  {"C:\\dir\\a.7z", "a.7z"},
                                                                  {"/tmp/folder/", "folder"},
                                                                  {"dir\\sub\\\\", "sub"},
                                                                  {"mixed/dir\\b.zip", "b.zip"},
                                                                  {"/", "/"},
                                                                  {"-x.7z", "-x.7z"}};
  for (const auto& [path, last] : table) EXPECT_EQ(lastElement(path), last) << path;
}

}  // namespace
}  // namespace tdr
