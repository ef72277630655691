// The listing read as it arrives: the same records and summary as the readers of the whole text,
// written byte for byte as the serialiser writes them; the archive's leading records; the
// compact listing's exact split of paths; and names read with another encoding.
#include "engine/read/list_stream.h"

#include <algorithm>
#include <cstdlib>
#include <random>
#include <set>

#include "engine/jobs/commands.h"
#include "engine/read/listing_text.h"
#include "tests/engine/real_engine.h"

namespace tdr {
namespace {

// The encodings every summary offers the page, in the engine's order.
const ojson kEncodingChoices = {"UTF-8", "GBK",   "Big5",   "Shift_JIS", "EUC-JP",      "EUC-KR",
                                "CP437", "CP866", "CP1251", "KOI8-R",    "Windows-1252"};

namespace fs = std::filesystem;
using test::RealEngine;
using test::writeFile;

// Latin-1 read as UTF-8: every byte is its own character.
std::string latin1(std::string_view raw) {
  std::string out;
  for (char ch : raw) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x80) {
      out += ch;
    } else {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

std::string streamed(std::string_view text, size_t chunk, ListingShape shape,
                     const NameEncodingNote& note = {}) {
  ListingStream s(shape);
  for (size_t at = 0; at < text.size(); at += chunk) s.feed(text.substr(at, chunk));
  return s.finish(note);
}

// The path of entry i of a compact listing.
std::string joined(const ojson& view, size_t i) {
  const std::string dir = view["dirs"][view["dir"][i].get<size_t>()];
  const std::string name = view["name"][i];
  return dir.empty() ? name : dir + "/" + name;
}

TEST(JsonString, WrittenAsTheSerialiserWritesIt) {
  std::vector<std::string> cases = {
      "",
      "plain.txt",
      "quote\" back\\slash",
      std::string("ctl\x01\x1f\x7f\b\t\n\f\r", 11),
      std::string("nul\0in", 6),
      "中文名.txt",
      "\xF0\x9F\x98\x80 emoji",
      "ab\xe4\xb8",  // cut at the end
      "\xe4\xb8"
      "A",                                                              // cut before an ASCII byte
      "\xe4\xc3\xa9",                                                   // cut before a new sequence
      "\xc0\xaf \xe0\x80\x80 \xed\xa0\x80 \xf4\x90\x80\x80 \xf5 \xff",  // never valid
      "\x80\xbf lone continuations",
  };
  std::mt19937 rng(7);
  const char alphabet[] =
      "a/\"\\\n\x01\x7f\x80\xbf\xc2\xdf\xe0\xa0\xed\x9f\xef\xf0\x90\xf4\x8f\xff";
  for (int n = 0; n < 3000; ++n) {
    std::string s(rng() % 12, ' ');
    for (char& c : s) c = alphabet[rng() % (sizeof alphabet - 1)];
    cases.push_back(s);
  }
  for (const auto& s : cases) {
    std::string mine;
    appendJsonString(mine, s);
    ASSERT_EQ(mine, toJsonText(ojson(s))) << testing::PrintToString(s);
    // Valid exactly when the strict serialiser takes it.
    bool strict = true;
    try {
      (void)ojson(s).dump();
    } catch (const ojson::exception&) {
      strict = false;
    }
    EXPECT_EQ(isValidUtf8(s), strict) << testing::PrintToString(s);
  }
}

class ListingStreamTest : public RealEngine {
 protected:
  // Runs a shell command in the test's folder.
  void sh(const std::string& command) {
    const std::string full =
        "cd '" + tmp.path().string() + "' && (" + command + ") >/dev/null 2>&1";
    ASSERT_EQ(std::system(full.c_str()), 0) << command;
  }
  std::string listingText(const std::string& archive, const std::string& pw = "") {
    RunOutput r =
        app->engine.run7z(std::stop_token{}, listArgs(str(archive)), {}, passwordInput(pw));
    EXPECT_TRUE(r.ok()) << r.failure << r.stderrText;
    return r.stdoutText;
  }
  // A zip whose names are Latin-1 bytes without the flag that marks them UTF-8.
  void latin1Zip(const std::string& name) {
    sh("python3 -c \"import zipfile\n"
       "z = zipfile.ZipFile('" +
       name +
       "', 'w')\n"
       "z.writestr('cafQ.txt', b'x')\n"
       "z.writestr('dir/naQve/x.txt', b'y')\n"
       "z.writestr('plain.txt', b'z')\n"
       "z.close()\n"
       "d = open('" +
       name +
       "', 'rb').read().replace(b'cafQ', b'caf\\\\xe9')"
       ".replace(b'naQve', b'na\\\\xefve')\n"
       "open('" +
       name + "', 'wb').write(d)\"");
  }
  // A zip whose names end in white space, one in a carriage return.
  void spacedZip(const std::string& name) {
    sh("python3 -c \"import zipfile\n"
       "z = zipfile.ZipFile('" +
       name +
       "', 'w')\n"
       "for n in ['report.txt ', 'tab\\t', 'cr\\r', ' both ', 'd /x.txt\\t ']: "
       "z.writestr(n, n)\n"
       "z.close()\"");
  }
  // A tar whose names the page can't take at face value.
  void oddTar(const std::string& name) {
    sh("python3 -c \"import tarfile, io\n"
       "t = tarfile.open('" +
       name +
       "', 'w', format=tarfile.GNU_FORMAT, encoding='latin-1')\n"
       "for n in ['../up.txt', '/abs.txt', 'a//b.txt', 'back\\\\\\\\slash.txt', 'dup.txt', "
       "'dup.txt', 'caf\\\\xe9/x.txt', 'd/', 'd/e/f.txt', '/', '//twice']:\n"
       "  ti = tarfile.TarInfo(n)\n"
       "  folder = n.endswith('/')\n"
       "  if folder: ti.type = tarfile.DIRTYPE\n"
       "  ti.size = 0 if folder else 1\n"
       "  t.addfile(ti, None if folder else io.BytesIO(b'x'))\n"
       "t.close()\"");
  }
};

// Records and summary are those of the whole-text readers, written as the serialiser writes
// them, whatever size the pieces arrive in; the operation's answer is the same text.
TEST_F(ListingStreamTest, SameAnswerAsTheWholeTextReaders) {
  // The parser alone: names as the archiver printed them.
  app->engine.setNameReading({});
  writeFile(path("d/a.txt"), "alpha\n");
  writeFile(path("d/sub/b.txt"), "beta\n");
  writeFile(path("d/中文.txt"), "gamma\n");
  test::writeRandomFile(path("big.bin"), 3000);
  sh("7zz a -bd plain.7z d");
  sh("7zz a -bd -v1k set.7z big.bin");
  sh("7zz a -bd -mhe=on -psecret locked.7z d");
  sh("7zz a -bd empty.7z -x'!*' d");
  // A comment that looks like the archiver's own lines, closed by a "}" line of its own.
  sh("python3 -c \"import zipfile\n"
     "z = zipfile.ZipFile('noted.zip', 'w')\n"
     "z.writestr('x.txt', b'x')\n"
     "z.comment = b'line one\\n}\\nPath = fake\\n----------\\n{\\n\\nType = zip'\n"
     "z.close()\"");
  latin1Zip("latin.zip");
  oddTar("odd.tar");
  spacedZip("spaced.zip");
  sh("7zz a -bd mixed.zip d/a.txt && 7zz a -bd -psecret mixed.zip d/sub");
  struct Case {
    const char* archive;
    const char* password;
    size_t header;
    const char* encoding;
  };
  const Case cases[] = {
      {"plain.7z", "", 1, "UTF-8"},        {"set.7z.001", "", 3, "UTF-8"},
      {"locked.7z", "secret", 1, "UTF-8"}, {"empty.7z", "", 1, "UTF-8"},
      {"noted.zip", "", 1, "UTF-8"},       {"latin.zip", "", 1, "raw"},
      {"odd.tar", "", 1, "raw"},           {"spaced.zip", "", 1, "UTF-8"},
      {"mixed.zip", "secret", 1, "UTF-8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.archive);
    const std::string text = listingText(c.archive, c.password);
    ojson want = ojson::object();
    want["code"] = 0;
    want["entries"] = parseListSLT(text);
    want["summary"] = parseSummary(text);
    want["summary"]["header_records"] = c.header;
    want["summary"]["entry_count"] = want["entries"].size() - c.header;
    want["summary"]["name_encoding"] = c.encoding;
    want["summary"]["name_encoding_auto"] = true;
    want["summary"]["name_encodings"] = kEncodingChoices;
    const std::string wantText = toJsonText(want);
    for (size_t chunk : {size_t{1}, size_t{5}, size_t{4096}, text.size() + 1})
      ASSERT_EQ(streamed(text, chunk, ListingShape::Records, {c.encoding, true}), wantText)
          << "pieces of " << chunk;
    EXPECT_EQ(app->engine.TdrListArchive(str(c.archive), c.password).text, wantText);
  }
  // The comment was read as the archive's own value, its lines never as records.
  const ojson noted = parseListSLT(listingText("noted.zip"));
  EXPECT_EQ(noted[0]["Comment"], "line one\n}\nPath = fake\n----------\n{\n\nType = zip");
  EXPECT_EQ(noted.size(), 2u);
}

// A listing cut short (the archiver stopped) anywhere in the archive's comment: the text that
// came answers as when read whole, also when its last line, without its line end, opens the
// comment.
TEST(ListingStreamCut, AnswersAsTheWholeTextWhereverTheCommentIsCut) {
  const std::string full =
      "Listing archive: a.zip\n\n--\nPath = a.zip\nType = zip\nComment = \n{\nline one\n}\n"
      "Physical Size = 9\n\n----------\nPath = x.txt\nSize = 1\n\n";
  const size_t opened = full.find("{");
  for (size_t cut : {full.find("Comment"), opened, opened + 1, opened + 4, full.find("}") + 1,
                     full.find("----------")}) {
    const std::string text = full.substr(0, cut);
    SCOPED_TRACE(text);
    ojson want = ojson::object();
    want["code"] = 0;
    want["entries"] = parseListSLT(text);
    want["summary"] = parseSummary(text);
    want["summary"]["header_records"] = 1;
    want["summary"]["entry_count"] = want["entries"].size() - 1;
    want["summary"]["name_encoding"] = "UTF-8";
    want["summary"]["name_encoding_auto"] = true;
    want["summary"]["name_encodings"] = kEncodingChoices;
    for (size_t chunk : {size_t{1}, size_t{3}, text.size() + 1})
      EXPECT_EQ(streamed(text, chunk, ListingShape::Records), toJsonText(want)) << chunk;
  }
}

// A listing of many megabytes, so that what is already read is dropped while it is fed: records
// cut at every place by the chunks still answer as the text read whole, and the text given back
// for a failure's answer is the archiver's, byte for byte.
TEST(ListingStreamLarge, ReadingWhileDroppingWhatIsReadAnswersAsTheWholeText) {
  std::string text =
      "\n7-Zip (z) 26.02 (x64)\n\nScanning the drive for archives:\n1 file, 9 bytes\n\n"
      "Listing archive: big.7z\n\n--\nPath = big.7z\nType = 7z\nPhysical Size = 9\n"
      "Method = Copy\nSolid = -\nBlocks = 0\n\n----------\n";
  for (int i = 0; i < 60000; ++i) {
    const std::string dir = "d" + std::to_string(i / 1000) + (i % 7 ? "" : "/深");
    text += "Path = " + dir + "/f" + std::to_string(i) +
            ".txt\nFolder = -\nSize = " + std::to_string(i) +
            "\nPacked Size = " + std::to_string(i / 2) +
            "\nModified = 2026-01-01 00:00:00.1234567\nAttributes = A -rw-r--r--\n" +
            (i % 1000 == 999 ? "Comment = 长一点的说明" + std::string(3000, 'x') + "\n" : "") +
            "CRC = \n\n";
  }
  ASSERT_GT(text.size(), 5u << 20);
  const NameEncodingNote note{"UTF-8", true};
  for (ListingShape shape : {ListingShape::Records, ListingShape::View}) {
    ListingStream whole(shape);
    whole.feedWhole(std::string(text));
    const std::string want = whole.finish(note);
    for (size_t chunk : {size_t{3}, size_t{4093}, size_t{65536 + 13}, size_t{(1 << 20) + 5}}) {
      SCOPED_TRACE(chunk);
      ListingStream s(shape);
      for (size_t at = 0; at < text.size(); at += chunk)
        s.feed(std::string_view(text).substr(at, chunk));
      EXPECT_EQ(s.finish(note), want);
      ListingStream failed(shape);
      for (size_t at = 0; at < text.size(); at += chunk)
        failed.feed(std::string_view(text).substr(at, chunk));
      EXPECT_TRUE(failed.takeText() == text);
    }
  }
}

// The compact listing's pieces joined with the rest the answer holds: the whole listing.
std::string joinPieces(const std::vector<std::string>& pieces, const std::string& rest) {
  ojson all = ojson::parse(rest);
  for (const char* col : {"dirs", "dir", "name", "size", "packed", "mtime", "is_dir"}) {
    ojson joined = ojson::array();
    for (const auto& p : pieces) {
      const ojson piece = ojson::parse(p);
      for (const auto& v : piece[col]) joined.push_back(v);
    }
    for (const auto& v : all[col]) joined.push_back(v);
    all[col] = std::move(joined);
  }
  return toJsonText(all);
}

// The compact listing handed out piece by piece while it is read, as the web shell streams it:
// the pieces and the rest joined are the whole answer, byte for byte, however the text arrives;
// names read again with another encoding start the pieces over.
TEST_F(ListingStreamTest, PiecesJoinToTheWholeAnswer) {
  writeFile(path("d/a.txt"), "alpha\n");
  writeFile(path("d/sub/b.txt"), "beta\n");
  writeFile(path("d/中文.txt"), "gamma\n");
  writeFile(path("d/sub/deeper/c.txt"), "delta\n");
  test::writeRandomFile(path("big.bin"), 3000);
  sh("7zz a -bd plain.7z d");
  sh("7zz a -bd -v1k set.7z big.bin d");
  sh("7zz a -bd -mhe=on -psecret locked.7z d");
  sh("7zz a -bd empty.7z -x'!*' d");
  latin1Zip("latin.zip");
  oddTar("odd.tar");

  // Names read again: the pieces so far are dropped, the answer holds everything.
  {
    std::vector<std::string> pieces;
    int restarts = 0;
    ListingParts parts{[&](std::string_view p) { pieces.emplace_back(p); },
                       [&] {
                         ++restarts;
                         pieces.clear();
                       },
                       1};
    const std::string whole = app->engine.TdrListArchiveView(str("latin.zip"), "", "").text;
    const std::string rest =
        app->engine.TdrListArchiveViewStreamed(str("latin.zip"), "", "", {}, parts).text;
    EXPECT_EQ(restarts, 1);
    EXPECT_EQ(joinPieces(pieces, rest), whole);
  }

  app->engine.setNameReading({});
  struct Case {
    const char* archive;
    const char* password;
  };
  const Case cases[] = {{"plain.7z", ""}, {"set.7z.001", ""}, {"locked.7z", "secret"},
                        {"empty.7z", ""}, {"latin.zip", ""},  {"odd.tar", ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.archive);
    const std::string text = listingText(c.archive, c.password);
    const NameEncodingNote note{"UTF-8", true};
    const std::string whole = streamed(text, text.size() + 1, ListingShape::View, note);
    for (size_t chunk : {size_t{1}, size_t{7}, size_t{200}}) {
      ListingStream s(ListingShape::View);
      std::vector<std::string> pieces;
      for (size_t at = 0; at < text.size(); at += chunk) {
        s.feed(text.substr(at, chunk));
        if (std::string p = s.takeViewPart(); !p.empty()) pieces.push_back(std::move(p));
      }
      const std::string rest = s.finish(note);
      EXPECT_EQ(joinPieces(pieces, rest), whole) << "pieces of " << chunk;
      // One piece per entry but the last, which only the end of the text completes.
      if (chunk == 1) {
        EXPECT_GE(pieces.size() + 1, ojson::parse(whole)["name"].size());
      }
    }
    // Through the operation, with the archiver's own pieces.
    std::vector<std::string> pieces;
    ListingParts parts{[&](std::string_view p) { pieces.emplace_back(p); }, [] { FAIL(); }, 1};
    const std::string rest =
        app->engine.TdrListArchiveViewStreamed(str(c.archive), c.password, "", {}, parts).text;
    EXPECT_EQ(joinPieces(pieces, rest),
              app->engine.TdrListArchiveView(str(c.archive), c.password, "").text);
  }
}

TEST_F(ListingStreamTest, FailuresAnswerAsBefore) {
  writeFile(path("d/a.txt"), "alpha\n");
  sh("7zz a -bd -mhe=on -psecret locked.7z d");
  writeFile(path("notes.txt"), "not an archive\n");
  for (const char* op : {"TdrListArchive", "TdrListArchiveView"}) {
    SCOPED_TRACE(op);
    ojson args = ojson::array({str("locked.7z"), ""});
    if (std::string_view(op) == "TdrListArchiveView") args.push_back("");
    ojson closed = call(op, args);
    EXPECT_EQ(closed["code"], -1);
    EXPECT_EQ(closed["need_password"], true);
    EXPECT_TRUE(closed["raw"].get<std::string>().find("Listing archive") != std::string::npos);
    args[0] = str("notes.txt");
    ojson notArchive = call(op, args);
    EXPECT_EQ(notArchive["code"], -1);
    EXPECT_EQ(notArchive["need_password"], false);
    EXPECT_EQ(notArchive["msg"].get<std::string>().rfind("读取归档失败: ", 0), 0u);
  }
}

// The compact listing gives every entry's exact path back, however odd, with the columns of
// its record.
TEST_F(ListingStreamTest, CompactListingSplitsPathsExactly) {
  app->engine.setNameReading({});
  oddTar("odd.tar");
  const ojson records = call("TdrListArchive", ojson::array({str("odd.tar"), ""}));
  const ojson view = call("TdrListArchiveView", ojson::array({str("odd.tar"), "", ""}));
  ASSERT_EQ(view["code"], 0) << view;
  const size_t header = view["summary"]["header_records"];
  ASSERT_EQ(header, 1u);
  EXPECT_EQ(view["header"], ojson::array({records["entries"][0]}));
  EXPECT_EQ(view["summary"], records["summary"]);
  const ojson& entries = records["entries"];
  ASSERT_EQ(view["name"].size(), entries.size() - header);
  for (const char* column : {"dir", "size", "packed", "mtime", "is_dir"})
    EXPECT_EQ(view[column].size(), view["name"].size()) << column;
  std::set<std::string> dirs;
  for (const auto& d : view["dirs"]) EXPECT_TRUE(dirs.insert(d.get<std::string>()).second) << d;
  std::vector<std::string> seen;
  for (size_t i = 0; i + header < entries.size(); ++i) {
    const ojson& e = entries[i + header];
    SCOPED_TRACE(e.dump());
    EXPECT_EQ(joined(view, i), e.value("Path", std::string()));
    EXPECT_EQ(view["size"][i], e.contains("Size") ? ojson(std::stoll(e["Size"].get<std::string>()))
                                                  : ojson(nullptr));
    EXPECT_EQ(view["mtime"][i], e.value("Modified", std::string()));
    EXPECT_EQ(view["is_dir"][i], e.value("Folder", std::string()) == "+" ? 1 : 0);
    seen.push_back(joined(view, i));
  }
  // The odd paths really were in the listing.
  for (const char* p : {"../up.txt", "/abs.txt", "a//b.txt", "back\\slash.txt", "", "//twice",
                        "caf\xEF\xBF\xBD/x.txt"})
    EXPECT_NE(std::find(seen.begin(), seen.end(), p), seen.end()) << p;
  EXPECT_EQ(std::count(seen.begin(), seen.end(), "dup.txt"), 2);
}

// Both answers name the archive as its own records do, and the names as stored; encryption is
// the archive's, whatever its last entry is.
TEST_F(ListingStreamTest, TheSummaryIsTheArchives) {
  writeFile(path("d/a.txt"), "alpha\n");
  writeFile(path("d/sub/b.txt"), "beta\n");
  fs::create_directories(path("zz"));
  spacedZip("spaced.zip");
  sh("7zz a -bd mixed.zip d/a.txt && 7zz a -bd -psecret mixed.zip d/sub");
  // Every file AES-encrypted; the last entry is a folder, which a zip never encrypts.
  sh("7zz a -bd -tzip -psecret -mem=AES256 aes.zip d/a.txt zz");
  sh("7zz a -bd -psecret locked.7z d");
  struct Case {
    const char* archive;
    bool encrypted;
    const char* encryption;  // "" when the listing says nothing of it
    const char* method;
  };
  const Case table[] = {
      {"spaced.zip", false, "none", "Store"},
      {"mixed.zip", true, "some", "Store, ZipCrypto Store"},
      {"aes.zip", true, "all", "AES-256 Store"},
      {"locked.7z", true, "all", "LZMA2:12 7zAES"},
  };
  for (const auto& c : table) {
    SCOPED_TRACE(c.archive);
    const ojson records = call("TdrListArchive", ojson::array({str(c.archive), "secret"}));
    ASSERT_EQ(records["code"], 0) << toJsonText(records);
    const ojson view = call("TdrListArchiveView", ojson::array({str(c.archive), "secret", ""}));
    EXPECT_EQ(view["summary"], records["summary"]);
    const ojson& s = records["summary"];
    EXPECT_EQ(s["path"], str(c.archive));
    EXPECT_EQ(s["encrypted"], c.encrypted);
    EXPECT_EQ(s["encryption"], c.encryption);
    EXPECT_EQ(s["method"], c.method);
    EXPECT_EQ(s["physical_size"], static_cast<int64_t>(fs::file_size(path(c.archive))));
  }
  const ojson spaced = call("TdrListArchiveView", ojson::array({str("spaced.zip"), "", ""}));
  std::vector<std::string> names;
  for (size_t i = 0; i < spaced["name"].size(); ++i) names.push_back(joined(spaced, i));
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names,
            (std::vector<std::string>{" both ", "cr\r", "d /x.txt\t ", "report.txt ", "tab\t"}));
}

// Paths the archiver may print but that no archive here makes, and missing columns.
TEST(CompactListing, SplitsAnyPrintedPath) {
  const std::vector<std::string> paths = {"/",   "//", "a/",     "/a/b", "a\\b/c",
                                          "x//", "..", "../../", "a",    "a/b/c/d"};
  std::string text = "--\nPath = a.7z\nType = 7z\n\n----------\n";
  for (const auto& p : paths) text += "Path = " + p + "\nSize = 12\nAttributes = D\n\n";
  text += "Path = lone\nFolder = +\nPacked Size = x\n";
  const ojson view = ojson::parse(streamed(text, 3, ListingShape::View));
  ASSERT_EQ(view["name"].size(), paths.size() + 1);
  for (size_t i = 0; i < paths.size(); ++i) {
    EXPECT_EQ(joined(view, i), paths[i]);
    EXPECT_EQ(view["size"][i], 12);
    EXPECT_EQ(view["is_dir"][i], 1);
  }
  const size_t last = paths.size();
  EXPECT_EQ(joined(view, last), "lone");
  EXPECT_EQ(view["size"][last], nullptr);
  EXPECT_EQ(view["packed"][last], nullptr);  // not a number
  EXPECT_EQ(view["mtime"][last], "");
  EXPECT_EQ(view["is_dir"][last], 1);
  EXPECT_EQ(view["summary"]["entry_count"], paths.size() + 1);
}

// Names that aren't UTF-8 are read with the encoding chosen from them, or with the one asked
// for; without a reader only UTF-8 is offered.
TEST_F(ListingStreamTest, NamesReadWithAnotherEncoding) {
  latin1Zip("latin.zip");
  const std::string zip = str("latin.zip");
  auto paths = [](const ojson& listing) {
    std::vector<std::string> out;
    for (size_t i = listing["summary"]["header_records"]; i < listing["entries"].size(); ++i)
      out.push_back(listing["entries"][i]["Path"]);
    return out;
  };
  const std::vector<std::string> asRead = {"caf\xC3\xA9.txt", "dir/na\xC3\xAFve/x.txt",
                                           "plain.txt"};
  const std::vector<std::string> asPrinted = {"caf\xEF\xBF\xBD.txt", "dir/na\xEF\xBF\xBDve/x.txt",
                                              "plain.txt"};

  // The engine's own reader decides a zip's unflagged names together: Latin-1 bytes read as
  // nothing East-Asian or Cyrillic, so they take the zip's own default, CP437 (é is Θ there).
  ojson found = call("TdrListArchiveAs", ojson::array({zip, "", "auto"}));
  EXPECT_EQ(paths(found), (std::vector<std::string>{"caf\xCE\x98.txt", "dir/na\xE2\x88\xA9ve/x.txt",
                                                    "plain.txt"}));
  EXPECT_EQ(found["summary"]["name_encoding"], "CP437");

  // No reader: shown as printed, other encodings refused.
  app->engine.setNameReading({});
  ojson raw = call("TdrListArchiveAs", ojson::array({zip, "", "auto"}));
  EXPECT_EQ(paths(raw), asPrinted);
  EXPECT_EQ(raw["summary"]["name_encoding"], "raw");
  for (const char* enc : {"GBK", "KOI8-R"}) {
    EXPECT_EQ(call("TdrListArchiveAs", ojson::array({zip, "", enc})),
              failureResult(std::string("不支持的文件名编码: ") + enc));
  }

  std::vector<std::vector<std::string>> asked;
  std::vector<std::string> decodedWith;
  app->engine.setNameReading(NameReading{
      [&](const std::vector<std::string>& odd, const std::string& requested) {
        asked.push_back(odd);
        EXPECT_EQ(requested, "");
        return std::string("CP437");
      },
      [&](std::string_view name, const std::string& encoding) -> std::optional<std::string> {
        decodedWith.push_back(encoding);
        return latin1(name);
      }});
  ojson chosen = call("TdrListArchive", ojson::array({zip, ""}));
  EXPECT_EQ(paths(chosen), asRead);
  EXPECT_EQ(asked, (std::vector<std::vector<std::string>>{{"caf\xE9.txt", "dir/na\xEFve/x.txt"}}));
  EXPECT_EQ(chosen["summary"]["name_encoding"], "CP437");
  EXPECT_EQ(chosen["summary"]["name_encoding_auto"], true);
  // The archive's own record keeps its path.
  EXPECT_EQ(chosen["entries"][0]["Path"], zip);

  ojson view = call("TdrListArchiveView", ojson::array({zip, "", ""}));
  for (size_t i = 0; i < asRead.size(); ++i) EXPECT_EQ(joined(view, i), asRead[i]);

  decodedWith.clear();
  ojson gbk = call("TdrListArchiveAs", ojson::array({zip, "", "GBK"}));
  EXPECT_EQ(paths(gbk), asRead);
  EXPECT_EQ(gbk["summary"]["name_encoding"], "GBK");
  EXPECT_EQ(gbk["summary"]["name_encoding_auto"], false);
  EXPECT_EQ(decodedWith, (std::vector<std::string>{"GBK", "GBK"}));  // non-ASCII names only

  ojson utf8 = call("TdrListArchiveAs", ojson::array({zip, "", "UTF-8"}));
  EXPECT_EQ(paths(utf8), asPrinted);
  EXPECT_EQ(utf8["summary"]["name_encoding"], "UTF-8");
  EXPECT_EQ(utf8["summary"]["name_encoding_auto"], false);
}

}  // namespace
}  // namespace tdr
