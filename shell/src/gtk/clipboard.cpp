#include "gtk/clipboard.hpp"

#include <gtk/gtk.h>

namespace vessly::shell {

core::Result<void> GtkClipboardText::write_text(const std::string& text) {
    GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    if (clipboard == nullptr) {
        return std::unexpected("Unable to open the clipboard");
    }
    gtk_clipboard_set_text(clipboard, text.data(), static_cast<gint>(text.size()));
    // Hand the text to a clipboard manager, when one runs, so it outlives the process.
    gtk_clipboard_set_can_store(clipboard, nullptr, 0);
    return {};
}

void GtkClipboardText::read_text(std::function<void(std::optional<std::string>)> done) {
    using Done = std::function<void(std::optional<std::string>)>;
    GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    gtk_clipboard_request_text(
        clipboard,
        [](GtkClipboard*, const gchar* text, gpointer data) {
            std::unique_ptr<Done> callback(static_cast<Done*>(data));
            try {
                (*callback)(text != nullptr ? std::optional<std::string>(text) : std::nullopt);
            } catch (...) {
                // The caller's failure stays with the caller.
            }
        },
        new Done(std::move(done)));
}

}  // namespace vessly::shell
