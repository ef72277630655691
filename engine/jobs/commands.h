#pragma once
// The archiver's argument lists, built without running anything. Passwords never appear in
// them: the runner feeds a password on the archiver's standard input.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/jobs/requests.h"
#include "engine/run/name_args.h"

namespace tdr {

// The archiver's type name for a format chosen in the page ("zst" -> "zstd"), or empty text
// for an empty or unknown format.
std::string archiveTypeOf(std::string_view format);

// The final component of a path after trailing separators are removed; both "\" and "/"
// separate components.
std::string lastElement(std::string_view path);

// What the runner feeds on standard input: nothing for an empty password.
std::optional<std::string> passwordInput(const std::string& password);

// Every name as a path argument.
std::vector<std::string> pathArgs(const std::vector<std::string>& names);

// Every command that names files or archives carries "-spd": names are taken literally, never
// as wildcards ("r?.txt" is one file, not r1.txt and r2.txt).
// UTF-8 on the console and in list files, and names taken literally ("-spd").
void addNameSwitches(std::vector<std::string>& args);
// A job's switches: its items (a line each, or with ItemLines::none only in its progress line)
// and progress on standard output, yes to every question, and the name switches. A line per
// item costs an extraction of many small files a flushed write each through the pipe, more
// than a fifth of its time at 100,000 files; its progress line names the file it is at.
enum class ItemLines { each, none };
void addJobSwitches(std::vector<std::string>& args, ItemLines lines = ItemLines::each);

std::vector<std::string> probeArgs();
// The archiver's arguments that name a file's type without listing its entries: a listing that
// matches no entry, with an empty password so that an encrypted archive fails at once instead
// of asking for one.
std::vector<std::string> archiveKindArgs(const std::string& path);
std::vector<std::string> listArgs(const std::string& archive);
// names: the files as arguments (namesAsArgs or pathArgs).
std::vector<std::string> hashArgs(const std::vector<std::string>& names);
// The same with the digests named ("CRC32", "SHA1", "SHA256", "MD5"), in that order.
std::vector<std::string> hashArgs(const std::vector<std::string>& names,
                                  const std::vector<std::string>& algorithms);
// A non-empty password adds a bare "-p" (read from standard input) and enables the encryption
// switches; a zip archive is encrypted with AES-256 unless another method is named. archive is the
// path written (the job's temporary name); sources the sources as arguments (namesAsArgs or
// pathArgs).
std::vector<std::string> compressArgs(const CompressReq& req, const std::string& archive,
                                      const std::vector<std::string>& sources);
std::vector<std::string> extractArgs(const ExtractReq& req);
// The switch for files that already exist: "-aoa" (overwrite), "-aos" (skip), "-aou" (rename
// the new one).
std::string conflictSwitch(const ExtractReq& req);
// Whether the archiver takes the password for a zip archive (it takes printable ASCII only).
bool zipPasswordFits(std::string_view password);
std::vector<std::string> testArgs(const std::string& archive);

// A password's trial on the entries names (arguments already made): tested, nothing written.
std::vector<std::string> trialArgs(const std::string& archive,
                                   const std::vector<std::string>& names);
// extractArgs with the chosen names (arguments already made), matched in their case.
std::vector<std::string> extractArgs(const ExtractReq& req, const std::vector<std::string>& names);
// One entry (its raw name) written alone into the folder into, without its folders, over
// whatever is there.
std::vector<std::string> extractOneArgs(const std::string& archive, const std::string& into,
                                        const std::string& raw, bool markOfTheWeb = false);

// A tarball is read and written by two processes: one for the compressed stream, one for the
// tar inside it, joined by a pipe.
// The stream of archive decompressed to standard output.
std::vector<std::string> streamOutArgs(const std::string& archive);
// The tar on standard input listed, tested, or extracted into dest (kept: paths inside it that
// are never written; names: arguments already made).
std::vector<std::string> tarListArgs();
std::vector<std::string> tarTestArgs();
std::vector<std::string> tarExtractArgs(const std::string& dest, bool overwrite,
                                        const std::vector<std::string>& kept,
                                        const std::vector<std::string>& names);
// The sources (arguments already made) packed into a tar on standard output.
std::vector<std::string> tarPackArgs(const std::vector<std::string>& sources);
// The tar on standard input, named inner inside, compressed as req asks into written.
std::vector<std::string> tarCompressArgs(const CompressReq& req, const std::string& inner,
                                         const std::string& written);

// An archive's edit is a list of steps, each a command and its names (arguments already made).
// The switches every step of an encrypted archive's edit carries: the password, the zip's AES,
// the 7z's hidden names.
std::vector<std::string> editKeptSwitches(bool zipAes, bool hiddenNames);
std::vector<std::string> deleteStep(const std::vector<std::string>& names);
std::vector<std::string> renameStep(const std::vector<std::string>& pairs);
std::vector<std::string> addStep(const std::vector<std::string>& names);
// The owner an added file's archive member keeps: its ids, and with them its user and group
// names.
struct StoredOwner {
  bool ids = false;
  bool names = false;
};
std::vector<std::string> ownerSwitches(const StoredOwner& owner);
// A step's whole argument list for the archive copy, with the kept switches.
std::vector<std::string> editArgs(const std::vector<std::string>& step, const std::string& copy,
                                  const std::vector<std::string>& kept);

}  // namespace tdr
