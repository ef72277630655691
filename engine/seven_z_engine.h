#pragma once
// The engine driver: every contact with the archiver.
#include <chrono>
#include <condition_variable>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "engine/jobs/edit_archive.h"
#include "engine/jobs/password_candidates.h"
#include "engine/jobs/requests.h"
#include "engine/read/list_stream.h"
#include "engine/read/progress.h"
#include "engine/run/process.h"
#include "tasks/registry.h"

namespace tdr {

// What the engine reads from the application's settings, handed to it at construction so the
// engine knows nothing of where settings live.
struct EngineSettings {
  std::string runDir;
  // The configured engine directory (read afresh at every use: the page may change it).
  std::function<std::string()> engineDir;
  // Takes the directory the start-up step chose in place of the configured one, and saves it.
  std::function<void(const std::string& found)> adoptEngineDir;
  // Told of every archive that was listed, created or extracted successfully (the recent
  // archives); may be empty.
  std::function<void(const std::string& archive)> archiveUsed;
  // The configured default thread count (0: the archiver decides); may be empty.
  std::function<int64_t()> defaultThreads;
  // The saved passwords to try on an archive given none, in order (empty: none).
  std::function<std::vector<PasswordCandidate>()> savedPasswords;
  // Told of a saved password that the archiver verified; may be empty.
  std::function<void(const std::string& password)> savedPasswordUsed;
  // Told how far a trial of passwords on an archive is (done of total); may be empty.
  std::function<void(const std::string& archive, size_t done, size_t total)> trialProgress;
  // Whether extracted files get the archive's mark of the web; may be empty (they do).
  std::function<bool()> markOfTheWeb;
};

// A password found for an archive given none, and the page's words for where it came from.
struct FoundPassword {
  std::string password;
  std::string text;
};

class RunPlan;

// Names in legacy code pages read by the detector and iconv (engine/name_encoding.h).
NameReading legacyNameReading();

// Standard output that a job keeps: only its end matters once progress has been read from it.
inline constexpr size_t kJobOutputTail = 64 * 1024;
// Standard output kept whole (a listing, a hash table: the caller reads all of it).
inline constexpr size_t kKeepAllOutput = static_cast<size_t>(-1);

// What one archiver run gives: both output texts (standard output whole, or for jobs only its
// tail), and the failure's text (empty on success).
struct RunOutput {
  std::string stdoutText;
  std::string stderrText;
  std::string failure;
  bool ok() const { return failure.empty(); }
};

// Called on the output reader with the percentage and the segment of output that carried it.
using ProgressFn = std::function<void(int percent, std::string_view line)>;

// What a job follows of one run: the percentages, the items and sizes that the archiver
// announces (all called on the output reader), and where the run's process registers so that
// pausing the job stops it.
struct RunWatch {
  ProgressFn progress;
  std::function<void(const ItemSegment& item)> item;
  std::function<void(const SizeSegment& size)> size;
  PauseControl* pause = nullptr;
};

class SevenZEngine {
 public:
  SevenZEngine(TaskRegistry& tasks, EngineSettings settings)
      : tasks(tasks), settings(std::move(settings)), nameReading(legacyNameReading()) {}

  // Start-up step: the engine folder chosen afresh (chooseEngineDir: beside the program, the
  // saved one while it holds the archiver, else located again) and saved when it changed.
  void startup();
  // Whether the configured folder holds the archiver now.
  bool engineReady() const;
  // Whether what is extracted keeps the archive's mark of the web (on unless turned off).
  bool markOfTheWeb() const { return !settings.markOfTheWeb || settings.markOfTheWeb(); }

  // The first candidate directory holding the archiver, or empty text.
  std::string locateEngineDir() const;
  // The archiver's path in the configured engine directory.
  std::expected<std::string, std::string> sevenZExe() const;
  // The full path of a stream program ("zstd", "brotli", "lz4") found like the archiver: the
  // engine directory, beside this program, then the search path; empty text when none is.
  std::string streamProgram(std::string_view program) const;
  // Runs the archiver with args. A password, when given, is fed on standard input (never on
  // the command line); otherwise standard input is the null device.
  RunOutput run7z(std::stop_token token, const std::vector<std::string>& args,
                  const ProgressFn& progress = {},
                  const std::optional<std::string>& password = std::nullopt) const;
  // The same, followed by a job: its reports and its pause control.
  RunOutput run7zWatched(std::stop_token token, const std::vector<std::string>& args,
                         const RunWatch& watch, const std::optional<std::string>& password) const;
  // Runs the plan's processes (through plan.groups, so a cancel reaches all of them) and keeps
  // the last keepOut bytes of standard output. Temporary files and renames stay the caller's.
  RunOutput runPlan(std::stop_token token, RunPlan& plan, const ProgressFn& progress = {},
                    size_t keepOut = kJobOutputTail) const;
  // The same, followed by a job: every process of the plan registers with the watch's pause
  // control as well, so a pause stops all of them.
  RunOutput runPlan(std::stop_token token, RunPlan& plan, const RunWatch& watch,
                    size_t keepOut = kJobOutputTail) const;

  // The same, with the last process's standard output handed to onOut as it arrives, on the
  // thread that reads it; nothing of it is kept.
  RunOutput runPlanInto(std::stop_token token, RunPlan& plan, const OutputSink& onOut,
                        const RunWatch& watch = {}) const;

  ojson TdrCheckEngine();
  // The first line of the found engine's `i` output ("7-Zip (z) 26.02 (x64) : ..."), or empty
  // text when no engine is found or it can't run. Kept per archiver file, so asking again
  // runs the archiver only after the engine directory or the file itself changed.
  std::string engineVersion() const;
  // The listing: every record of the archiver's technical listing, and a summary. The token
  // abandons it (a tarball's is read whole and may take long): its processes are killed.
  JsonText TdrListArchive(const std::string& archive, const std::string& password,
                          std::stop_token token = {});
  // The same, the entries' names read with an encoding ("" or "auto": found from the names).
  JsonText TdrListArchiveAs(const std::string& archive, const std::string& password,
                            const std::string& encoding, std::stop_token token = {});
  // The compact listing for the page: the archive's records, then the entries as columns.
  JsonText TdrListArchiveView(const std::string& archive, const std::string& password,
                              const std::string& encoding, std::stop_token token = {});
  // The same, handed out while the archiver still lists: parts.part gets each piece of
  // entries (ListingStream::takeViewPart) and may block while its reader is behind; the answer
  // then holds only the entries not yet handed out. When the names are read again with another
  // encoding at the end, parts.restart is called first and the answer holds every entry.
  JsonText TdrListArchiveViewStreamed(const std::string& archive, const std::string& password,
                                      const std::string& encoding, std::stop_token token,
                                      const ListingParts& parts);
  // How names in other encodings than UTF-8 are read; without it, only "", "auto" and
  // "UTF-8" are accepted and such names are shown as printed. Set before page calls arrive.
  void setNameReading(NameReading reading) { nameReading = std::move(reading); }
  // Hashing ends with its token (the page call's): the archiver is stopped and the answer is
  // "已取消".
  ojson TdrHash(const std::vector<std::string>& files, std::stop_token token = {});
  // The digests named in algorithms ("CRC32", "SHA1", "SHA256", "MD5") of the files: each
  // result has the file and a key per digest, its name in lower case.
  ojson TdrHashWith(const std::vector<std::string>& files,
                    const std::vector<std::string>& algorithms, std::stop_token token = {});
  ojson TdrCompress(const CompressReq& req);
  ojson TdrExtract(const ExtractReq& req);
  ojson TdrTestArchive(const std::string& archive, const std::string& password);
  // Extracts one file of the archive into this process's private folder, read-only, and opens
  // it with the desktop's default application: code, path (the copy), msg.
  // Only documents are opened (text, images, audio, video, PDF, office documents, archives),
  // never programs; the copy is at most openSizeCap() bytes. The token abandons the opening.
  ojson TdrOpenEntry(const std::string& archive, const std::string& password,
                     const std::string& entry, std::stop_token token = {});
  // Changes the archive in place (edit_archive.h), as a task: code, task_id. Refused at once
  // for formats the archiver can't write, volume sets, a read-only archive, an archive that
  // another program wrote since this one read it, and while another change of it runs.
  ojson TdrEditArchive(const EditReq& req);
  // The files opened from archives that were changed or removed since: code, files (path,
  // archive, entry, name, removed).
  ojson TdrEditedFiles();
  // The answer to a changed file: "update" puts it back into its archive (code, task_id),
  // "ignore" forgets the change until the next one (code).
  ojson TdrAnswerEdit(const std::string& path, const std::string& answer);
  // Watches a copy opened from an archive, so that its changes can go back.
  void watchOpened(const std::string& copy, const std::string& archive, const std::string& password,
                   const std::string& entry);
  // The archive as it was when this program read it (before the listing ran).
  void noteListed(const std::string& archive, std::optional<FileStamp> stamp);

  // What is at a path: code, exists, is_dir, size, and volume_set (path.001 exists).
  ojson TdrPathInfo(const std::string& path);
  // Which of the paths inside an archive already exist under dest as something other than a
  // folder, asked before an extraction
  // so nothing is overwritten without a question: code, count, and up to ten of them in
  // "examples". A path that would leave dest never counts.
  ojson TdrFindExisting(const std::string& dest, const std::vector<std::string>& paths);

  // Whether path is an archive: the archiver opens it and names a type of the archives'
  // allow-list, or it is an archive whose names are encrypted.
  bool isArchive(const std::string& path) const;
  // For quitting: stops every archiver this engine runs now or starts later, and waits up to
  // the deadline until none of them runs; whether none does.
  bool endEveryRun(std::chrono::milliseconds deadline);
  // The password for an archive given none: one found for it before in this run, or the first
  // candidate (password_candidates.h) the archiver verifies, tried in parallel. Nothing when the
  // archive needs none or none is right. progress(done, total) as candidates fail.
  std::optional<FoundPassword> findPassword(
      const std::string& archive, std::stop_token token,
      const std::function<void(size_t, size_t)>& progress = {}) const;
  // Only the one found before in this run.
  std::optional<FoundPassword> foundBefore(const std::string& archive) const;
  // Passes a successfully used archive on to the settings' archiveUsed.
  void noteArchiveUsed(const std::string& archive) const {
    if (settings.archiveUsed && !archive.empty()) settings.archiveUsed(archive);
  }

 private:
  // The archiver file a version line was read from, as it was then.
  struct KnownEngine {
    std::string exe;
    std::filesystem::file_time_type modified;
    uintmax_t size = 0;
    std::string version;
  };
  // TdrEditArchive once the password is known.
  ojson editArchive(const EditReq& req);
  JsonText listing(const std::string& archive, const std::string& password,
                   const std::string& encoding, ListingShape shape, std::stop_token token = {},
                   const ListingParts* parts = nullptr);
  static std::optional<KnownEngine> describeFile(const std::string& exe);
  // Held while one archiver run lasts: its token fires with the caller's or when the engine
  // ends every run.
  class RunScope;
  void remember(KnownEngine known, std::string_view out) const;

  TaskRegistry& tasks;  // not owned
  EngineSettings settings;
  mutable std::mutex knownMu_;
  mutable std::optional<KnownEngine> known_;
  NameReading nameReading;
  std::shared_ptr<EditState> edits_ = newEditState();
  // Fired once, by endEveryRun; runs counts the runs in progress.
  mutable std::stop_source ending_;
  mutable std::mutex runsMu_;
  mutable std::condition_variable runsEnded_;
  mutable size_t runs_ = 0;
  // The passwords found for archives given none, by archive path, for the calls that follow.
  mutable std::mutex foundMu_;
  mutable std::map<std::string, FoundPassword> found_;
};

}  // namespace tdr
