#pragma once

// The tray icon "main-tray" with its menu, and the application menu bar. Main thread only.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtk/gtk.h>

#include "gtk/gobject_ptr.hpp"
#include "gtk/placement.hpp"
#include "platform/platform.hpp"

namespace vessly::shell {

// Every choice in either menu reaches every installed listener, in the order they were installed.
class MenuEvents {
public:
    using Listener = std::function<void(std::string_view item_id)>;
    void install(Listener listener) { m_listeners.push_back(std::move(listener)); }
    void chosen(std::string_view item_id) const;

private:
    std::vector<Listener> m_listeners;
};

struct TrayActions {
    // A left click on the icon was released; the icon's rectangle in logical pixels and the
    // display's scale factor.
    std::function<void(Rect icon, int scale, std::uint32_t time)> on_left_click;
    std::function<void()> on_quit;
    // "Pause recording" chosen: for this many minutes, or until resumed (none).
    std::function<void(std::optional<int> minutes)> on_pause;
    std::function<void()> on_resume;
};

class Tray {
public:
    // Decodes the embedded picture and builds the icon and its menu. Errors: "failed to load tray
    // icon" when the picture does not decode; a text when the menu cannot be built.
    [[nodiscard]] static platform::Result<std::unique_ptr<Tray>> create(GBytes* png, MenuEvents& menu_events,
                                                                        TrayActions actions);
    ~Tray();
    Tray(const Tray&) = delete;
    Tray& operator=(const Tray&) = delete;

    // True when the icon sits in an XEmbed tray (the fallback indicator is not in use).
    [[nodiscard]] bool embedded() const noexcept;

    // Shows the pause items or "Resume recording", and the tooltip that goes with the state.
    void show_recording_paused(bool paused);

private:
    Tray(MenuEvents& menu_events, TrayActions actions) : m_menu_events(menu_events), m_actions(std::move(actions)) {}
    static gboolean on_button_release(GtkStatusIcon* icon, GdkEventButton* event, gpointer self);
    static void on_popup_menu(GtkStatusIcon* icon, guint button, guint time, gpointer self);
    static gboolean on_embed_deadline(gpointer self);
    void start_indicator_fallback();
    void add_recording_items(GtkMenuShell* shell);

    MenuEvents& m_menu_events;
    TrayActions m_actions;
    GObjectPtr<GdkPixbuf> m_pixbuf;
    GObjectPtr<GtkStatusIcon> m_icon;
    GObjectPtr<GtkWidget> m_menu;
    GtkWidget* m_pause_item = nullptr;   // owned by m_menu
    GtkWidget* m_resume_item = nullptr;  // owned by m_menu
    GObjectPtr<GObject> m_indicator;
    std::string m_png_path;
    GBytesPtr m_png;
    guint m_deadline_source = 0;
};

// The application menu bar ("Vessly", "Edit", "Window") as a menu model with its actions. Its
// actions are installed on the panel window under the prefix "app"; when a session bus exists the
// model is exported there so a desktop with a global menu shows it.
class AppMenu {
public:
    struct Actions {
        std::function<void()> about;
        std::function<void()> quit;
        std::function<void(const char* editing_command)> edit;
        std::function<void()> minimize;
        std::function<void()> close_window;
    };
    [[nodiscard]] static platform::Result<std::unique_ptr<AppMenu>> create(GtkWindow* window, MenuEvents& menu_events,
                                                                           Actions actions);
    ~AppMenu();
    AppMenu(const AppMenu&) = delete;
    AppMenu& operator=(const AppMenu&) = delete;

private:
    AppMenu(MenuEvents& menu_events, Actions actions) : m_menu_events(menu_events), m_actions(std::move(actions)) {}
    void export_on_session_bus(GtkWindow* window);

    MenuEvents& m_menu_events;
    Actions m_actions;
    GObjectPtr<GMenu> m_model;
    GObjectPtr<GSimpleActionGroup> m_group;
    GObjectPtr<GDBusConnection> m_bus;
    guint m_menu_export = 0;
    guint m_actions_export = 0;
};

}  // namespace vessly::shell
