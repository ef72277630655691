#pragma once
// Changing an archive in place: adding files and folders, deleting and renaming entries, making
// a folder, and putting an edited file back. Every change is made to a copy beside the archive,
// which takes the archive's place by a rename only when the archiver succeeded; the archive
// itself is never written.
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "engine/jobs/file_watch.h"

namespace tdr {

// The change made to an archive in place; each is an operation of its own on the page.
enum class EditAction { Add, Delete, Rename, Mkdir, Update };

struct EditReq {
  std::string Archive;
  std::string Password;
  EditAction Action = EditAction::Add;
  // add, mkdir: the folder inside the archive that receives the new items ("" the root).
  std::string Folder;
  // add: files and folders on disk.
  std::vector<std::string> Sources;
  // delete: the paths to delete (a folder goes with everything beneath it); rename, update: the
  // one entry, as the listing shows it.
  std::vector<std::string> Entries;
  // rename: the new last element of the entry's path; mkdir: the new folder's name.
  std::string Name;
  // update: the edited file on disk that replaces the entry.
  std::string File;
};

// What identifies an archive file's state: its size and modification time. A different stamp
// means another program wrote it.
struct FileStamp {
  int64_t size = -1;
  int64_t mtimeNs = 0;
  bool operator==(const FileStamp&) const = default;
};
// The file's stamp, or nothing when it can't be read.
std::optional<FileStamp> stampOf(const std::filesystem::path& file);

// Why a name can't be the new last element of a path inside an archive, or nothing.
std::optional<std::string> refuseEntryName(std::string_view name);

// The archiver's types whose archives it can change: 7z, zip and tar.
bool editableType(std::string_view type);

// The arguments of a rename of `from` to the last element `to` inside the archive whose raw
// entry paths are `paths`: old and new name of the entry and of everything beneath it, in
// pairs. Nothing when no entry is or lies under `from`.
std::vector<std::string> renamePairs(const std::vector<std::string>& paths, const std::string& from,
                                     const std::string& to);

// A path inside an archive joined from a folder ("" the root) and a name.
std::string insidePath(const std::string& folder, const std::string& name);

// A file opened from an archive and watched for changes, as the page is told of it.
struct EditedFile {
  std::string path;      // the copy on disk
  std::string archive;   // where it came from
  std::string entry;     // its path inside the archive, as the listing showed it
  bool removed = false;  // the copy is gone: nothing can go back
};

// The engine's memory of archives being changed and of the files opened from them. Every
// member is safe to call from any thread.
class EditState {
 public:
  // The stamp the archive had when it was last read or written by this program.
  void noteSeen(const std::string& archive, const FileStamp& stamp);
  std::optional<FileStamp> seen(const std::string& archive) const;
  // One change at a time per archive: false when another one runs.
  bool claim(const std::string& archive);
  void release(const std::string& archive);

  // Watches a file opened from an archive; the password it was opened with goes back with it.
  void watch(const std::string& path, const std::string& archive, const std::string& password,
             const std::string& entry);
  // The watched files that changed or went since they were opened or last answered.
  std::vector<EditedFile> changed();
  // The answer to a change: forgets it until the file changes again ("ignore"), or gives the
  // request that puts the file back ("update"). Nothing: the path isn't a changed file.
  std::optional<EditReq> answer(const std::string& path, bool update);

 private:
  struct Watched {
    std::string archive, password, entry;
    FileStamp stamp;
    bool pending = false;
    bool removed = false;
  };
  mutable std::mutex mu_;
  std::map<std::string, FileStamp> seen_;
  std::set<std::string> busy_;
  std::map<std::string, Watched> watched_;
  FileWatch watch_;
};

std::shared_ptr<EditState> newEditState();

}  // namespace tdr
