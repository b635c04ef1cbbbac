#include "gtk/panel_window.hpp"

#include <gdk/gdkx.h>

namespace vessly::shell {

PanelWindow::PanelWindow(GtkWidget* content, core::EventSink& events, platform::FocusKeeper& focus)
    : m_events(events), m_focus(focus) {
    m_window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    gtk_window_set_title(m_window, "Vessly");
    gtk_widget_set_name(GTK_WIDGET(m_window), "main");
    gtk_window_set_default_size(m_window, kPanelWidth, kPanelHeight);
    gtk_widget_set_size_request(GTK_WIDGET(m_window), kPanelWidth, kPanelHeight);
    gtk_window_set_resizable(m_window, FALSE);
    gtk_window_set_decorated(m_window, FALSE);
    gtk_window_set_skip_taskbar_hint(m_window, TRUE);
    gtk_window_set_skip_pager_hint(m_window, TRUE);
    gtk_window_set_accept_focus(m_window, TRUE);
    gtk_window_set_focus_on_map(m_window, TRUE);
    gtk_widget_set_app_paintable(GTK_WIDGET(m_window), TRUE);
    use_rgba_visual();
    m_content = content;
    gtk_container_add(GTK_CONTAINER(m_window), content);
    gtk_widget_show(content);

    g_signal_connect(m_window, "map-event", G_CALLBACK(&PanelWindow::on_map), this);
    g_signal_connect(m_window, "screen-changed", G_CALLBACK(&PanelWindow::on_screen_changed), this);
    g_signal_connect(m_window, "key-press-event", G_CALLBACK(&PanelWindow::on_key), this);
    g_signal_connect(m_window, "key-release-event", G_CALLBACK(&PanelWindow::on_key), this);
    g_signal_connect(m_window, "focus-in-event", G_CALLBACK(&PanelWindow::on_focus_in), this);
    g_signal_connect(m_window, "focus-out-event", G_CALLBACK(&PanelWindow::on_focus_out), this);
    // Closing the window by any means ends the application, as closing the last window does.
    g_signal_connect(m_window, "destroy", G_CALLBACK(&PanelWindow::on_destroy), this);
    gtk_widget_realize(GTK_WIDGET(m_window));
}

PanelWindow::~PanelWindow() {
    if (m_screen != nullptr && m_composited_handler != 0) {
        g_signal_handler_disconnect(m_screen, m_composited_handler);
    }
    if (m_window != nullptr) {
        g_signal_handlers_disconnect_by_data(m_window, this);
    }
}

void PanelWindow::use_rgba_visual() {
    GdkScreen* screen = gtk_widget_get_screen(GTK_WIDGET(m_window));
    if (GdkVisual* visual = gdk_screen_get_rgba_visual(screen); visual != nullptr) {
        gtk_widget_set_visual(GTK_WIDGET(m_window), visual);
    }
    if (m_screen != screen) {
        if (m_screen != nullptr && m_composited_handler != 0) {
            g_signal_handler_disconnect(m_screen, m_composited_handler);
        }
        m_screen = screen;
        m_composited_handler = g_signal_connect(screen, "composited-changed", G_CALLBACK(&PanelWindow::on_composited), this);
    }
}

bool PanelWindow::is_visible() const noexcept {
    return m_window != nullptr && gtk_widget_get_visible(GTK_WIDGET(m_window)) != FALSE;
}

bool PanelWindow::composited() const noexcept {
    return m_window != nullptr && gdk_screen_is_composited(gtk_widget_get_screen(GTK_WIDGET(m_window))) != FALSE;
}

void PanelWindow::show_and_focus(std::uint32_t time) {
    if (m_window == nullptr) {
        return;
    }
    if (time == 0) {
        time = gtk_get_current_event_time();
    }
    if (time == 0) {
        time = platform::hotkey_event_time();
    }
    GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(m_window));
    if (time == 0 && native != nullptr) {
        time = gdk_x11_get_server_time(native);
    }
    m_present_time = time;
    if (!is_visible() && native != nullptr) {
        m_focus.remember_active(GDK_WINDOW_XID(native));
    }
    if (is_visible()) {
        gtk_window_present_with_time(m_window, time);
        return;
    }
    // Presenting an unmapped window does not reliably focus it; present again once it is mapped.
    gtk_widget_show(GTK_WIDGET(m_window));
}

gboolean PanelWindow::on_map(GtkWidget* /*widget*/, GdkEvent* /*event*/, gpointer self) {
    auto* panel = static_cast<PanelWindow*>(self);
    panel->release_stale_keys();
    gtk_window_present_with_time(panel->m_window, panel->m_present_time);
    return FALSE;
}

gboolean PanelWindow::on_key(GtkWidget* /*widget*/, GdkEventKey* event, gpointer self) {
    auto* panel = static_cast<PanelWindow*>(self);
    // Only modifiers: replaying any other key would repeat its action (Enter would paste again).
    if (event->send_event == FALSE && event->is_modifier != 0) {
        if (event->type == GDK_KEY_PRESS) {
            panel->m_keys_down[event->hardware_keycode] = event->keyval;
        } else {
            panel->m_keys_down.erase(event->hardware_keycode);
        }
    }
    return FALSE;
}

// WORKAROUND(WebKitGTK 3): the view hands a key-down the page did not handle back to the toolkit
// and marks the next key-down to be passed on instead of going to the page. When the panel is
// hidden in between (the hotkey hides it while its modifiers are down in the view, and the grab
// takes their key-ups), the handed-back event is dropped, the mark stays, and the first key after
// the next show never reaches the page. Replaying the modifiers the view still thinks are down,
// each as a key-down and key-up, uses up such a mark; without one, the page sees a repeated
// modifier and the key-up it missed.
void PanelWindow::release_stale_keys() {
    if (m_content == nullptr || m_keys_down.empty()) {
        m_keys_down.clear();
        return;
    }
    GdkWindow* target = gtk_widget_get_window(m_content);
    GdkSeat* seat = gdk_display_get_default_seat(gdk_display_get_default());
    for (const auto& [keycode, keyval] : m_keys_down) {
        for (const GdkEventType type : {GDK_KEY_PRESS, GDK_KEY_RELEASE}) {
            GdkEvent* event = gdk_event_new(type);
            event->key.window = target != nullptr ? GDK_WINDOW(g_object_ref(target)) : nullptr;
            event->key.send_event = TRUE;
            event->key.time = GDK_CURRENT_TIME;
            event->key.state = 0;
            event->key.keyval = keyval;
            event->key.hardware_keycode = keycode;
            if (seat != nullptr) {
                gdk_event_set_device(event, gdk_seat_get_keyboard(seat));
            }
            gtk_widget_event(m_content, event);
            gdk_event_free(event);
        }
    }
    m_keys_down.clear();
}

void PanelWindow::hide() noexcept {
    if (m_window != nullptr) {
        gtk_widget_hide(GTK_WIDGET(m_window));
    }
}

void PanelWindow::move_to(int x, int y) noexcept {
    if (m_window != nullptr) {
        gtk_window_move(m_window, x, y);
    }
}

core::Result<void> PanelWindow::toggle() {
    if (m_window == nullptr) {
        return {};
    }
    if (is_visible()) {
        hide();
        m_events.emit("hide-panel", nullptr);
        return {};
    }
    show_and_focus();
    m_events.emit("toggle-panel", nullptr);
    return {};
}

void PanelWindow::yield_focus_for_paste() noexcept {
    if (is_visible()) {
        hide();
        m_events.emit("hide-panel", nullptr);
    }
    gdk_display_flush(gdk_display_get_default());
    m_focus.restore();
    m_focus.wait_modifiers_released();
}

void PanelWindow::quit(int status) noexcept {
    m_exit_status = status;
    gtk_main_quit();
}

void PanelWindow::on_screen_changed(GtkWidget* /*widget*/, GdkScreen* /*previous*/, gpointer self) {
    static_cast<PanelWindow*>(self)->use_rgba_visual();
}

void PanelWindow::on_composited(GdkScreen* /*screen*/, gpointer self) {
    auto* panel = static_cast<PanelWindow*>(self);
    if (panel->m_composited_changed) {
        panel->m_composited_changed(panel->composited());
    }
}

gboolean PanelWindow::on_focus_in(GtkWidget* /*widget*/, GdkEvent* /*event*/, gpointer self) {
    static_cast<PanelWindow*>(self)->m_events.emit("window-focus", nullptr);
    return FALSE;
}

gboolean PanelWindow::on_focus_out(GtkWidget* /*widget*/, GdkEvent* /*event*/, gpointer self) {
    static_cast<PanelWindow*>(self)->m_events.emit("window-blur", nullptr);
    return FALSE;
}

void PanelWindow::on_destroy(GtkWidget* /*widget*/, gpointer self) {
    auto* panel = static_cast<PanelWindow*>(self);
    panel->m_window = nullptr;
    gtk_main_quit();
}

}  // namespace vessly::shell
