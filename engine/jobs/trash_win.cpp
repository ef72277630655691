// The recycle bin, through the shell's file operation with undo allowed.
#include <windows.h>
// shellapi.h needs windows.h first.
#include <shellapi.h>

#include <string>
#include <system_error>

#include "engine/jobs/trash.h"

namespace tdr {

std::expected<void, std::string> moveToTrash(const std::filesystem::path& path) {
  // The operation takes a list of names, each ended by a NUL, and the list by a second one.
  std::error_code ec;
  // Relative names are read against the current folder, which a shell operation may not share.
  std::wstring from = std::filesystem::absolute(path, ec).wstring();
  if (ec) from = path.wstring();
  from.push_back(L'\0');
  from.push_back(L'\0');
  SHFILEOPSTRUCTW op{};
  op.wFunc = FO_DELETE;
  op.pFrom = from.c_str();
  op.fFlags = FOF_ALLOWUNDO | FOF_NOCONFIRMATION | FOF_NOERRORUI | FOF_SILENT;
  const int result = SHFileOperationW(&op);
  if (result != 0) return std::unexpected("无法移到回收站（错误 " + std::to_string(result) + "）");
  // Without a recycle bin for the drive, nothing is deleted outright: the operation says it
  // was abandoned.
  if (op.fAnyOperationsAborted) return std::unexpected("回收站不接受该文件，源文件未删除");
  return {};
}

}  // namespace tdr
