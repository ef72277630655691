#pragma once
// The desktop window: GTK 3 with a WebKitGTK web view showing the embedded page on the
// "tdr://app/" scheme (no open port).
#include <expected>
#include <functional>
#include <string>

#include "shell/notice.h"
#include "shell/shell.h"

namespace tdr {

// The page's "files:dropped" event for the URIs of a drop (a null-terminated list, may be
// null): {"paths": local file paths, "rejected": URIs that name no local file}.
ojson droppedFilesEvent(const char* const* uris);

// Shows the window and runs the main loop until the window closes. An error when the window
// cannot start (no display).
std::expected<void, std::string> runWindow(const WindowOptions& options, const PageFiles& page,
                                           BoundObject bound);

// The program's entry: runs the window and ends the process at once when it closes, without
// tearing the application down under running calls and tasks. Never returns.
// Notices of finished jobs go to `notices` (none without). A compact window is the small one
// that shows the progress of a task started from the command line.
[[noreturn]] void windowMain(const PageFiles& page, const std::function<BoundObject()>& makeBound,
                             std::shared_ptr<NoticeSink> notices = nullptr, bool compact = false);

}  // namespace tdr
