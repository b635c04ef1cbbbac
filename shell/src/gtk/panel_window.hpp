#pragma once

// The panel: one hidden, undecorated, transparent 520x480 window labelled "main" that shows the page.
// The page's view is made when the panel first needs it and dropped once the panel has stayed hidden
// for the idle delay. Until the page has drawn what it shows, the window draws a plain panel of its
// own in the page's colours, so no show paints black or a list from an earlier show.
// Main thread only.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include <gtk/gtk.h>

#include "gtk/gobject_ptr.hpp"
#include "platform/platform.hpp"
#include "vessly/core/ports.hpp"

namespace vessly::shell {

inline constexpr int kPanelWidth = 520;
inline constexpr int kPanelHeight = 480;

// How long the panel stays hidden before its view is dropped: VESSLY_WEBVIEW_IDLE_SECONDS when it is
// a whole number of seconds, else the default.
[[nodiscard]] std::chrono::seconds webview_idle_delay();

// What the panel shows: a view made on demand and dropped when idle.
class PanelContent {
public:
    virtual ~PanelContent() = default;
    // A view will be made shortly: what is meant for its page waits for it.
    virtual void expect_view() noexcept = 0;
    // A new floating widget; called only while none exists.
    [[nodiscard]] virtual GtkWidget* create_view() = 0;
    // Drops the view, already taken out of the window.
    virtual void release_view() noexcept = 0;
};

class PanelWindow final : public core::PanelControl {
public:
    PanelWindow(PanelContent& content, core::EventSink& events, platform::FocusKeeper& focus,
                std::chrono::seconds idle_delay);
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

    // The view, made now if there is none (the panel shows it behind its own plain panel until
    // content_painted()).
    GtkWidget* ensure_content();
    // Drops the view now (it is made again on the next show).
    void release_content() noexcept;
    [[nodiscard]] bool has_content() const noexcept { return m_content != nullptr; }
    // The page has drawn what the panel shows now: the view replaces the plain panel.
    void content_painted() noexcept;
    // The page's theme setting ("light", "dark", "system"), for the colours of the plain panel.
    void set_theme(std::string_view theme);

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
    static gboolean on_draw(GtkWidget* widget, cairo_t* cr, gpointer self);
    static gboolean on_idle_timeout(gpointer self);
    static gboolean on_create_view(gpointer self);
    static gboolean on_cover_timeout(gpointer self);
    void cover() noexcept;
    void uncover() noexcept;
    void stop_timer(guint& source) noexcept;
    [[nodiscard]] bool dark() const noexcept;
    static gboolean on_key(GtkWidget* widget, GdkEventKey* event, gpointer self);
    void release_stale_keys();
    void use_rgba_visual();

    GtkWindow* m_window = nullptr;  // owned by the toolkit's list of toplevels until destroyed
    PanelContent& m_source;
    GtkWidget* m_content = nullptr;  // the page's view, owned by the window; null while none exists
    std::chrono::seconds m_idle_delay;
    guint m_idle_timer = 0;
    guint m_cover_timer = 0;
    guint m_create_timer = 0;
    bool m_create_pending = false;  // a view is to be made once the shown window has the focus
    bool m_covered = true;
    gint64 m_shown_at_us = 0;  // when the current show began, until its content is shown
    std::string m_theme = "system";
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
