// The file dialogs the page asks for: the system's own file chooser (a portal where there is
// one), modal over the window.
#include <memory>

#include "shell/gtk/window_state.h"

namespace tdr::gtk {
namespace {

struct DialogRun {
  std::shared_ptr<Window> w;
  uint64_t generation;
  int64_t id;
  DialogRequest::Kind kind;
  GObjectPtr<GtkFileChooserNative> dialog;
};

void onDialogResponse(GtkNativeDialog*, gint response, gpointer data) {
  std::unique_ptr<DialogRun> run(static_cast<DialogRun*>(data));
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(run->dialog.get());
  ojson result = nullptr;
  if (response == GTK_RESPONSE_ACCEPT) {
    if (run->kind == DialogRequest::Kind::OpenFiles) {
      result = ojson::array();
      GSList* names = gtk_file_chooser_get_filenames(chooser);
      for (GSList* it = names; it; it = it->next) {
        result.push_back(std::string(static_cast<char*>(it->data)));
      }
      g_slist_free_full(names, g_free);
    } else if (GCharPtr name{gtk_file_chooser_get_filename(chooser)}) {
      result = std::string(name.get());
    }
  }
  ojson reply = ojson::object();
  reply["answer"] = std::move(result);
  if (run->w->generation == run->generation) {
    runScript(*run->w, "window.__tdrShell&&window.__tdrShell.answer(" + std::to_string(run->id) +
                           "," + toJsonText(reply) + ")");
  }
  gtk_native_dialog_destroy(GTK_NATIVE_DIALOG(run->dialog.get()));
}

}  // namespace

void openDialog(const std::shared_ptr<Window>& w, int64_t id, const DialogRequest& req) {
  GtkFileChooserAction action = GTK_FILE_CHOOSER_ACTION_OPEN;
  const char* accept = "打开";
  if (req.kind == DialogRequest::Kind::ChooseFolder) {
    action = GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER;
    accept = "选择";
  } else if (req.kind == DialogRequest::Kind::SaveFile) {
    action = GTK_FILE_CHOOSER_ACTION_SAVE;
    accept = "保存";
  }
  auto run = std::make_unique<DialogRun>();
  run->w = w;
  run->generation = w->generation;
  run->id = id;
  run->kind = req.kind;
  run->dialog = GObjectPtr<GtkFileChooserNative>::adopt(gtk_file_chooser_native_new(
      req.title.c_str(), GTK_WINDOW(w->window.get()), action, accept, "取消"));
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(run->dialog.get());
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(run->dialog.get()), TRUE);
  gtk_file_chooser_set_local_only(chooser, TRUE);
  if (req.kind == DialogRequest::Kind::OpenFiles)
    gtk_file_chooser_set_select_multiple(chooser, TRUE);
  // The page's folder, when it is one: a dialog starts where the person was working.
  if (!req.folder.empty() && g_file_test(req.folder.c_str(), G_FILE_TEST_IS_DIR))
    gtk_file_chooser_set_current_folder(chooser, req.folder.c_str());
  if (req.kind == DialogRequest::Kind::SaveFile) {
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    if (!req.defaultName.empty())
      gtk_file_chooser_set_current_name(chooser, req.defaultName.c_str());
  }
  if (req.kind != DialogRequest::Kind::ChooseFolder) {
    for (const auto& f : req.filters) {
      auto filter = GObjectPtr<GtkFileFilter>::adopt(gtk_file_filter_new());
      gtk_file_filter_set_name(filter.get(),
                               f.name.empty() ? f.patterns.front().c_str() : f.name.c_str());
      for (const auto& p : f.patterns) gtk_file_filter_add_pattern(filter.get(), p.c_str());
      gtk_file_chooser_add_filter(chooser, filter.get());
    }
  }
  GtkNativeDialog* dialog = GTK_NATIVE_DIALOG(run->dialog.get());
  g_signal_connect(dialog, "response", G_CALLBACK(onDialogResponse), run.release());
  gtk_native_dialog_show(dialog);
}

}  // namespace tdr::gtk
