#pragma once
// The page's side of the password book (Settings → 密码本): its operations, and the files a
// book is imported from and exported to.
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "engine/jobs/password_candidates.h"
#include "member/password_book.h"

namespace tdr {

// The lines of an imported text file: UTF-8 (its byte order mark dropped) or else GBK; line
// ends of every kind, and white space around each line, dropped. Nothing when it is neither.
std::optional<std::vector<std::string>> bookImportLines(std::string_view bytes);

class BookPage {
 public:
  explicit BookPage(std::string runDir) : book(std::move(runDir)) {}

  ojson TdrBookList();
  ojson TdrBookAdd(const std::string& password, const std::string& note);
  ojson TdrBookRemove(const std::string& id);
  ojson TdrBookReorder(const std::vector<std::string>& ids);
  // The one value the page asked to see: code, password.
  ojson TdrBookReveal(const std::string& id);
  ojson TdrBookImport(const std::string& file);
  // Writes the values as plain text to file; the page asks the user first.
  ojson TdrBookExport(const std::string& file);
  ojson TdrBookClear();
  // "1" or "true" turns trying the book on, anything else off.
  ojson TdrBookSetEnabled(const std::string& on);

  // What the engine tries, as its candidates.
  std::vector<PasswordCandidate> candidates();

  PasswordBook book;
};

}  // namespace tdr
