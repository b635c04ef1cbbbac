// A plain text field in a window of its own, standing in for "the application the user was in".
// Every change of its text is written to the file given as the first argument.
// Usage: vessly-test-entry OUTPUT-FILE

#include <cstdio>
#include <string>

#include <gtk/gtk.h>

namespace {

void save(GtkEditable* editable, gpointer path) {
    const gchar* text = gtk_entry_get_text(GTK_ENTRY(editable));
    g_file_set_contents(static_cast<const char*>(path), text, -1, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: vessly-test-entry OUTPUT-FILE\n");
        return 2;
    }
    gtk_init(&argc, &argv);
    g_set_prgname("vessly-test-entry");
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "vessly-test-entry");
    gtk_window_set_default_size(GTK_WINDOW(window), 400, 80);
    gtk_window_move(GTK_WINDOW(window), 20, 600);
    GtkWidget* entry = gtk_entry_new();
    gtk_container_add(GTK_CONTAINER(window), entry);
    g_signal_connect(entry, "changed", G_CALLBACK(save), argv[1]);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    g_file_set_contents(argv[1], "", 0, nullptr);
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
