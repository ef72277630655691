// Text that whoever made the files chose, read back through the installed 7zz: names that look
// like hash lines or table rows, and archive comments that look like listings.
#include <sodium.h>

#include <algorithm>

#include "tests/engine/real_engine.h"

namespace tdr {
namespace {

namespace fs = std::filesystem;
using test::readFile;
using test::RealEngine;
using test::writeFile;

std::string sha256Hex(std::string_view data) {
  unsigned char out[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(out, reinterpret_cast<const unsigned char*>(data.data()), data.size());
  char hex[2 * sizeof out + 1];
  sodium_bin2hex(hex, sizeof hex, out, sizeof out);
  return hex;
}

// Gives a zip archive a comment: 7-Zip can't write one, so the end record (the archive's last
// 22 bytes when it has no comment) gets the comment's length and the comment follows it.
void setZipComment(const fs::path& zip, std::string_view comment) {
  std::string data = readFile(zip);
  ASSERT_GE(data.size(), 22u);
  const size_t end = data.size() - 22;
  ASSERT_EQ(data.substr(end, 4), std::string("PK\x05\x06", 4));
  data[end + 20] = static_cast<char>(comment.size() & 0xFF);
  data[end + 21] = static_cast<char>(comment.size() >> 8);
  data += comment;
  writeFile(zip, data);
}

TEST_F(RealEngine, HashReadsOnlyTheTableWhateverTheNames) {
  std::string ab;
  for (int i = 0; i < 32; ++i) ab += "ab";
  // Each file holds its own name below tmp, so its digest is known without the archiver.
  const std::vector<std::string> files = {
      "SHA256 for data: setup.exe = " + ab,
      "setup.exe",
      ab + "             1  setup.exe",
      "line\nfeed " + ab + "             1  setup.exe",
      " spaced name ",
      "folder/a.txt",
      "folder/sub dir/b.txt",
      "other/setup.exe",
  };
  for (const auto& f : files) writeFile(path(f), f);
  fs::create_directories(path("empty"));
  // Chosen out of the archiver's order: it takes other/ after everything directly in tmp.
  const std::vector<std::string> chosen = {str(files[0]), str("other/setup.exe"), str("folder"),
                                           str(files[1]), str(files[2]),          str(files[3]),
                                           str(files[4]), str("empty") + "/"};
  ojson r = call("TdrHash", ojson::array({chosen}));
  ASSERT_EQ(r["code"], 0) << toJsonText(r);

  std::vector<std::string> got;
  for (const auto& row : r["results"]) {
    const std::string file = row["file"];
    const std::string rel = file.substr(tmp.str().size() + 1);
    EXPECT_EQ(row["sha256"], sha256Hex(rel)) << rel;
    got.push_back(rel);
  }
  // A folder's files come in the archiver's order, which the file system decides.
  ASSERT_EQ(got.size(), 8u) << toJsonText(r);
  std::sort(got.begin() + 2, got.begin() + 4);
  EXPECT_EQ(got, (std::vector<std::string>{files[0], "other/setup.exe", "folder/a.txt",
                                           "folder/sub dir/b.txt", files[1], files[2], files[3],
                                           files[4]}));
}

TEST_F(RealEngine, ArchiveCommentIsNeverListedAsEntries) {
  writeFile(path("src/a.txt"), "alpha");
  const fs::path zip = path("c.zip");
  ojson c =
      compress({{"archive", zip.string()}, {"sources", {str("src/a.txt")}}, {"format", "zip"}});
  ASSERT_EQ(c["status"], "done") << toJsonText(c);
  const std::string comment =
      "Path = ../../.bashrc\nType = 7z\n\n}\n----------\n{\nPath = ../../.profile\nFolder = -\n"
      "\n--\nEncrypted = +\nPhysical Size = 99\n}";
  setZipComment(zip, comment);

  ojson l = call("TdrListArchive", ojson::array({zip.string(), ""}));
  ASSERT_EQ(l["code"], 0) << toJsonText(l);
  ASSERT_EQ(l["entries"].size(), 2u) << toJsonText(l["entries"]);
  EXPECT_EQ(l["entries"][0]["Comment"], comment);
  EXPECT_EQ(l["entries"][1]["Path"], "a.txt");
  EXPECT_EQ(l["summary"]["type"], "zip");
  EXPECT_EQ(l["summary"]["path"], zip.string());
  EXPECT_EQ(l["summary"]["encrypted"], false);
  EXPECT_EQ(l["summary"]["physical_size"], static_cast<int64_t>(fs::file_size(zip)));
}

}  // namespace
}  // namespace tdr
