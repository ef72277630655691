#include "app/password_book_page.h"

#include "base/files.h"
#include "base/utf8_path.h"
#include "engine/read/code_page.h"
#include "engine/read/name_encoding.h"

namespace tdr {
namespace {

ojson answer(const std::expected<void, std::string>& r, std::string okText) {
  if (!r) return failureResult(r.error());
  ojson o = ojson::object();
  o["code"] = 0;
  o["msg"] = std::move(okText);
  return o;
}

std::string trimmed(std::string_view s) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return std::string(s);
}

}  // namespace

std::optional<std::vector<std::string>> bookImportLines(std::string_view bytes) {
  if (bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
  std::string text;
  if (isUtf8(bytes)) {
    text = std::string(bytes);
  } else {
    CodePageReader gbk("GBK");
    auto read = gbk.ok() ? gbk.read(bytes) : std::nullopt;
    if (!read) return std::nullopt;
    text = std::move(*read);
  }
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t i = 0; i <= text.size(); ++i) {
    if (i < text.size() && text[i] != '\n' && text[i] != '\r') continue;
    if (std::string line = trimmed(std::string_view(text).substr(start, i - start)); !line.empty())
      lines.push_back(std::move(line));
    start = i + 1;
  }
  return lines;
}

ojson BookPage::TdrBookList() { return book.listing(); }

ojson BookPage::TdrBookAdd(const std::string& password, const std::string& note) {
  return answer(book.add(password, note), "已保存到密码本");
}

ojson BookPage::TdrBookRemove(const std::string& id) {
  return answer(book.remove(id), "已从密码本删除");
}

ojson BookPage::TdrBookReorder(const std::vector<std::string>& ids) {
  return answer(book.reorder(ids), "已调整顺序");
}

ojson BookPage::TdrBookReveal(const std::string& id) {
  auto value = book.reveal(id);
  if (!value) return failureResult(value.error());
  ojson o = ojson::object();
  o["code"] = 0;
  o["password"] = std::move(*value);
  return o;
}

ojson BookPage::TdrBookImport(const std::string& file) {
  if (file.empty()) return failureResult("请选择要导入的文本文件");
  auto bytes = readWholeFile(pathFromUtf8(file));
  if (!bytes) return failureResult("无法读取文件: " + bytes.error());
  auto lines = bookImportLines(*bytes);
  if (!lines) return failureResult("无法识别文件的编码（应为 UTF-8 或 GBK）");
  auto added = book.importLines(*lines);
  if (!added) return failureResult(added.error());
  ojson o = ojson::object();
  o["code"] = 0;
  o["added"] = *added;
  o["msg"] = "已导入 " + std::to_string(*added) + " 个密码";
  return o;
}

ojson BookPage::TdrBookExport(const std::string& file) {
  if (file.empty()) return failureResult("请选择导出的位置");
  auto written = writeFileAtomic(pathFromUtf8(file), book.exportText());
  if (!written) return failureResult("无法导出: " + written.error());
  return answer({}, "已导出到 " + file);
}

ojson BookPage::TdrBookClear() { return answer(book.clear(), "密码本已清空"); }

ojson BookPage::TdrBookSetEnabled(const std::string& on) {
  const bool enable = on == "1" || on == "true";
  return answer(book.setEnabled(enable), enable ? "已启用密码本" : "已停用密码本");
}

std::vector<PasswordCandidate> BookPage::candidates() {
  std::vector<PasswordCandidate> out;
  for (auto& c : book.candidates())
    out.push_back({std::move(c.password), std::move(c.note), PasswordCandidate::From::Book});
  return out;
}

}  // namespace tdr
