#pragma once

// The panel: one hidden, undecorated, transparent 520x480 window labelled "main" that shows the page.
// Main thread only.

#include <cstdint>
#include <functional>
#include <map>

#include <gtk/gtk.h>

#include "gtk/gobject_ptr.hpp"
#include "platform/platform.hpp"
#include "vessly/core/ports.hpp"

namespace vessly::shell {

inline constexpr int kPanelWidth = 520;
inline constexpr int kPanelHeight = 480;

class PanelWindow final : public core::PanelControl {
public:
    PanelWindow(GtkWidget* content, core::EventSink& events, platform::FocusKeeper& focus);
    ~PanelWindow() override;
    PanelWindow(const PanelWindow&) = delete;
    PanelWindow& operator=(const PanelWindow&) = delete;

    [[nodiscard]] GtkWindow* window() const noexcept { return m_window; }
    [[nodiscard]] bool is_visible() const noexcept;
    // Shows the panel and gives it the keyboard focus. time: the X time of the user's action, 0 for
    // the current event's or the server's time.
    void show_and_focus(std::uint32_t time = 0);
    void hide() noexcept;
    // Moves the panel's top-left corner (logical pixels, the toolkit's screen coordinates).
    void move_to(int x, int y) noexcept;
    // True when a compositing manager runs, so transparent pixels really show what lies behind.
    [[nodiscard]] bool composited() const noexcept;
    // Called with the new state whenever compositing starts or stops.
    void on_composited_changed(std::function<void(bool)> callback) { m_composited_changed = std::move(callback); }

    // PanelControl
    core::Result<void> toggle() override;
    void yield_focus_for_paste() noexcept override;
    void quit(int status) noexcept override;

    [[nodiscard]] int exit_status() const noexcept { return m_exit_status; }

private:
    static gboolean on_map(GtkWidget* widget, GdkEvent* event, gpointer self);
    static void on_screen_changed(GtkWidget* widget, GdkScreen* previous, gpointer self);
    static void on_composited(GdkScreen* screen, gpointer self);
    static gboolean on_focus_in(GtkWidget* widget, GdkEvent* event, gpointer self);
    static gboolean on_focus_out(GtkWidget* widget, GdkEvent* event, gpointer self);
    static void on_destroy(GtkWidget* widget, gpointer self);
    static gboolean on_key(GtkWidget* widget, GdkEventKey* event, gpointer self);
    void release_stale_keys();
    void use_rgba_visual();

    GtkWindow* m_window = nullptr;  // owned by the toolkit's list of toplevels until destroyed
    GtkWidget* m_content = nullptr;  // the page's view, owned by the window
    // Modifier keys the view saw go down and not yet up, by hardware key code: their releases go to
    // the hotkey's grab when the panel is hidden by a key combination.
    std::map<guint16, guint> m_keys_down;
    core::EventSink& m_events;
    platform::FocusKeeper& m_focus;
    std::uint32_t m_present_time = 0;
    int m_exit_status = 0;
    gulong m_composited_handler = 0;
    GdkScreen* m_screen = nullptr;
    std::function<void(bool)> m_composited_changed;
};

}  // namespace vessly::shell
