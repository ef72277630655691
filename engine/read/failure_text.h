#pragma once
// Why a run failed, told from the archiver's standard error in a short sentence people read,
// and the files its error lines name.
#include <string>
#include <string_view>
#include <vector>

namespace tdr {

// Why a run failed, as people say it.
enum class FailureKind {
  NeedPassword,  // encrypted, and no password was given
  WrongPassword,
  NoSpace,
  PermissionDenied,
  MissingVolume,
  Damaged,
  NotArchive,
  MissingFile,
  UnsupportedFormat,  // a format the archiver can't write
  UnsupportedMethod,  // a method the archiver can't decode
  MethodNotAllowed,   // a method or setting the chosen format can't hold
  CannotWrite,
  NoFiles,
  Other,
};
struct Failure {
  FailureKind kind = FailureKind::Other;
  // A short Chinese sentence, then, where they help, the file concerned and the archiver's
  // own words in parentheses: "找不到文件: a.txt (errno=2 : No such file or directory)".
  std::string text;
};
// From a failed run's standard error and error text. archive, when the run read one, tells a
// set cut short by a missing volume from a damaged archive.
Failure explainFailure(std::string_view stderrText, std::string_view error,
                       std::string_view archive = {});
// The members a failed extraction wrote from a wrong password and kept because only their check
// failed ("ERROR: CRC Failed in encrypted file. Wrong password? : d/a.txt"): what they hold is
// noise. Their paths as written, with '/' between the parts.
std::vector<std::string> writtenFromWrongPassword(std::string_view stderrText);
// Every file a failed run named in an error line ("ERROR: Data Error : d/a.txt", "ERROR: errno=28
// : No space left on device : /x/out/a.bin"): the text after the line's last " : ", with '/'
// between the parts. None of them is whole.
std::vector<std::string> namedInErrors(std::string_view stderrText);
// explainFailure's text.
std::string failureText(std::string_view stderrText, std::string_view error,
                        std::string_view archive = {});

}  // namespace tdr
