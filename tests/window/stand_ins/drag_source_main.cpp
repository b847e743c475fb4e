// hollowmere-drag-source: a small GTK3 window that offers the given files as a real XDND drag, so the window
// tests can drop files on the application the way a file manager does. Used with xdotool: press the button
// on the window, move onto the target in steps, release. It exits when the drag ends: 0 when the target took
// the drop, 1 otherwise. On Wayland it is driven the same way through the compositor's input; it prints, one
// line each, what a test waits for there, where it cannot look at windows from outside:
//   size WIDTH HEIGHT       each time the compositor gives its window a new size
//   dragging                once the drag has begun
//
//   hollowmere-drag-source [--at X,Y] PATH...
#include <gtk/gtk.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr const char* window_title = "hollowmere-drag-source";

struct DragSource {
    std::vector<std::string> uris;
    int status = 1;
};

void give_uris(GtkWidget*, GdkDragContext*, GtkSelectionData* selection, guint, guint, gpointer data) {
    auto& source = *static_cast<DragSource*>(data);
    std::vector<gchar*> uris;
    for (std::string& uri : source.uris)
        uris.push_back(uri.data());
    uris.push_back(nullptr);
    gtk_selection_data_set_uris(selection, uris.data());
}

void say(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

gboolean on_configured(GtkWidget*, GdkEventConfigure* event, gpointer) {
    say("size " + std::to_string(event->width) + " " + std::to_string(event->height));
    return FALSE;
}

void drag_began(GtkWidget*, GdkDragContext*, gpointer) {
    say("dragging");
}

void drag_ended(GtkWidget*, GdkDragContext* drag, gpointer data) {
    auto& source = *static_cast<DragSource*>(data);
    if (gdk_drag_drop_succeeded(drag))
        source.status = 0;
    gtk_main_quit();
}

} // namespace

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    DragSource source;
    int x = -1;
    int y = -1;
    for (int index = 1; index < argc; ++index) {
        if (std::strcmp(argv[index], "--at") == 0 && index + 1 < argc) {
            if (std::sscanf(argv[++index], "%d,%d", &x, &y) != 2) {
                std::fprintf(stderr, "--at wants X,Y\n");
                return 2;
            }
            continue;
        }
        GFile* file = g_file_new_for_commandline_arg(argv[index]);
        gchar* uri = g_file_get_uri(file);
        source.uris.emplace_back(uri);
        g_free(uri);
        g_object_unref(file);
    }
    if (source.uris.empty()) {
        std::fprintf(stderr, "usage: hollowmere-drag-source [--at X,Y] PATH...\n");
        return 2;
    }

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), window_title);
    gtk_window_set_default_size(GTK_WINDOW(window), 80, 80);
    if (x >= 0 && y >= 0)
        gtk_window_move(GTK_WINDOW(window), x, y);
    GtkWidget* handle = gtk_event_box_new();
    gtk_container_add(GTK_CONTAINER(handle), gtk_label_new("drag"));
    gtk_container_add(GTK_CONTAINER(window), handle);

    GtkTargetEntry uri_list{const_cast<gchar*>("text/uri-list"), 0, 0};
    gtk_drag_source_set(handle, GDK_BUTTON1_MASK, &uri_list, 1, GDK_ACTION_COPY);
    g_signal_connect(handle, "drag-data-get", G_CALLBACK(give_uris), &source);
    g_signal_connect(handle, "drag-begin", G_CALLBACK(drag_began), nullptr);
    g_signal_connect(handle, "drag-end", G_CALLBACK(drag_ended), &source);
    g_signal_connect(window, "configure-event", G_CALLBACK(on_configured), nullptr);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);

    gtk_widget_show_all(window);
    gtk_main();
    return source.status;
}
