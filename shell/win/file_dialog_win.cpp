// The Common Item Dialog behind the page's dialog calls.
#include <windows.h>
// After windows.h: the dialog's interfaces and the shell items.
#include <shobjidl.h>

#include <string>
#include <thread>
#include <vector>

#include "base/wide_win.h"
#include "shell/win/file_dialog.h"

namespace tdr::win {
namespace {

// A COM pointer released when it goes.
template <typename T>
class Com {
 public:
  Com() = default;
  ~Com() {
    if (p_) p_->Release();
  }
  Com(const Com&) = delete;
  Com& operator=(const Com&) = delete;
  T** out() { return &p_; }
  T* operator->() const { return p_; }
  T* get() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  T* p_ = nullptr;
};

std::string pathOf(IShellItem* item) {
  PWSTR name = nullptr;
  if (FAILED(item->GetDisplayName(SIGDN_FILESYSPATH, &name)) || !name) return {};
  std::string out = narrow(name);
  ::CoTaskMemFree(name);
  return out;
}

// The window showing the page: a visible top-level window of another process whose title
// ends with the product's name (the page names itself so). None: the dialog stands alone.
HWND pageWindow() {
  struct Search {
    DWORD self = ::GetCurrentProcessId();
    HWND found = nullptr;
  } search;
  ::EnumWindows(
      [](HWND w, LPARAM data) -> BOOL {
        auto* s = reinterpret_cast<Search*>(data);
        DWORD pid = 0;
        ::GetWindowThreadProcessId(w, &pid);
        if (pid == s->self || !::IsWindowVisible(w) || ::GetWindow(w, GW_OWNER)) return TRUE;
        wchar_t title[512];
        const int n = ::GetWindowTextW(w, title, 512);
        const std::wstring_view t(title, n > 0 ? static_cast<size_t>(n) : 0);
        if (!t.ends_with(L"Tandro解压缩")) return TRUE;
        s->found = w;
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

// The page's filters as the dialog's type list ("*.7z;*.zip"); texts kept alive by `store`.
std::vector<COMDLG_FILTERSPEC> fileTypes(const DialogRequest& req,
                                         std::vector<std::wstring>& store) {
  store.reserve(req.filters.size() * 2);
  for (const auto& f : req.filters) {
    if (f.patterns.empty()) continue;
    std::string spec;
    for (const auto& p : f.patterns) spec += (spec.empty() ? "" : ";") + p;
    store.push_back(widen(f.name.empty() ? spec : f.name));
    store.push_back(widen(spec));
  }
  std::vector<COMDLG_FILTERSPEC> out;
  for (size_t i = 0; i + 1 < store.size(); i += 2)
    out.push_back({store[i].c_str(), store[i + 1].c_str()});
  return out;
}

// Sets up the dialog as the request asks: options, title, types, start folder, file name.
void configure(IFileDialog* d, const DialogRequest& req, std::vector<std::wstring>& store) {
  FILEOPENDIALOGOPTIONS opts = 0;
  d->GetOptions(&opts);
  opts |= FOS_FORCEFILESYSTEM | FOS_NOCHANGEDIR;
  if (req.kind == DialogRequest::Kind::OpenFiles)
    opts |= FOS_ALLOWMULTISELECT | FOS_FILEMUSTEXIST | FOS_PATHMUSTEXIST;
  else if (req.kind == DialogRequest::Kind::ChooseFolder)
    opts |= FOS_PICKFOLDERS | FOS_PATHMUSTEXIST;
  else
    opts |= FOS_OVERWRITEPROMPT | FOS_PATHMUSTEXIST;
  d->SetOptions(opts);
  if (!req.title.empty()) d->SetTitle(widen(req.title).c_str());
  if (req.kind != DialogRequest::Kind::ChooseFolder) {
    const auto types = fileTypes(req, store);
    if (!types.empty()) d->SetFileTypes(static_cast<UINT>(types.size()), types.data());
  }
  if (!req.folder.empty()) {
    Com<IShellItem> folder;
    const std::wstring where = widen(req.folder);
    if (SUCCEEDED(
            ::SHCreateItemFromParsingName(where.c_str(), nullptr, IID_PPV_ARGS(folder.out()))))
      d->SetFolder(folder.get());
  }
  if (req.kind == DialogRequest::Kind::SaveFile && !req.defaultName.empty())
    d->SetFileName(widen(req.defaultName).c_str());
}

ojson chosenFiles(IFileOpenDialog* d) {
  Com<IShellItemArray> items;
  if (FAILED(d->GetResults(items.out()))) return nullptr;
  DWORD count = 0;
  items->GetCount(&count);
  ojson out = ojson::array();
  for (DWORD i = 0; i < count; ++i) {
    Com<IShellItem> item;
    if (SUCCEEDED(items->GetItemAt(i, item.out()))) {
      if (std::string p = pathOf(item.get()); !p.empty()) out.push_back(std::move(p));
    }
  }
  return out.empty() ? ojson(nullptr) : out;
}

ojson runDialog(const DialogRequest& req) {
  const bool save = req.kind == DialogRequest::Kind::SaveFile;
  Com<IFileDialog> d;
  const HRESULT made = save
                           ? ::CoCreateInstance(CLSID_FileSaveDialog, nullptr, CLSCTX_INPROC_SERVER,
                                                IID_IFileDialog, reinterpret_cast<void**>(d.out()))
                           : ::CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER,
                                                IID_IFileDialog, reinterpret_cast<void**>(d.out()));
  if (FAILED(made)) return nullptr;
  std::vector<std::wstring> store;
  configure(d.get(), req, store);
  if (FAILED(d->Show(pageWindow()))) return nullptr;  // cancelled (or no dialog at all)
  if (req.kind == DialogRequest::Kind::OpenFiles) {
    Com<IFileOpenDialog> open;
    if (FAILED(d->QueryInterface(IID_PPV_ARGS(open.out())))) return nullptr;
    return chosenFiles(open.get());
  }
  Com<IShellItem> item;
  if (FAILED(d->GetResult(item.out()))) return nullptr;
  std::string p = pathOf(item.get());
  return p.empty() ? ojson(nullptr) : ojson(std::move(p));
}

}  // namespace

ojson showFileDialog(const DialogRequest& req) {
  // The dialog needs a single-threaded apartment; the caller's thread may be in another one.
  ojson answer = nullptr;
  std::thread([&] {
    const HRESULT init =
        ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    answer = runDialog(req);
    if (SUCCEEDED(init)) ::CoUninitialize();
  }).join();
  return answer;
}

}  // namespace tdr::win
