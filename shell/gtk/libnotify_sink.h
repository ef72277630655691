#pragma once
// Notices through the desktop's notification service (libnotify). Only the window program
// links it; tests hand the window a recording sink instead.
#include <memory>

#include "shell/notice.h"

namespace tdr {

// A sink that shows each notice as a desktop notification; nothing happens (and nothing fails)
// where no notification service answers.
std::shared_ptr<NoticeSink> makeLibnotifySink(const char* appName);

}  // namespace tdr
