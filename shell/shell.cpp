#include "shell/shell.h"

#include <algorithm>
#include <cctype>
#include <ctime>

namespace tdr {

const PageFile* PageFiles::find(std::string_view requestPath) const {
  std::string_view p = requestPath;
  // The query goes first, so "/?x=1" shrinks to "/" and then to the empty path, which means
  // index.html.
  if (auto cut = p.find_first_of("?#"); cut != std::string_view::npos) p = p.substr(0, cut);
  while (!p.empty() && p.front() == '/') p.remove_prefix(1);
  if (p.empty()) p = "index.html";
  // Embedded paths never hold "." or ".." segments, so a request that does finds nothing.
  for (const auto& f : files) {
    // The match is exact and case-sensitive, and the returned pointer refers into files, so it
    // holds only while that vector is unchanged.
    if (f.path == p) return &f;
  }
  return nullptr;
}

std::string_view mimeTypeFor(std::string_view path) {
  struct Entry {
    std::string_view ext, type;
  };
  static constexpr Entry kTypes[] = {
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".ico", "image/x-icon"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
      {".txt", "text/plain; charset=utf-8"},
  };
  for (const auto& e : kTypes) {
    // The dot is part of the compared suffix, so "app.mjs" does not match ".js" and table order
    // does not matter; an upper-case extension falls through to the default.
    if (path.size() >= e.ext.size() && path.substr(path.size() - e.ext.size()) == e.ext) {
      return e.type;
    }
  }
  return "application/octet-stream";
}

BoundObject bindApp(App& app) {
  BoundObject b;
  b.operations = App::operationNames();
  b.quickOperations = App::quickOperationNames();
  b.call = [&app](std::string_view name, std::string_view args) { return app.call(name, args); };
  b.startup = [&app](std::shared_ptr<ShellHandle> h) { app.startup(std::move(h)); };
  b.runningTasks = [&app] { return app.runningTasks(); };
  b.cancelTasksForQuit = [&app](std::chrono::milliseconds deadline) {
    return app.cancelTasksForQuit(deadline);
  };
  return b;
}

namespace detail {
// binding.js, compiled in from the build tree.
extern const char* const kBindingSource;
}  // namespace detail

namespace {
// Replaces the first occurrence only; without one, the text stays as it is.
void replaceOnce(std::string& s, std::string_view from, std::string_view to) {
  if (auto at = s.find(from); at != std::string::npos) s.replace(at, from.size(), to);
}
}  // namespace

std::string bindingScript(const BoundObject& bound, std::string_view transport) {
  std::string script = detail::kBindingSource;
  auto list = [](const std::vector<std::string>& names) {
    ojson out = ojson::array();
    for (const auto& n : names) out.push_back(n);
    return toJsonText(out);
  };
  replaceOnce(script, "/*TDR_OPERATIONS*/[]", list(bound.operations));
  replaceOnce(script, "/*TDR_QUICK*/[]", list(bound.quickOperations));
  replaceOnce(script, "/*TDR_TRANSPORT*/''", toJsonText(ojson(std::string(transport))));
  return script;
}

std::string injectScript(std::string_view html, std::string_view script) {
  // "</" inside the element would end it early; "<\/" means the same to the script.
  std::string body;
  body.reserve(script.size());
  for (size_t i = 0; i < script.size(); ++i) {
    body += script[i];
    if (script[i] == '<' && i + 1 < script.size() && script[i + 1] == '/') body += '\\';
  }
  std::string element = "<script>" + body + "</script>";

  // Lower-casing byte by byte keeps the length, so offsets found in this copy are valid in html
  // too.
  std::string lower(html);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  size_t at = std::string::npos;
  // The position after the head tag is preferred, then after the html tag, then the very start.
  // For "<html><head><title>" the head tag opens at 6 and closes at 11, so the script goes in at
  // 12.
  for (std::string_view tag : {"<head", "<html"}) {
    size_t open = lower.find(tag);
    // "<header" is not "<head".
    while (open != std::string::npos) {
      char next = open + tag.size() < lower.size() ? lower[open + tag.size()] : '>';
      if (next == '>' || std::isspace(static_cast<unsigned char>(next))) break;
      open = lower.find(tag, open + 1);
    }
    if (open == std::string::npos) continue;
    size_t close = lower.find('>', open);
    if (close == std::string::npos) continue;
    at = close + 1;
    break;
  }
  if (at == std::string::npos) at = 0;
  std::string out(html);
  out.insert(at, element);
  return out;
}

std::optional<DialogRequest> parseDialogRequest(const json& v) {
  if (!v.is_object()) return std::nullopt;
  // A missing key or a value that is not text reads as empty, so only kind can make the whole
  // request fail.
  auto textOf = [&](const char* key) {
    auto it = v.find(key);
    return it != v.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  DialogRequest r;
  std::string kind = textOf("kind");
  if (kind == "openFiles") {
    r.kind = DialogRequest::Kind::OpenFiles;
  } else if (kind == "chooseFolder") {
    r.kind = DialogRequest::Kind::ChooseFolder;
  } else if (kind == "saveFile") {
    r.kind = DialogRequest::Kind::SaveFile;
  } else {
    return std::nullopt;
  }
  r.title = textOf("title");
  r.defaultName = textOf("defaultName");
  r.folder = textOf("folder");
  if (auto it = v.find("filters"); it != v.end() && it->is_array()) {
    for (const auto& f : *it) {
      if (!f.is_object()) continue;
      FileFilter filter;
      if (auto n = f.find("name"); n != f.end() && n->is_string()) filter.name = *n;
      // A pattern may be one text ("*.7z;*.zip") or a list of texts.
      auto addPatterns = [&](const std::string& text) {
        size_t start = 0;
        // With "*.7z; *.zip" the first piece ends at 4 and the second, trimmed of its space, at
        // 11; start then becomes 12, past the size, and the loop ends. Empty pieces are dropped.
        while (start <= text.size()) {
          size_t end = text.find_first_of(";,", start);
          if (end == std::string::npos) end = text.size();
          std::string one = text.substr(start, end - start);
          one.erase(0, one.find_first_not_of(' '));
          one.erase(one.find_last_not_of(' ') + 1);
          if (!one.empty()) filter.patterns.push_back(one);
          start = end + 1;
        }
      };
      for (const char* key : {"pattern", "patterns"}) {
        auto p = f.find(key);
        if (p == f.end()) continue;
        if (p->is_string()) addPatterns(p->get<std::string>());
        if (p->is_array()) {
          for (const auto& one : *p) {
            if (one.is_string()) addPatterns(one.get<std::string>());
          }
        }
      }
      // A filter left without patterns is skipped even when it has a name.
      if (!filter.patterns.empty()) r.filters.push_back(std::move(filter));
    }
  }
  return r;
}

std::string quitQuestion(int runningTasks) {
  return "有 " + std::to_string(runningTasks) + " 个任务正在进行，退出将取消它们。";
}

std::string startupFailureLine(std::string_view error) {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  // localtime_r fills the caller's own tm, so no static buffer is shared between threads.
  localtime_r(&now, &tm);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S", &tm);
  return std::string(stamp) + " [tdr-zip] 启动失败: " + std::string(error);
}

}  // namespace tdr
