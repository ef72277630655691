#pragma once
// The window's state shared by its parts (the calls, the file dialogs, the tdr: scheme), and the
// ways to reach the page from any thread.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include "shell/gtk/gobject_ptr.h"
#include "shell/notice.h"
#include "shell/shell.h"

namespace tdr::gtk {

// Everything below is touched on the main thread only, except `bound`, which is fixed before
// the window starts and read by the call threads.
struct Window {
  WindowOptions options;
  const PageFiles* page = nullptr;
  BoundObject bound;
  GObjectPtr<GtkWidget> window;
  GObjectPtr<WebKitWebView> view;
  GObjectPtr<WebKitUserContentManager> content;
  GObjectPtr<GSettings> desktopInterface;
  // Counts the documents loaded into the view: an answer to a call of an earlier document
  // (the page reloaded while the call ran) is dropped instead of resolving a new call that
  // happens to carry the same id.
  uint64_t generation = 0;
  // Fires when the document that made the calls goes (reload, navigation, the window closing):
  // its calls still running are stopped, a listing's archiver killed, instead of running on
  // for nobody.
  std::stop_source pageGone;
  bool shown = false;
  // Set once the user chose to quit: the window is hidden and the tasks are being cancelled.
  bool quitting = false;
  GtkWidget* quitDialog = nullptr;  // the question, while it is shown
  std::optional<DoneNotices> notices;
};

// Runs fn on the main thread, in the order of the requests. Callable from any thread.
void dispatch(std::function<void()> fn);

// Runs a script in the page (main thread).
void runScript(Window& w, const std::string& script);

// Hands a reply (JSON text) to the page's pending call `id`, if the page that asked is still
// there. Callable from any thread.
void answerText(const std::shared_ptr<Window>& w, uint64_t generation, int64_t id,
                std::string script);

// Opens the file dialog the page asked for; its answer goes to the page's call `id`.
void openDialog(const std::shared_ptr<Window>& w, int64_t id, const DialogRequest& req);

// The page's files on tdr://app/, and the streamed answers on tdr://app/api/stream.
void onSchemeRequest(WebKitURISchemeRequest* request, gpointer data);

}  // namespace tdr::gtk
