#pragma once
// Record arguments of the job operations, as the bridge decodes them from the page.
#include <cstdint>
#include <string>
#include <vector>

namespace tdr {

// How an archive that exists is written: "add" or empty, the archiver's own update of it;
// "replace", a fresh archive that takes the target's place only on success.
enum class UpdateMode { Add, Replace };

// What happens to a file that already exists: "overwrite", "skip" or "rename" (the new one
// gets a free name); empty (Unset): the Overwrite flag decides, as it did before the choice
// had three answers.
enum class Conflict { Unset, Overwrite, Skip, Rename };

// Where an extraction lands: empty, the destination itself; "folder", a new folder named after
// the archive beside which the destination is, unless the archive holds one item only
// (extract_place.h).
enum class Place { Dest, Folder };

struct CompressReq {
  std::string Archive;
  std::vector<std::string> Sources;
  std::string Format;
  std::string Method;
  int64_t Level = 0;
  std::string DictSize;
  int64_t Threads = 0;
  std::string EncMethod;
  std::string Password;
  bool EncHeaders = false;
  std::string Volumes;
  UpdateMode Update = UpdateMode::Add;
  // The new archive is tested once written; the task fails when the test does.
  bool TestAfter = false;
  // After a passing test (asked for or not, a test is made), the sources go to the trash.
  bool DeleteSources = false;
};

struct ExtractReq {
  std::string Archive;
  std::string Dest;
  std::string Password;
  bool Overwrite = false;
  // Paths inside the archive, as the listing gives them (a folder brings its contents); empty:
  // everything.
  std::vector<std::string> Entries;
  // How names that aren't UTF-8 are read: empty or "auto" (detected), or an encoding's name.
  std::string NameEncoding;
  tdr::Conflict Conflict = tdr::Conflict::Unset;
  // A folder inside the archive, as the listing shows it: the chosen entries land in Dest by
  // their paths below it (what the person was looking at), not by their whole paths. Empty:
  // whole paths.
  std::string Base;
  tdr::Place Place = tdr::Place::Dest;
  // The archive's mark of the web (its Zone.Identifier stream) given to every file written, as
  // the settings say; not the page's to choose.
  bool MarkOfTheWeb = true;
};

}  // namespace tdr
