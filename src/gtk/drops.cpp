// GTK3 drag-destination signals on the web view. The paths arrive asynchronously (the drag data is requested
// on entry), and GTK emits drag-leave just before drag-drop, so "leave" waits for an idle moment that a drop
// cancels.
#include "gtk/drops.h"

#include <memory>

namespace gtk {
namespace {

struct DropTracker {
    DragReport report;
    // The drag being tracked; NULL between drags.
    GdkDragContext* drag = nullptr;
    bool have_paths = false;
    bool dropped = false;
    guint drop_time = 0;
    std::vector<std::string> paths;
    guint pending_leave = 0;
};

GdkAtom uri_list_target() {
    return gdk_atom_intern_static_string("text/uri-list");
}

bool offers_files(GdkDragContext* drag) {
    for (GList* item = gdk_drag_context_list_targets(drag); item; item = item->next) {
        if (GDK_POINTER_TO_ATOM(item->data) == uri_list_target())
            return true;
    }
    return false;
}

std::vector<std::string> paths_from(GtkSelectionData* selection) {
    std::vector<std::string> paths;
    gchar** uris = gtk_selection_data_get_uris(selection);
    for (gchar** uri = uris; uri && *uri; ++uri) {
        // Only local files have a path; anything else (an http link) is not a file drop.
        if (gchar* path = g_filename_from_uri(*uri, nullptr, nullptr)) {
            paths.emplace_back(path);
            g_free(path);
        }
    }
    g_strfreev(uris);
    return paths;
}

void forget_drag(DropTracker& tracker) {
    if (tracker.drag)
        g_object_unref(tracker.drag);
    tracker.drag = nullptr;
    tracker.have_paths = false;
    tracker.dropped = false;
    tracker.paths.clear();
}

void cancel_pending_leave(DropTracker& tracker) {
    if (tracker.pending_leave)
        g_source_remove(tracker.pending_leave);
    tracker.pending_leave = 0;
}

bool is_tracked(const DropTracker& tracker, GdkDragContext* drag) {
    return tracker.drag != nullptr && tracker.drag == drag;
}

gboolean report_leave(gpointer data) {
    auto& tracker = *static_cast<DropTracker*>(data);
    tracker.pending_leave = 0;
    bool entered = tracker.have_paths;
    std::vector<std::string> paths = tracker.paths;
    forget_drag(tracker);
    if (entered)
        tracker.report("leave", paths);
    return G_SOURCE_REMOVE;
}

void finish_drop(DropTracker& tracker, GdkDragContext* drag, guint time) {
    std::vector<std::string> paths = tracker.paths;
    gtk_drag_finish(drag, TRUE, FALSE, time);
    forget_drag(tracker);
    tracker.report("drop", paths);
}

gboolean on_motion(GtkWidget* view, GdkDragContext* drag, gint, gint, guint time, gpointer data) {
    auto& tracker = *static_cast<DropTracker*>(data);
    // A drag that starts in our own page (text, an image) belongs to the page.
    if (gtk_drag_get_source_widget(drag) || !offers_files(drag))
        return FALSE;
    cancel_pending_leave(tracker);
    if (!is_tracked(tracker, drag)) {
        forget_drag(tracker);
        tracker.drag = GDK_DRAG_CONTEXT(g_object_ref(drag));
        gtk_drag_get_data(view, drag, uri_list_target(), time);
    } else if (tracker.have_paths) {
        tracker.report("over", tracker.paths);
    }
    gdk_drag_status(drag, GDK_ACTION_COPY, time);
    return TRUE;
}

void on_leave(GtkWidget* view, GdkDragContext* drag, guint, gpointer data) {
    auto& tracker = *static_cast<DropTracker*>(data);
    if (!is_tracked(tracker, drag))
        return;
    g_signal_stop_emission_by_name(view, "drag-leave");
    cancel_pending_leave(tracker);
    tracker.pending_leave = g_idle_add(report_leave, &tracker);
}

gboolean on_drop(GtkWidget* view, GdkDragContext* drag, gint, gint, guint time, gpointer data) {
    auto& tracker = *static_cast<DropTracker*>(data);
    if (!is_tracked(tracker, drag))
        return FALSE;
    cancel_pending_leave(tracker);
    if (tracker.have_paths) {
        finish_drop(tracker, drag, time);
    } else {
        // The data asked for on entry has not come yet; the drop completes when it does.
        tracker.dropped = true;
        tracker.drop_time = time;
    }
    (void)view;
    return TRUE;
}

void on_data(GtkWidget* view, GdkDragContext* drag, gint, gint, GtkSelectionData* selection, guint,
             guint time, gpointer data) {
    auto& tracker = *static_cast<DropTracker*>(data);
    if (!is_tracked(tracker, drag))
        return;
    g_signal_stop_emission_by_name(view, "drag-data-received");
    if (tracker.have_paths)
        return;
    tracker.paths = paths_from(selection);
    tracker.have_paths = true;
    tracker.report("enter", tracker.paths);
    if (tracker.dropped)
        finish_drop(tracker, drag, time ? time : tracker.drop_time);
}

void release_tracker(gpointer data, GClosure*) {
    auto* tracker = static_cast<DropTracker*>(data);
    cancel_pending_leave(*tracker);
    forget_drag(*tracker);
    delete tracker;
}

} // namespace

void attach_file_drops(WebKitWebView* view, DragReport report) {
    auto* tracker = new DropTracker{};
    tracker->report = std::move(report);
    g_signal_connect(view, "drag-motion", G_CALLBACK(on_motion), tracker);
    g_signal_connect(view, "drag-leave", G_CALLBACK(on_leave), tracker);
    g_signal_connect(view, "drag-drop", G_CALLBACK(on_drop), tracker);
    // The last connection owns the tracker and frees it when the view goes away.
    g_signal_connect_data(view, "drag-data-received", G_CALLBACK(on_data), tracker, release_tracker,
                          GConnectFlags(0));
}

} // namespace gtk
