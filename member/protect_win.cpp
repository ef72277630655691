#include <windows.h>
// windows.h first: dpapi.h uses its types.
#include <dpapi.h>

#include <cstring>
#include <limits>

#include "base/wide_win.h"
#include "member/protect.h"

namespace tdr {
namespace {

// Frees what CryptProtectData / CryptUnprotectData allocated, wiping a plain text first.
struct LocalBlob {
  DATA_BLOB blob{};
  bool secret = false;
  ~LocalBlob() {
    if (!blob.pbData) return;
    if (secret) SecureZeroMemory(blob.pbData, blob.cbData);
    LocalFree(blob.pbData);
  }
};

DATA_BLOB blobOf(std::string_view bytes) {
  DATA_BLOB b{};
  b.cbData = static_cast<DWORD>(bytes.size());
  b.pbData = reinterpret_cast<BYTE*>(const_cast<char*>(bytes.data()));
  return b;
}

// Bound into the protection so that another program's DPAPI data of this user doesn't pass for
// a session of ours.
constexpr std::string_view kEntropy = "tandro-zip session v1";

}  // namespace

const char* tokenStorePhrase() { return "Windows 当前用户 DPAPI 加密"; }

std::expected<std::string, std::string> dpapiProtect(std::string_view plain) {
  if (plain.size() > std::numeric_limits<DWORD>::max()) return std::unexpected("data too large");
  DATA_BLOB in = blobOf(plain);
  DATA_BLOB entropy = blobOf(kEntropy);
  LocalBlob out;
  // The current user's key; never a dialog (the program may run without a desktop).
  if (!CryptProtectData(&in, L"tandro-zip", &entropy, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN,
                        &out.blob)) {
    return std::unexpected("CryptProtectData: " + win::errorText(GetLastError()));
  }
  return std::string(reinterpret_cast<const char*>(out.blob.pbData), out.blob.cbData);
}

std::expected<std::string, std::string> dpapiUnprotect(std::string_view blob) {
  if (blob.empty()) return std::string();
  if (blob.size() > std::numeric_limits<DWORD>::max()) {
    return std::unexpected("protected data: damaged or protected with another key");
  }
  DATA_BLOB in = blobOf(blob);
  DATA_BLOB entropy = blobOf(kEntropy);
  LocalBlob out;
  out.secret = true;
  if (!CryptUnprotectData(&in, nullptr, &entropy, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN,
                          &out.blob)) {
    return std::unexpected("protected data: damaged or protected with another key (" +
                           win::errorText(GetLastError()) + ")");
  }
  return std::string(reinterpret_cast<const char*>(out.blob.pbData), out.blob.cbData);
}

}  // namespace tdr
