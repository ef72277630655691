// A stand-in for the program a document opens with: writes the path it was given (UTF-8) into
// the file named by record.txt beside it, the way a test sees what the shell opened. The file
// appears only once it is complete.
#include <windows.h>
// shellapi.h needs windows.h first.
#include <shellapi.h>

#include <filesystem>
#include <fstream>
#include <string>

int main() {
  namespace fs = std::filesystem;
  std::wstring self(32768, L'\0');
  self.resize(::GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size())));
  std::ifstream in(fs::path(self).parent_path() / "record.txt", std::ios::binary);
  std::string record;
  std::getline(in, record);
  int argc = 0;
  wchar_t** argv = ::CommandLineToArgvW(::GetCommandLineW(), &argc);
  if (record.empty() || !argv || argc != 2) return 90;
  const std::u8string opened = fs::path(argv[1]).u8string();
  ::LocalFree(argv);
  // Written aside and renamed into place: a test that sees the file must see it whole.
  const fs::path target(std::u8string(record.begin(), record.end()));
  fs::path part = target;
  part += ".part";
  {
    std::ofstream out(part, std::ios::binary);
    out << std::string(opened.begin(), opened.end());
    if (!out.flush()) return 91;
  }
  std::error_code ec;
  fs::rename(part, target, ec);
  return ec ? 92 : 0;
}
