#pragma once
// What an extraction leaves out before the archiver writes anything, decided from the listing:
// the encrypted files when no password was given (the archiver would empty a file of the same
// name, or write noise under it, before it finds it can't go on), and the files whose place is
// a file the job itself reads (the archive, or another volume of its set), which it would
// replace while reading it. The others are written as asked.
#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "base/files.h"
#include "engine/jobs/extract_plan.h"

namespace tdr {

// The files an extraction of archive reads: the archive and the other volumes of its set
// (".001", ".002", …; "name.part1.rar", "name.part2.rar", …) that exist, each by its identity
// and its file name.
struct ReadFile {
  FileIdentity id;
  std::string name;
};
std::vector<ReadFile> filesReadBy(const std::filesystem::path& archive);

// The paths below dest, as an archive's members would name them ("a.tar.gz", "sub/a.tar.gz"),
// at which the files an extraction of archive reads lie, when they lie below dest (found by
// the folders' identities, so a link or another spelling of dest counts). For a tarball
// extracted through a pipe, which is written without its listing: the tar's writer is told to
// leave those paths alone.
std::vector<std::string> readFilesBelow(const std::filesystem::path& archive,
                                        const std::filesystem::path& dest);

// Where the chosen files land: below dest by their paths as shown with encoding, cut at
// stagedBase (a raw folder path) when the extraction starts from a folder inside the archive.
struct Landing {
  std::filesystem::path dest;
  std::string encoding;
  std::string stagedBase;
};

struct NarrowedNames {
  // With something held back: the archiver's names for what is written (the files and the
  // folders that hold nothing held back); otherwise the names as chosen.
  std::vector<std::string> names;
  HeldBack held;
};

// The chosen names (raw, as rawNamesOf gives them; empty: the whole archive) less what is held
// back. Only a file whose name could be one the job reads (the same but for letter case, a
// name not in ASCII, or a short "~" name) is looked up on disk, so that a large archive costs
// no more than a pass over its entries. Stops with "已取消" when token fires.
std::optional<NarrowedNames> narrowExtraction(const std::vector<ListedEntry>& entries,
                                              const std::vector<std::string>& names,
                                              bool passwordGiven, const Landing& landing,
                                              const std::vector<ReadFile>& read,
                                              std::stop_token token = {});

// narrowExtraction for job's landing (its destination, encoding and base folder): job.held
// records what is held back and names becomes what is written. The error when nothing would be
// written: kNeedPassword when something encrypted was chosen, else the files that were left
// out.
std::expected<void, std::string> holdBack(ExtractJob& job, const std::vector<ListedEntry>& entries,
                                          std::vector<std::string>& names, bool passwordGiven,
                                          std::stop_token token);

// The words for what was held back. Encrypted files left out: the task's error, saying what
// was written ("已解压 12 个文件；3 个加密文件需要密码: …"); nothing else: empty.
std::string lockedText(const HeldBack& held);
// Files left out because they would replace the archive: the line the result text gains.
std::string selfNamedText(const HeldBack& held);

// The text of an extraction that finds nothing it can write without a password.
inline constexpr const char* kNeedPassword = "此归档已加密，需要输入密码";

}  // namespace tdr
