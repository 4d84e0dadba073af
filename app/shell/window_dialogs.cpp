// Native dialogs: the page's {dialog} messages and its alert and confirm boxes. None blocks the
// main loop; every answer arrives through the dialog's response.

#include <fmt/format.h>

#include <filesystem>
#include <optional>
#include <system_error>

#include "app/shell/window_state.hpp"

namespace tq::app {
namespace {

using Done = std::function<void(std::string json)>;

// File names are bytes that need not be UTF-8, while answers and boxes need valid text. Invalid
// bytes are replaced, so the result may no longer name the file: checks against the file system
// use the original bytes and convert last.
std::string path_text(const char* filename) {
  gchar* valid = g_utf8_make_valid(filename, -1);
  std::string out(valid);
  g_free(valid);
  return out;
}

// Moves `handler` to the heap and ties its life to the signal connection, whose destroy notice
// deletes it. GLib keeps the closure alive while it runs, so a handler may destroy its own dialog
// and still use its captures. GtkDialog and GtkNativeDialog both emit "response" with these
// arguments.
template <class F>
void on_response(gpointer object, F handler) {
  auto* fn = new F(std::move(handler));
  g_signal_connect_data(
      object, "response",
      G_CALLBACK(+[](GObject* self, gint response, gpointer data) { (*static_cast<F*>(data))(self, response); }),
      fn, [](gpointer data, GClosure*) { delete static_cast<F*>(data); }, GConnectFlags{});
}

// Returns the box unshown so that the caller can connect its response first. The text goes through
// "%s", or a percent sign in it would be read as a format.
GtkWidget* message_box(GtkWindow* parent, GtkMessageType type, GtkButtonsType buttons, const std::string& title,
                       const std::string& text) {
  GtkWidget* box = gtk_message_dialog_new(parent, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                          type, buttons, "%s", text.c_str());
  gtk_window_set_title(GTK_WINDOW(box), title.c_str());
  return box;
}

// Each extension becomes a pattern that accepts both cases: "pdf" gives "*.[pP][dD][fF]" and "7z"
// gives "*.7[zZ]", as a digit has no second case.
void add_filters(GtkFileChooser* chooser, const std::vector<DialogFilter>& filters) {
  for (const DialogFilter& f : filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    std::string patterns;
    for (const std::string& ext : f.extensions) {
      if (ext == "*") {
        gtk_file_filter_add_pattern(filter, "*");
        continue;
      }
      // GTK compares patterns case-sensitively; a print shop's files come in both cases.
      std::string pattern = "*.";
      for (unsigned char c : ext) {
        const char lo = static_cast<char>(g_ascii_tolower(c));
        const char up = static_cast<char>(g_ascii_toupper(c));
        pattern += lo == up ? std::string(1, lo) : fmt::format("[{}{}]", lo, up);
      }
      gtk_file_filter_add_pattern(filter, pattern.c_str());
      patterns += (patterns.empty() ? "" : ", ") + ("*." + ext);
    }
    // A filter without a name is shown by its plain patterns, for example "*.pdf, *.svg".
    const std::string name = f.name.empty() ? patterns : f.name;
    gtk_file_filter_set_name(filter, name.c_str());
    gtk_file_chooser_add_filter(chooser, filter);  // takes the filter
  }
}

// An existing folder is just opened. Otherwise the path is split: saving to "/home/club.pdf" opens
// "/home" and proposes "club.pdf" even if no such file exists, while the open dialog preselects
// only an existing file.
void apply_default_path(GtkFileChooser* chooser, const std::string& path, bool save) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path p(path);
  if (fs::is_directory(p, ec)) {
    gtk_file_chooser_set_current_folder(chooser, p.c_str());
    return;
  }
  if (p.has_parent_path() && fs::is_directory(p.parent_path(), ec)) {
    gtk_file_chooser_set_current_folder(chooser, p.parent_path().c_str());
  }
  if (save) {
    gtk_file_chooser_set_current_name(chooser, p.filename().c_str());
  } else if (fs::exists(p, ec)) {
    gtk_file_chooser_set_filename(chooser, p.c_str());
  }
}

/// The chosen save path with the dialog's extension added when it has none of its filters'
/// extensions (GTK keeps a typed "club" as it is); nothing to add when a filter takes any file.
std::optional<std::string> with_missing_extension(const std::string& path, const std::vector<DialogFilter>& filters) {
  std::vector<std::string> extensions;
  for (const DialogFilter& f : filters) {
    for (const std::string& ext : f.extensions) {
      if (ext == "*") return std::nullopt;
      if (!ext.empty()) extensions.push_back(ext);
    }
  }
  if (extensions.empty()) return std::nullopt;
  const std::string name = std::filesystem::path(path).filename().string();
  for (const std::string& ext : extensions) {
    const std::string ending = "." + ext;
    // The strict size test keeps the pointer inside the name and requires something before the
    // dot, so ".pdf" alone does not count as having the extension. ASCII case is ignored:
    // "CLUB.PDF" stays as it is.
    if (name.size() > ending.size() &&
        g_ascii_strcasecmp(name.c_str() + name.size() - ending.size(), ending.c_str()) == 0) {
      return std::nullopt;
    }
  }
  // The first extension of the whole list is used, whichever filter the user had selected: with
  // "pdf" first, "club.v2" becomes "club.v2.pdf".
  return path + "." + extensions.front();
}

/// Asks before a save replaces a file that the dialog itself did not warn of (a name that got
/// its extension only after the choice); answers the path, or null when the user declines.
void confirm_replacing(GtkWindow* parent, const std::string& product, std::string path, Done done) {
  const std::string name = std::filesystem::path(path).filename().string();
  GtkWidget* box = message_box(parent, GTK_MESSAGE_QUESTION, GTK_BUTTONS_OK_CANCEL, product,
                               fmt::format("A file named \u201c{}\u201d already exists. Do you want to replace it?",
                                           path_text(name.c_str())));
  on_response(box, [done = std::move(done), path = std::move(path)](GObject* self, gint response) {
    // Closing the box in another way than OK, such as with Escape, also counts as declining.
    done(response == GTK_RESPONSE_OK ? tq::json::to_compact(path_text(path.c_str())) : "null");
    gtk_widget_destroy(GTK_WIDGET(self));
  });
  gtk_widget_show(box);
}

// Returns at once; the response handler answers with a JSON array of paths when opening, even for
// one file, a single JSON string when saving, and null when cancelled. The reference made here
// keeps the native dialog alive, so each way out of the handler must release it exactly once.
void file_dialog(WindowState& state, DialogKind kind, const DialogOptions& o, Done done) {
  const bool save = kind == DialogKind::Save;
  // Saving wins over `directory`, which matters only for opening.
  const GtkFileChooserAction action = save          ? GTK_FILE_CHOOSER_ACTION_SAVE
                                      : o.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                    : GTK_FILE_CHOOSER_ACTION_OPEN;
  const std::string title = o.title.value_or(save ? "Save" : "Open");
  GtkFileChooserNative* native = gtk_file_chooser_native_new(title.c_str(), GTK_WINDOW(state.window), action,
                                                             save ? "_Save" : "_Open", "_Cancel");
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(native);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(native), TRUE);
  // GTK warns only of the name as chosen; one that gains its extension later is checked in the
  // handler.
  if (save) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  if (!save) gtk_file_chooser_set_select_multiple(chooser, o.multiple);
  add_filters(chooser, o.filters);
  if (o.defaultPath && !o.defaultPath->empty()) apply_default_path(chooser, *o.defaultPath, save);
  // The handler runs after this function has returned, so the filters and product name are copied
  // into it. It is mutable because `done` may be moved on to confirm_replacing.
  on_response(native, [done = std::move(done), save, filters = o.filters, parent = GTK_WINDOW(state.window),
                        product = state.context.product_name](GObject* self, gint response) mutable {
    std::string answer = "null";
    if (response == GTK_RESPONSE_ACCEPT) {
      GSList* names = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(self));
      std::vector<std::string> chosen;  // as the file system names them
      for (GSList* n = names; n; n = n->next) chosen.emplace_back(static_cast<const char*>(n->data));
      g_slist_free_full(names, g_free);
      if (!save) {
        std::vector<std::string> paths;
        for (const std::string& p : chosen) paths.push_back(path_text(p.c_str()));
        answer = tq::json::to_compact(paths);
      } else if (!chosen.empty()) {
        std::string path = std::move(chosen.front());
        // Choosing "club" with a "pdf" filter yields "club.pdf", which GTK has not checked. If
        // that file exists, the second box takes over `done`, and the early return keeps this
        // handler from calling it as well.
        if (auto extended = with_missing_extension(path, filters)) {
          std::error_code ec;
          if (std::filesystem::exists(*extended, ec)) {
            confirm_replacing(parent, product, std::move(*extended), std::move(done));
            g_object_unref(self);
            return;
          }
          path = std::move(*extended);
        }
        answer = tq::json::to_compact(path_text(path.c_str()));
      }
    }
    done(std::move(answer));
    g_object_unref(self);
  });
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(native));
}

}  // namespace

// `done` gets JSON text for each kind. A confirm box answers true or false, and closing it counts
// as false; a plain message answers null, but only once the user has closed it.
void show_dialog(const std::shared_ptr<WindowState>& state, DialogKind kind, DialogOptions options, Done done) {
  if (kind == DialogKind::Open || kind == DialogKind::Save) {
    file_dialog(*state, kind, options, std::move(done));
    return;
  }
  const bool confirm = kind == DialogKind::Confirm;
  GtkWidget* box = message_box(GTK_WINDOW(state->window), confirm ? GTK_MESSAGE_QUESTION : GTK_MESSAGE_INFO,
                               confirm ? GTK_BUTTONS_OK_CANCEL : GTK_BUTTONS_OK,
                               options.title.value_or(state->context.product_name), options.message.value_or(""));
  on_response(box, [done = std::move(done), confirm](GObject* self, gint response) {
    done(confirm ? (response == GTK_RESPONSE_OK ? "true" : "false") : "null");
    gtk_widget_destroy(GTK_WIDGET(self));
  });
  gtk_widget_show(box);
}

// TRUE tells WebKit that the box is handled here, FALSE lets it show its own. `data` is a plain
// pointer, so the state must outlive the signal connection.
gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer data) {
  auto& state = *static_cast<WindowState*>(data);
  const auto type = webkit_script_dialog_get_dialog_type(dialog);
  const std::string text = webkit_script_dialog_get_message(dialog);
  if (type == WEBKIT_SCRIPT_DIALOG_ALERT) {
    // The page's alert returns at once; the box stays until the user closes it.
    GtkWidget* box = message_box(GTK_WINDOW(state.window), GTK_MESSAGE_INFO, GTK_BUTTONS_OK,
                                 state.context.product_name, text);
    g_signal_connect(box, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
    gtk_widget_show(box);
    return TRUE;
  }
  if (type == WEBKIT_SCRIPT_DIALOG_CONFIRM) {
    // The answer arrives when the user chooses; the main loop keeps running meanwhile.
    GtkWidget* box = message_box(GTK_WINDOW(state.window), GTK_MESSAGE_QUESTION, GTK_BUTTONS_OK_CANCEL,
                                 state.context.product_name, text);
    // The reference keeps the dialog pending in WebKit after this function returns, and the page's
    // confirm() waits until it is closed. The answer must be set before the close, which lets the
    // script go on.
    WebKitScriptDialog* held = webkit_script_dialog_ref(dialog);
    on_response(box, [held](GObject* self, gint response) {
      webkit_script_dialog_confirm_set_confirmed(held, response == GTK_RESPONSE_OK);
      webkit_script_dialog_close(held);
      webkit_script_dialog_unref(held);
      gtk_widget_destroy(GTK_WIDGET(self));
    });
    gtk_widget_show(box);
    return TRUE;
  }
  return FALSE;  // prompt and leave-page boxes: the web view's own
}

}  // namespace tq::app
