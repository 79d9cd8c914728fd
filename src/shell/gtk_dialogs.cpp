/*
 * Opens the native file chooser for shell:dialog_open and shell:dialog_save. open_dialog reads the
 * optional title, directory, multiple, default_path and filters arguments, builds and shows a
 * modal chooser over the calling window, and returns at once; the answer comes later from the
 * dialog's response signal through the same Resolver: one path, a list of paths, or null when the
 * user cancels.
 */
#include "shell/gtk_shell_impl.hpp"

namespace va::shell {

// ---------------------------------------------------------------------------------------------
// File dialogs.

void GtkShell::open_dialog(Window* w, bool save, const nlohmann::json& args, const Resolver& r) {
  auto title = optional_arg<std::string>(save ? "shell:dialog_save" : "shell:dialog_open", args, "title");
  auto directory = optional_arg<bool>("shell:dialog_open", args, "directory");
  auto multiple = optional_arg<bool>("shell:dialog_open", args, "multiple");
  auto default_path = optional_arg<std::string>("shell:dialog_open", args, "default_path");
  // An option that is present but of the wrong type answers with its error before any dialog is
  // built.
  if (!title) return r.err(title.error());
  if (!directory) return r.err(directory.error());
  if (!multiple) return r.err(multiple.error());
  if (!default_path) return r.err(default_path.error());
  bool dir = directory->value_or(false);
  GtkFileChooserAction action = save ? GTK_FILE_CHOOSER_ACTION_SAVE
                                     : (dir ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN);
  GtkFileChooserNative* dlg = gtk_file_chooser_native_new(title->value_or("").c_str(), GTK_WINDOW(w->window), action,
                                                          nullptr, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dlg);
  // Multiple selection applies only to opening; a save dialog always picks one file.
  gtk_file_chooser_set_select_multiple(chooser, !save && multiple->value_or(false));
  if (save) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  // An existing folder opens as it is; otherwise the parent folder is used if it exists, and a
  // save dialog also fills in the file name, so "/home/u/notes.txt" opens /home/u with "notes.txt"
  // typed in.
  if (default_path->has_value()) {
    std::filesystem::path p = **default_path;
    std::error_code ec;
    if (std::filesystem::is_directory(p, ec)) {
      gtk_file_chooser_set_current_folder(chooser, p.c_str());
    } else {
      if (p.has_parent_path() && std::filesystem::is_directory(p.parent_path(), ec))
        gtk_file_chooser_set_current_folder(chooser, p.parent_path().c_str());
      if (save && p.has_filename()) gtk_file_chooser_set_current_name(chooser, p.filename().c_str());
    }
  }
  if (args.contains("filters") && args["filters"].is_array()) {
    for (const auto& f : args["filters"]) {
      // A filter without an "extensions" array is skipped; each string extension becomes a glob,
      // so "png" adds "*.png", and a missing name becomes an empty one.
      if (!f.is_object() || !f.contains("extensions") || !f["extensions"].is_array()) continue;
      GtkFileFilter* filter = gtk_file_filter_new();
      gtk_file_filter_set_name(filter, f.value("name", std::string()).c_str());
      for (const auto& e : f["extensions"]) {
        if (!e.is_string()) continue;
        std::string pattern = "*." + e.get<std::string>();
        gtk_file_filter_add_pattern(filter, pattern.c_str());
      }
      gtk_file_chooser_add_filter(chooser, filter);
    }
  }
  struct DialogCall {
    Resolver r;
    bool multiple;
  };
  // The resolver is copied to the heap because the response handler runs after this function has
  // returned; the handler deletes it and drops the dialog.
  auto* call = new DialogCall{r, !save && multiple->value_or(false)};
  g_signal_connect(dlg, "response", G_CALLBACK(+[](GtkNativeDialog* d, gint response, gpointer data) {
                     auto* c = static_cast<DialogCall*>(data);
                     nlohmann::ordered_json result = nullptr;
                     if (response == GTK_RESPONSE_ACCEPT) {
                       GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(d));
                       std::vector<std::string> paths;
                       for (GSList* it = files; it; it = it->next) {
                         paths.push_back(to_valid_utf8(static_cast<char*>(it->data)));
                         g_free(it->data);
                       }
                       g_slist_free(files);
                       // With multiple selection the answer is always an array, possibly empty;
                       // otherwise it is the first path, or null when nothing came back.
                       if (c->multiple) result = paths;
                       else if (!paths.empty()) result = paths.front();
                     }
                     c->r.ok(result);
                     delete c;
                     g_object_unref(d);
                   }),
                   call);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dlg), TRUE);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dlg));
}

}  // namespace va::shell
