#pragma once
// The answers the web shell gives to the page's dialogs when a test drives it: a browser on the
// other end of the socket shows no file chooser of the system's. Without a file every dialog is
// cancelled; with one, its lines are the answers in order (JSON each), then every dialog is
// cancelled again.
#include <mutex>
#include <string>

#include "base/json.h"

namespace tdr::web {

class DialogAnswers {
 public:
  explicit DialogAnswers(std::string file) : file_(std::move(file)) {}
  // The next answer (any thread); null: cancelled.
  ojson next();

 private:
  const std::string file_;
  std::mutex mu_;  // guards used_
  std::size_t used_ = 0;
};

}  // namespace tdr::web
