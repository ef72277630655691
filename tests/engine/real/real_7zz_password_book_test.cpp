// Passwords tried for the user on the real archiver: the book's and the archive's own, taken
// only when the archiver reads data with them, and never seen in the clear on the way.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/files.h"
#include "tests/engine/real/rar5_crypto.h"
#include "tests/engine/real_engine.h"
#include "tests/support/private_home.h"
#include "tests/support/recording_shell.h"
#include "tests/support/temp_dir.h"

namespace tdr::test {
namespace {

namespace fs = std::filesystem;

// The key the book is sealed with lives under HOME: the tests' own.
[[maybe_unused]] auto* const home = ::testing::AddGlobalTestEnvironment(new PrivateHome);

// Every command line of a running archiver, read from /proc while a trial runs.
class CommandLines {
 public:
  CommandLines() : thread_([this](std::stop_token stop) { watch(stop); }) {}
  ~CommandLines() { thread_.request_stop(); }
  std::vector<std::string> seen() {
    thread_.request_stop();
    if (thread_.joinable()) thread_.join();
    return {lines_.begin(), lines_.end()};
  }

 private:
  void watch(std::stop_token stop) {
    while (!stop.stop_requested()) {
      std::error_code ec;
      for (const auto& e : fs::directory_iterator("/proc", ec)) {
        // A process may end while it is read.
        try {
          std::ifstream in(e.path() / "cmdline", std::ios::binary);
          std::string line((std::istreambuf_iterator<char>(in)), {});
          if (line.find("7zz") != std::string::npos) lines_.insert(line);
        } catch (const std::exception&) {
        }
      }
    }
  }
  std::set<std::string> lines_;
  std::jthread thread_;
};

// The bytes of every file under dir.
std::string everythingUnder(const fs::path& dir) {
  std::string all;
  std::error_code ec;
  for (const auto& e : fs::recursive_directory_iterator(dir, ec))
    if (e.is_regular_file()) all += readWholeFile(e.path()).value_or("") + "\n";
  return all;
}

// The one-byte check of a ZipCrypto member: whether password passes it for the first member of
// the zip archive `bytes`.
bool passesZipCryptoCheck(const std::string& bytes, const std::string& password) {
  uint32_t table[256];
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    table[i] = c;
  }
  auto crc = [&table](uint32_t c, uint8_t b) { return table[(c ^ b) & 0xFF] ^ (c >> 8); };
  uint32_t k0 = 0x12345678, k1 = 0x23456789, k2 = 0x34567890;
  auto update = [&](uint8_t b) {
    k0 = crc(k0, b);
    k1 = (k1 + (k0 & 0xFF)) * 134775813u + 1;
    k2 = crc(k2, static_cast<uint8_t>(k1 >> 24));
  };
  for (char c : password) update(static_cast<uint8_t>(c));
  auto u16 = [&bytes](size_t at) {
    return static_cast<uint32_t>(static_cast<uint8_t>(bytes[at]) |
                                 static_cast<uint8_t>(bytes[at + 1]) << 8);
  };
  const uint32_t flags = u16(6), time = u16(10), crc32 = u16(14) | u16(16) << 16;
  const size_t header = 30 + u16(26) + u16(28);
  uint8_t last = 0;
  for (size_t i = 0; i < 12; ++i) {
    const uint16_t t = static_cast<uint16_t>(k2 | 2);
    last = static_cast<uint8_t>(bytes[header + i]) ^
           static_cast<uint8_t>((uint32_t{t} * (uint32_t{t} ^ 1u)) >> 8);
    update(last);
  }
  return last == ((flags & 8) ? (time >> 8) & 0xFF : crc32 >> 24);
}

class PasswordBookTrial : public RealEngine {
 protected:
  void SetUp() override {
    RealEngine::SetUp();
    app->startup(shell);
    writeFile(path("src/d/small.txt"), "small one\n");
    writeRandomFile(path("src/d/big.bin"), 300000);
  }

  // A book of 30 whose 29th is right.
  void fillBook(const std::string& right) {
    for (int i = 1; i <= 30; ++i) {
      const std::string pw = i == 29 ? right : "不对-" + std::to_string(i);
      ASSERT_EQ(call("TdrBookAdd", ojson::array({pw, "第" + std::to_string(i) + "个"}))["code"], 0);
    }
  }

  void make(const std::string& archive, const std::string& format, const std::string& pw,
            bool headers, const std::string& method = "") {
    ojson t = compress({{"archive", archive},
                        {"sources", ojson::array({str("src/d")})},
                        {"format", format},
                        {"password", pw},
                        {"enc_method", method},
                        {"enc_headers", headers}});
    ASSERT_EQ(t["status"], "done") << toJsonText(t);
  }

  ojson extract(const std::string& archive, const std::string& dest) {
    return runJob("TdrExtract", ojson::array({{{"archive", archive}, {"dest", str(dest)}}}));
  }

  // Nothing of the passwords in any file of the run directory or the key's home, any event
  // the page was sent, or any archiver's command line.
  void expectNowhere(const std::vector<std::string>& passwords,
                     const std::vector<std::string>& commandLines) {
    const std::string files = everythingUnder(tmp / "run") + everythingUnder(getenv("HOME"));
    std::string events;
    for (const auto& [name, value] : shell->all()) events += name + toJsonText(value);
    EXPECT_FALSE(commandLines.empty());  // the watch saw the archivers run
    EXPECT_NE(events.find("password:trial"), std::string::npos);
    for (const auto& pw : passwords) {
      SCOPED_TRACE(pw);
      EXPECT_EQ(files.find(pw), std::string::npos);
      EXPECT_EQ(events.find(pw), std::string::npos);
      for (const auto& line : commandLines) EXPECT_EQ(line.find(pw), std::string::npos);
    }
  }

  std::shared_ptr<RecordingShell> shell = std::make_shared<RecordingShell>();
};

TEST_F(PasswordBookTrial, TheTwentyNinthOfThirtyOpensEveryKind) {
  struct Kind {
    std::string name, format, method;
    bool headers;
  };
  const std::vector<Kind> kinds = {
      {"names.7z", "7z", "", true},        {"data.7z", "7z", "", false},
      {"aes.zip", "zip", "AES256", false}, {"crypto.zip", "zip", "ZipCrypto", false},
      {"data.rar", "", "", false},         {"names.rar", "", "", true}};
  const std::string right = "Right-29 密";
  const std::string zipRight = "Right-29-zip";
  fillBook(right);
  ASSERT_EQ(call("TdrBookAdd", ojson::array({zipRight, "zip"}))["code"], 0);
  const bool rar = realEngineDir() != "/usr/bin";
  CommandLines lines;
  for (const auto& k : kinds) {
    SCOPED_TRACE(k.name);
    const bool zip = k.format == "zip";
    if (k.format.empty()) {
      if (!rar) continue;
      writeEncryptedRar5(path(k.name), {{"d/small.txt", "small one\n"}, {"d/big.bin", "x"}}, right,
                         k.headers);
    } else {
      make(str(k.name), k.format, zip ? zipRight : right, k.headers, k.method);
    }
    ojson l = call("TdrListArchive", ojson::array({str(k.name), ""}));
    ASSERT_EQ(l["code"], 0) << toJsonText(l);
    if (k.headers) {
      EXPECT_EQ(l["password_found"], "已使用密码本中的密码（第29个）");
    }
    ojson t = extract(str(k.name), "out-" + k.name);
    ASSERT_EQ(t["status"], "done") << toJsonText(t);
    EXPECT_NE(t.value("result", "")
                  .find(zip ? "已使用密码本中的密码（zip）" : "已使用密码本中的密码（第29个）"),
              std::string::npos)
        << toJsonText(t);
    EXPECT_EQ(readWholeFile(path("out-" + k.name + "/d/small.txt")).value_or(""), "small one\n");
  }
  // The right one went to the front of the book.
  expectNowhere({right, zipRight, "不对-1", "不对-28", "不对-30"}, lines.seen());
}

TEST_F(PasswordBookTrial, TheArchivesOwnNameGivesThePassword) {
  const std::string archive = str("x（密码：abc）.7z");
  make(archive, "7z", "abc", true);
  ojson l = call("TdrListArchive", ojson::array({archive, ""}));
  ASSERT_EQ(l["code"], 0) << toJsonText(l);
  EXPECT_EQ(l["password_found"], "已使用文件名中的密码");
  EXPECT_FALSE(l.value("need_password", false));
  ojson t = runJob("TdrTestArchive", ojson::array({archive, ""}));
  EXPECT_EQ(t["status"], "done") << toJsonText(t);
  // A change made after such a reading keeps to the same password.
  ojson made = runJob("TdrArchiveNewFolder", ojson::array({archive, "", "", "新"}));
  EXPECT_EQ(made["status"], "done") << toJsonText(made);
  ojson again = call("TdrListArchive", ojson::array({archive, "abc"}));
  const auto paths = listedPaths(again);
  EXPECT_NE(std::find(paths.begin(), paths.end(), "新"), paths.end()) << toJsonText(again);
  // Without a right one the page asks, as before.
  const std::string other = str("plain.7z");
  make(other, "7z", "zzz", true);
  ojson asked = call("TdrListArchive", ojson::array({other, ""}));
  EXPECT_NE(asked["code"], 0);
  EXPECT_TRUE(asked.value("need_password", false)) << toJsonText(asked);
}

TEST_F(PasswordBookTrial, AWrongPasswordThatPassesTheZipCheckIsNotTaken) {
  const std::string archive = str("legacy.zip");
  // One file, so that the archive's first header is the encrypted member's.
  ojson made = compress({{"archive", archive},
                         {"sources", ojson::array({str("src/d/small.txt")})},
                         {"format", "zip"},
                         {"password", "the right one"},
                         {"enc_method", "ZipCrypto"}});
  ASSERT_EQ(made["status"], "done") << toJsonText(made);
  const std::string bytes = readWholeFile(path("legacy.zip")).value_or("");
  ASSERT_EQ(bytes.substr(0, 4), "PK\x03\x04");
  std::string fooling;
  for (int i = 0; i < 100000 && fooling.empty(); ++i) {
    const std::string guess = "wrong" + std::to_string(i);
    if (passesZipCryptoCheck(bytes, guess)) fooling = guess;
  }
  ASSERT_FALSE(fooling.empty());
  ASSERT_TRUE(passesZipCryptoCheck(bytes, "the right one"));
  ASSERT_EQ(call("TdrBookAdd", ojson::array({fooling, "fools the check"}))["code"], 0);
  ojson t = extract(archive, "out");
  EXPECT_EQ(t["status"], "failed") << toJsonText(t);
  EXPECT_TRUE(!fs::exists(path("out")) || fs::is_empty(path("out")));
  // With the right one behind it, the right one is used.
  ASSERT_EQ(call("TdrBookAdd", ojson::array({"the right one", "right"}))["code"], 0);
  ojson ok = extract(archive, "out2");
  ASSERT_EQ(ok["status"], "done") << toJsonText(ok);
  EXPECT_NE(ok.value("result", "").find("已使用密码本中的密码（right）"), std::string::npos);
  EXPECT_EQ(readWholeFile(path("out2/small.txt")).value_or(""), "small one\n");
}

}  // namespace
}  // namespace tdr::test
