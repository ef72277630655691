#include "shell/gtk/window_state.h"

namespace tdr::gtk {

void dispatch(std::function<void()> fn) {
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(fn)),
      [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

void runScript(Window& w, const std::string& script) {
  if (!w.view) return;
  webkit_web_view_evaluate_javascript(w.view.get(), script.c_str(), -1, nullptr, nullptr, nullptr,
                                      nullptr, nullptr);
}

// Hands a reply to the page's pending call `id`, if the page that asked is still there.
void answerText(const std::shared_ptr<Window>& w, uint64_t generation, int64_t id,
                std::string script) {
  // Made in place: a long answer isn't copied once more.
  script.insert(0, "window.__tdrShell&&window.__tdrShell.answer(" + std::to_string(id) + ",");
  script.push_back(')');
  dispatch([w, generation, script = std::move(script)] {
    if (w->generation == generation) runScript(*w, script);
  });
}

}  // namespace tdr::gtk
