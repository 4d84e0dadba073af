// Files dragged onto the window from outside: the desktop's "text/uri-list" is read natively and
// the page gets "drag-drop" events (enter, over, drop, leave) with the local paths and the
// pointer's position in the view. Drags that start inside the page stay the web view's own.

#include <utility>

#include "app/shell/window_state.hpp"

namespace tq::app {
namespace {

GdkAtom uri_list_atom() { return gdk_atom_intern_static_string("text/uri-list"); }

bool is_outside_file_drag(GdkDragContext* context) {
  if (gtk_drag_get_source_widget(context) != nullptr) return false;  // started in this program
  for (GList* t = gdk_drag_context_list_targets(context); t; t = t->next) {
    if (GDK_POINTER_TO_ATOM(t->data) == uri_list_atom()) return true;
  }
  return false;
}

void emit(WindowState& s, const char* type) {
  send_event(s, "drag-drop",
             tq::json::to_compact(DragDropEvent{type, s.drag.paths, DropPosition{s.drag.x, s.drag.y}}));
}

void finish_drop(WindowState& s, GdkDragContext* context, guint time) {
  emit(s, "drop");
  gtk_drag_finish(context, TRUE, FALSE, time);
  s.drag = DragState{};
}

gboolean on_motion(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time, gpointer data) {
  auto& s = *static_cast<WindowState*>(data);
  if (!s.drag.active && !is_outside_file_drag(context)) return FALSE;
  if (s.drag.leave_source) g_source_remove(std::exchange(s.drag.leave_source, 0));  // back in
  s.drag.x = x;
  s.drag.y = y;
  if (!s.drag.active) {
    s.drag.active = true;
    s.drag.requested = true;
    gtk_drag_get_data(widget, context, uri_list_atom(), time);  // "enter" once the paths arrive
  } else if (s.drag.entered_sent) {
    emit(s, "over");
  }
  gdk_drag_status(context, GDK_ACTION_COPY, time);
  return TRUE;
}

void on_data(GtkWidget* widget, GdkDragContext* context, gint, gint, GtkSelectionData* selection, guint, guint time,
             gpointer data) {
  auto& s = *static_cast<WindowState*>(data);
  if (!s.drag.active) return;  // the web view's own drag
  g_signal_stop_emission_by_name(widget, "drag-data-received");
  const gint length = gtk_selection_data_get_length(selection);
  const auto* bytes = reinterpret_cast<const char*>(gtk_selection_data_get_data(selection));
  s.drag.paths = length > 0 && bytes ? paths_of_uri_list(std::string_view(bytes, static_cast<std::size_t>(length)))
                                     : std::vector<std::string>{};
  if (!s.drag.entered_sent) {
    s.drag.entered_sent = true;
    emit(s, "enter");
  }
  if (s.drag.drop_pending) finish_drop(s, context, time);
}

// GTK sends "leave" before every drop too, so the page hears it only when no drop follows.
void on_leave(GtkWidget* widget, GdkDragContext*, guint, gpointer data) {
  auto& s = *static_cast<WindowState*>(data);
  if (!s.drag.active) return;
  g_signal_stop_emission_by_name(widget, "drag-leave");
  if (s.drag.leave_source) return;
  s.drag.leave_source = g_idle_add(
      [](gpointer p) -> gboolean {
        auto& st = *static_cast<WindowState*>(p);
        st.drag.leave_source = 0;
        if (st.drag.active && !st.drag.drop_pending) {
          if (st.drag.entered_sent) emit(st, "leave");
          st.drag = DragState{};
        }
        return G_SOURCE_REMOVE;
      },
      &s);
}

gboolean on_drop(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time, gpointer data) {
  auto& s = *static_cast<WindowState*>(data);
  if (!s.drag.active && !is_outside_file_drag(context)) return FALSE;
  if (s.drag.leave_source) g_source_remove(std::exchange(s.drag.leave_source, 0));
  s.drag.active = true;
  s.drag.x = x;
  s.drag.y = y;
  if (s.drag.entered_sent) {
    finish_drop(s, context, time);
  } else {
    s.drag.drop_pending = true;
    if (!std::exchange(s.drag.requested, true)) gtk_drag_get_data(widget, context, uri_list_atom(), time);
  }
  return TRUE;
}

}  // namespace

void connect_drops(WindowState& state) {
  GtkWidget* view = GTK_WIDGET(state.view);
  g_signal_connect(view, "drag-motion", G_CALLBACK(on_motion), &state);
  g_signal_connect(view, "drag-data-received", G_CALLBACK(on_data), &state);
  g_signal_connect(view, "drag-leave", G_CALLBACK(on_leave), &state);
  g_signal_connect(view, "drag-drop", G_CALLBACK(on_drop), &state);
}

}  // namespace tq::app
