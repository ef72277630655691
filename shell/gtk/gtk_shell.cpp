#include "shell/gtk/gtk_shell.h"

#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <thread>

#include "shell/call_protocol.h"
#include "shell/gtk/gobject_ptr.h"
#include "shell/gtk/window_state.h"

namespace tdr {
namespace detail {
// The application icon (PNG), compiled in from the build tree.
extern const unsigned char kIconPng[];
extern const std::size_t kIconPngSize;
}  // namespace detail

namespace {

using gtk::answerText;
using gtk::dispatch;
using gtk::GCharPtr;
using gtk::GErrorPtr;
using gtk::GObjectPtr;
using gtk::onSchemeRequest;
using gtk::openDialog;
using gtk::runScript;
using gtk::Window;

constexpr const char* kScheme = "tdr";
constexpr const char* kPageRoot = "tdr://app/";
constexpr const char* kQuitDialogTitle = "退出 Tandro解压缩";

struct UserScriptUnref {
  void operator()(WebKitUserScript* s) const { webkit_user_script_unref(s); }
};

void answer(const std::shared_ptr<Window>& w, uint64_t generation, int64_t id, const ojson& reply) {
  answerText(w, generation, id, toJsonText(reply));
}

class WindowHandle : public ShellHandle {
 public:
  explicit WindowHandle(std::shared_ptr<Window> w) : w_(std::move(w)) {}
  void emit(const std::string& event, const ojson& value) override {
    std::string script = "window.__tdrShell&&window.__tdrShell.event(" + toJsonText(ojson(event)) +
                         "," + toJsonText(value) + ")";
    if (!w_->notices) {
      dispatch([w = w_, script = std::move(script)] { runScript(*w, script); });
      return;
    }
    // The focus is the window's state: looked at on its thread, when the event gets there.
    dispatch([w = w_, script = std::move(script), event, value] {
      runScript(*w, script);
      const bool focused = w->window && gtk_window_is_active(GTK_WINDOW(w->window.get()));
      w->notices->onEvent(event, value, focused);
    });
  }

  bool close() override {
    // As the window manager's close: the question about running tasks still comes first.
    dispatch([w = w_] {
      if (w->window) gtk_window_close(GTK_WINDOW(w->window.get()));
    });
    return true;
  }

 private:
  std::shared_ptr<Window> w_;
};

// ---- calls -------------------------------------------------------------------------------

void startCall(const std::shared_ptr<Window>& w, int64_t id, std::string name,
               std::string argsText) {
  // A thread of its own per call: the main thread only hands the call over, and a call that
  // waits on the archiver or the member service holds nobody else up. The thread ends with
  // the call; the process may end under it (closing the window doesn't wait for calls).
  std::thread([w, id, generation = w->generation, gone = w->pageGone.get_token(),
               name = std::move(name), argsText = std::move(argsText)] {
    // The call itself never throws; building the answer can still run out of memory, and an
    // exception leaving this thread would end the program.
    try {
      CallOutcome out = [&] {
        PageCallScope scope(gone);
        return w->bound.call(name, argsText);
      }();
      answerText(w, generation, id, callReplyText(std::move(out)));
    } catch (...) {
      try {
        ojson reply = ojson::object();
        reply["error"] = "内部错误";
        answer(w, generation, id, reply);
      } catch (...) {
      }
    }
  }).detach();
}

// ---- messages from the page --------------------------------------------------------------

void onScriptMessage(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  auto& w = *static_cast<std::shared_ptr<Window>*>(data);
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (!jsc_value_is_string(value)) return;
  GCharPtr text{jsc_value_to_string(value)};
  auto msg = parseJson(text.get());
  if (!msg || !msg->is_object()) return;
  auto id = msg->find("id");
  auto type = msg->find("type");
  if (id == msg->end() || !id->is_number_integer() || type == msg->end() || !type->is_string()) {
    return;
  }
  const int64_t callId = id->get<int64_t>();
  if (*type == "call") {
    auto name = msg->find("name");
    if (name == msg->end() || !name->is_string()) return;
    startCall(w, callId, name->get<std::string>(), callArgsText(*msg));
  } else if (*type == "dialog") {
    if (auto req = parseDialogRequest(*msg)) {
      openDialog(w, callId, *req);
    } else {
      ojson reply = ojson::object();
      reply["error"] = "kind must be openFiles, chooseFolder or saveFile";
      answer(w, w->generation, callId, reply);
    }
  }
}

// ---- closing while tasks run -------------------------------------------------------------

// Hides the window at once and cancels the tasks off the main thread, which keeps serving the
// loop (the tasks' last events, the desktop's requests) while the archivers are stopped; the
// loop ends once they are gone, or at the deadline.
void quitAfterTasks(const std::shared_ptr<Window>& w) {
  w->quitting = true;
  gtk_widget_hide(w->window.get());
  std::thread([cancel = w->bound.cancelTasksForQuit] {
    (void)cancel(App::kQuitDeadline);
    dispatch([] { gtk_main_quit(); });
  }).detach();
}

void onQuitAnswer(GtkDialog* dialog, gint response, gpointer data) {
  auto& w = *static_cast<std::shared_ptr<Window>*>(data);
  gtk_widget_destroy(GTK_WIDGET(dialog));
  w->quitDialog = nullptr;
  if (response == GTK_RESPONSE_ACCEPT) quitAfterTasks(w);
}

// The window manager's close: ends the run at once when nothing runs; otherwise asks first.
gboolean onDeleteEvent(GtkWidget*, GdkEvent*, gpointer data) {
  auto& w = *static_cast<std::shared_ptr<Window>*>(data);
  if (w->quitting) return TRUE;
  if (w->quitDialog) {
    gtk_window_present(GTK_WINDOW(w->quitDialog));
    return TRUE;
  }
  const int running = w->bound.runningTasks ? w->bound.runningTasks() : 0;
  if (running == 0 || !w->bound.cancelTasksForQuit) return FALSE;
  GtkWidget* dialog = gtk_message_dialog_new(
      GTK_WINDOW(w->window.get()),
      static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
      GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE, "%s", quitQuestion(running).c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), kQuitDialogTitle);
  gtk_dialog_add_button(GTK_DIALOG(dialog), kQuitAnswerQuit, GTK_RESPONSE_ACCEPT);
  gtk_dialog_add_button(GTK_DIALOG(dialog), kQuitAnswerStay, GTK_RESPONSE_REJECT);
  // Staying is the answer that loses nothing: Enter keeps the tasks running.
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_REJECT);
  g_signal_connect(dialog, "response", G_CALLBACK(onQuitAnswer), data);
  w->quitDialog = dialog;
  gtk_widget_show_all(dialog);
  return TRUE;
}

// ---- the page's title and dropped files --------------------------------------------------

// The window is titled as the page is ("<archive> - Tandro解压缩" while one is open); a page
// without a title gives the program's own.
void onTitleChanged(WebKitWebView* view, GParamSpec*, gpointer data) {
  auto& w = **static_cast<std::shared_ptr<Window>*>(data);
  if (!w.window) return;
  const char* title = webkit_web_view_get_title(view);
  gtk_window_set_title(GTK_WINDOW(w.window.get()),
                       title && *title ? title : w.options.title.c_str());
}

// Files dragged onto the window: the web view's own drop target is removed (it takes every
// drop and gives the page no paths), so the window's receives them and hands the page the
// paths.
void onDragDataReceived(GtkWidget*, GdkDragContext*, gint, gint, GtkSelectionData* selection, guint,
                        guint, gpointer data) {
  auto& w = **static_cast<std::shared_ptr<Window>*>(data);
  gchar** uris = gtk_selection_data_get_uris(selection);
  ojson event = droppedFilesEvent(uris);
  g_strfreev(uris);
  runScript(
      w, "window.__tdrShell&&window.__tdrShell.event(\"files:dropped\"," + toJsonText(event) + ")");
}

// ---- window behaviour --------------------------------------------------------------------

void showOnce(Window& w) {
  if (w.shown) return;
  w.shown = true;
  gtk_widget_show_all(w.window.get());
}

void onLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto& w = **static_cast<std::shared_ptr<Window>*>(data);
  if (event == WEBKIT_LOAD_COMMITTED) {
    ++w.generation;
    w.pageGone.request_stop();
    w.pageGone = std::stop_source();
  }
  if (event == WEBKIT_LOAD_FINISHED) showOnce(w);
}

gboolean onLoadFailed(WebKitWebView*, WebKitLoadEvent, gchar*, GError*, gpointer data) {
  // Better a window with an error page than none at all.
  showOnce(**static_cast<std::shared_ptr<Window>*>(data));
  return FALSE;
}

// Only the embedded page is shown; links elsewhere and new windows are refused.
gboolean onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision,
                        WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (!uri || std::strncmp(uri, kPageRoot, std::strlen(kPageRoot)) != 0) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
  }
  return FALSE;
}

gboolean onContextMenu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*,
                       gpointer) {
  return TRUE;  // no built-in context menu
}

// The browser's own keys: reload, developer tools, zoom, print, view source, caret browsing,
// history. Editing keys (copy, paste, select all, undo) stay with the page.
gboolean onKeyPress(GtkWidget*, GdkEventKey* event, gpointer) {
  const guint mods = event->state & gtk_accelerator_get_default_mod_mask();
  const bool ctrl = mods & GDK_CONTROL_MASK;
  const bool shift = mods & GDK_SHIFT_MASK;
  const bool alt = mods & GDK_MOD1_MASK;
  const guint key = gdk_keyval_to_lower(event->keyval);
  switch (key) {
    case GDK_KEY_F5:
    case GDK_KEY_F7:
    case GDK_KEY_F12:
    case GDK_KEY_Back:
    case GDK_KEY_Forward:
    case GDK_KEY_Refresh:
    case GDK_KEY_ZoomIn:
    case GDK_KEY_ZoomOut:
      return TRUE;
    default:
      break;
  }
  if (alt && (key == GDK_KEY_Left || key == GDK_KEY_Right || key == GDK_KEY_Home)) return TRUE;
  if (!ctrl) return FALSE;
  switch (key) {
    case GDK_KEY_r:
    case GDK_KEY_p:
    case GDK_KEY_u:
    case GDK_KEY_s:
    case GDK_KEY_plus:
    case GDK_KEY_equal:
    case GDK_KEY_minus:
    case GDK_KEY_underscore:
    case GDK_KEY_0:
    case GDK_KEY_KP_Add:
    case GDK_KEY_KP_Subtract:
    case GDK_KEY_KP_0:
      return TRUE;
    case GDK_KEY_i:
    case GDK_KEY_j:
    case GDK_KEY_c:
      return shift;  // the inspector's keys; Ctrl+C alone still copies
    default:
      return FALSE;
  }
}

gboolean onScroll(GtkWidget*, GdkEventScroll* event, gpointer) {
  return (event->state & GDK_CONTROL_MASK) ? TRUE : FALSE;  // no zoom by wheel
}

gboolean onButtonPress(GtkWidget*, GdkEventButton* event, gpointer) {
  return (event->button == 8 || event->button == 9) ? TRUE : FALSE;  // back/forward buttons
}

// The title bar follows the desktop's dark or light preference where GTK can read it.
void applyColorScheme(GSettings* settings, gchar*, gpointer) {
  GCharPtr scheme{g_settings_get_string(settings, "color-scheme")};
  g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme",
               std::strcmp(scheme.get(), "prefer-dark") == 0, nullptr);
}

void followDesktopColorScheme(Window& w) {
  GSettingsSchemaSource* source = g_settings_schema_source_get_default();
  if (!source) return;
  GSettingsSchema* schema =
      g_settings_schema_source_lookup(source, "org.gnome.desktop.interface", TRUE);
  if (!schema) return;
  const bool has = g_settings_schema_has_key(schema, "color-scheme");
  g_settings_schema_unref(schema);
  if (!has) return;
  w.desktopInterface = GObjectPtr<GSettings>::adopt(g_settings_new("org.gnome.desktop.interface"));
  applyColorScheme(w.desktopInterface.get(), nullptr, nullptr);
  g_signal_connect(w.desktopInterface.get(), "changed::color-scheme", G_CALLBACK(applyColorScheme),
                   nullptr);
}

void setIcon(GtkWindow* window) {
  auto loader = GObjectPtr<GdkPixbufLoader>::adopt(gdk_pixbuf_loader_new_with_type("png", nullptr));
  if (!loader) return;
  bool ok = gdk_pixbuf_loader_write(loader.get(), detail::kIconPng, detail::kIconPngSize, nullptr);
  ok = gdk_pixbuf_loader_close(loader.get(), nullptr) && ok;
  if (GdkPixbuf* icon = ok ? gdk_pixbuf_loader_get_pixbuf(loader.get()) : nullptr) {
    gtk_window_set_icon(window, icon);
  }
  gtk_window_set_default_icon_name("tandro-zip");
}

}  // namespace

ojson droppedFilesEvent(const char* const* uris) {
  ojson paths = ojson::array();
  ojson rejected = ojson::array();
  for (const char* const* it = uris; it && *it; ++it) {
    const char* uri = *it;
    gchar* host = nullptr;
    GCharPtr path{g_filename_from_uri(uri, &host, nullptr)};
    GCharPtr hostOwned{host};
    // A file on another machine ("file://server/...") is no path here; a name that isn't
    // UTF-8 can't travel to the page as text, so it is reported rather than mangled.
    const bool local = path && (!host || std::strcmp(host, "localhost") == 0);
    if (local && g_utf8_validate(path.get(), -1, nullptr)) {
      paths.push_back(std::string(path.get()));
    } else if (g_utf8_validate(uri, -1, nullptr)) {
      rejected.push_back(std::string(uri));
    } else {
      GCharPtr escaped{g_uri_escape_string(uri, G_URI_RESERVED_CHARS_ALLOWED_IN_PATH, FALSE)};
      rejected.push_back(std::string(escaped.get()));
    }
  }
  ojson o = ojson::object();
  o["paths"] = std::move(paths);
  o["rejected"] = std::move(rejected);
  return o;
}

// The web view with the page's scheme, the binding's script and its signals.
static void makeWebView(Window& made, std::shared_ptr<Window>* keep) {
  Window* w = &made;
  WebKitWebContext* context = webkit_web_context_get_default();
  webkit_web_context_register_uri_scheme(context, kScheme, onSchemeRequest, keep, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  // The page's module script and style sheet are loaded in CORS mode (crossorigin).
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);

  w->content = GObjectPtr<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
  {
    const char* allow[] = {"tdr://app/*", nullptr};
    std::string source = bindingScript(w->bound, "webkit");
    std::unique_ptr<WebKitUserScript, UserScriptUnref> script(
        webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr));
    webkit_user_content_manager_add_script(w->content.get(), script.get());
  }
  g_signal_connect(w->content.get(), "script-message-received::tdr", G_CALLBACK(onScriptMessage),
                   keep);
  webkit_user_content_manager_register_script_message_handler(w->content.get(), "tdr");

  w->view = GObjectPtr<WebKitWebView>::adopt(
      WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                   "user-content-manager", w->content.get(), nullptr)));
  WebKitSettings* settings = webkit_web_view_get_settings(w->view.get());
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  webkit_settings_set_enable_caret_browsing(settings, FALSE);
  g_signal_connect(w->view.get(), "load-changed", G_CALLBACK(onLoadChanged), keep);
  g_signal_connect(w->view.get(), "load-failed", G_CALLBACK(onLoadFailed), keep);
  g_signal_connect(w->view.get(), "decide-policy", G_CALLBACK(onDecidePolicy), nullptr);
  g_signal_connect(w->view.get(), "context-menu", G_CALLBACK(onContextMenu), nullptr);
  g_signal_connect(w->view.get(), "scroll-event", G_CALLBACK(onScroll), nullptr);
  g_signal_connect(w->view.get(), "button-press-event", G_CALLBACK(onButtonPress), nullptr);
  g_signal_connect(w->view.get(), "notify::title", G_CALLBACK(onTitleChanged), keep);
}

// The top-level window around the view: size, icon, colours, keys and drops.
static void makeToplevel(Window& made, std::shared_ptr<Window>* keep) {
  Window* w = &made;
  const WindowOptions& options = w->options;
  w->window = GObjectPtr<GtkWidget>::share(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  GtkWindow* window = GTK_WINDOW(w->window.get());
  gtk_window_set_title(window, options.title.c_str());
  gtk_window_set_default_size(window, options.width, options.height);
  GdkGeometry hints{};
  hints.min_width = options.minWidth;
  hints.min_height = options.minHeight;
  gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_window_set_resizable(window, TRUE);
  gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  setIcon(window);
  followDesktopColorScheme(*w);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(w->view.get()));
  g_signal_connect(window, "key-press-event", G_CALLBACK(onKeyPress), nullptr);
  g_signal_connect(window, "delete-event", G_CALLBACK(onDeleteEvent), keep);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_drag_dest_unset(GTK_WIDGET(w->view.get()));
  static GtkTargetEntry uriList[] = {{const_cast<gchar*>("text/uri-list"), 0, 0}};
  // Copy only: a file manager that moved the files would delete them.
  gtk_drag_dest_set(GTK_WIDGET(window), GTK_DEST_DEFAULT_ALL, uriList, 1, GDK_ACTION_COPY);
  g_signal_connect(window, "drag-data-received", G_CALLBACK(onDragDataReceived), keep);
}

std::expected<void, std::string> runWindow(const WindowOptions& options, const PageFiles& page,
                                           BoundObject bound) {
  g_set_prgname("tandro-zip");
  g_set_application_name(options.title.c_str());
  if (!gtk_init_check(nullptr, nullptr)) {
    const char* display = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    return std::unexpected(std::string("cannot open display: ") + (display && *display ? display
                                                                   : wayland && *wayland
                                                                       ? wayland
                                                                       : "DISPLAY is not set"));
  }

  auto w = std::make_shared<Window>();
  w->options = options;
  w->page = &page;
  w->bound = std::move(bound);
  if (options.notices) w->notices.emplace(options.notices);
  // Handed to signal handlers that live as long as the process.
  auto* keep = new std::shared_ptr<Window>(w);

  makeWebView(*w, keep);
  makeToplevel(*w, keep);

  webkit_web_view_load_uri(w->view.get(), kPageRoot);

  // The start-up hook: once, on a thread of its own, now that the window and web view exist.
  if (w->bound.startup) {
    std::thread([startup = w->bound.startup, handle = std::make_shared<WindowHandle>(w)] {
      startup(handle);
    }).detach();
  }

  gtk_main();
  return {};
}

void windowMain(const PageFiles& page, const std::function<BoundObject()>& makeBound,
                std::shared_ptr<NoticeSink> notices, bool compact) {
  WindowOptions options;
  options.notices = std::move(notices);
  if (compact) {
    options.width = 560;
    options.height = 320;
    options.minWidth = 420;
    options.minHeight = 240;
  }
  BoundObject bound = makeBound();
  auto quit = bound.cancelTasksForQuit;
  auto ran = runWindow(options, page, std::move(bound));
  // The application's quit step, also when no task ran: no archiver the page started (a
  // listing, a hash) outlives the program.
  if (ran && quit) (void)quit(App::kQuitDeadline);
  std::fflush(stdout);
  if (!ran) {
    std::cerr << startupFailureLine(ran.error()) << std::endl;
    _exit(1);
  }
  // The window has closed and the quit step has run. Calls still working aren't awaited, and
  // the application isn't destroyed under them.
  _exit(0);
}

}  // namespace tdr
