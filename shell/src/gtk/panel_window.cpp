#include "gtk/panel_window.hpp"

#include <gdk/gdkx.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>
#include <utility>

#include "vessly/core/log.hpp"

namespace vessly::shell {
namespace {

// A panel opened again within two minutes finds its view still there. Opening the panel comes in
// bursts while one works (copy, paste, a few more); past two minutes a reopening is a new task, and
// making the view again then costs a few hundred milliseconds, behind the plain panel, against
// about 100 MiB held the whole time in between.
constexpr std::chrono::seconds kDefaultIdleDelay{120};

// If the page never says it has drawn (it failed to load, or its process is stuck), the view is
// shown anyway after this long rather than leaving the plain panel up.
constexpr guint kCoverTimeoutMs = 5000;

// How long a mapped panel waits for the focus before its view is made anyway.
constexpr guint kViewAfterMapMs = 100;

struct Rgba {
    double r, g, b, a;
};

// The page's panel colours (its design tokens), translucent where a compositor shows what lies
// behind, solid where it cannot.
constexpr Rgba kLightPanel{1.0, 1.0, 1.0, 0xeb / 255.0};
constexpr Rgba kLightBorder{0.0, 0.0, 0.0, 0x1f / 255.0};
constexpr Rgba kLightSolid{1.0, 1.0, 1.0, 1.0};
constexpr Rgba kDarkPanel{0x0c / 255.0, 0x0c / 255.0, 0x16 / 255.0, 0xd1 / 255.0};
constexpr Rgba kDarkBorder{1.0, 1.0, 1.0, 0x14 / 255.0};
constexpr Rgba kDarkSolid{0x0c / 255.0, 0x0c / 255.0, 0x16 / 255.0, 1.0};
constexpr double kPanelRadius = 10.0;

void set_colour(cairo_t* cr, const Rgba& colour) {
    cairo_set_source_rgba(cr, colour.r, colour.g, colour.b, colour.a);
}

void rounded_rectangle(cairo_t* cr, double x, double y, double width, double height, double radius) {
    cairo_new_sub_path(cr);
    cairo_arc(cr, x + width - radius, y + radius, radius, -M_PI / 2, 0);
    cairo_arc(cr, x + width - radius, y + height - radius, radius, 0, M_PI / 2);
    cairo_arc(cr, x + radius, y + height - radius, radius, M_PI / 2, M_PI);
    cairo_arc(cr, x + radius, y + radius, radius, M_PI, 3 * M_PI / 2);
    cairo_close_path(cr);
}

bool contains_dark(const char* name) {
    if (name == nullptr) {
        return false;
    }
    std::string lower(name);
    std::ranges::transform(lower, lower.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower.find("dark") != std::string::npos;
}

}  // namespace

std::chrono::seconds webview_idle_delay() {
    const char* text = std::getenv("VESSLY_WEBVIEW_IDLE_SECONDS");
    if (text == nullptr || *text == '\0') {
        return kDefaultIdleDelay;
    }
    const std::string_view value(text);
    long seconds = 0;
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), seconds);
    if (error != std::errc() || end != value.data() + value.size() || seconds < 0) {
        core::log_warn("Ignoring VESSLY_WEBVIEW_IDLE_SECONDS: not a whole number of seconds");
        return kDefaultIdleDelay;
    }
    return std::chrono::seconds(seconds);
}

PanelWindow::PanelWindow(PanelContent& content, core::EventSink& events, platform::FocusKeeper& focus,
                         std::chrono::seconds idle_delay)
    : m_source(content), m_idle_delay(idle_delay), m_events(events), m_focus(focus) {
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

    g_signal_connect(m_window, "map-event", G_CALLBACK(&PanelWindow::on_map), this);
    g_signal_connect(m_window, "draw", G_CALLBACK(&PanelWindow::on_draw), this);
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
    stop_timer(m_create_timer);
    stop_timer(m_idle_timer);
    stop_timer(m_cover_timer);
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
    if (is_visible()) {
        gtk_window_present_with_time(m_window, time);
        return;
    }
    if (native != nullptr) {
        m_focus.remember_active(GDK_WINDOW_XID(native));
    }
    m_shown_at_us = g_get_monotonic_time();
    stop_timer(m_idle_timer);
    if (m_content == nullptr && !m_create_pending) {
        // Making a view blocks the main loop a while (the engine starts its processes and, the first
        // time, loads its libraries): the window shows its plain panel and takes the focus first, so
        // that early keys never go to the application the user came from, and the view is made
        // right after (see on_map and on_focus_in). Events for the page wait for it meanwhile.
        m_source.expect_view();
        m_create_pending = true;
    }
    cover();
    // Presenting an unmapped window does not reliably focus it; present again once it is mapped.
    gtk_widget_show(GTK_WIDGET(m_window));
}

gboolean PanelWindow::on_map(GtkWidget* /*widget*/, GdkEvent* /*event*/, gpointer self) {
    auto* panel = static_cast<PanelWindow*>(self);
    panel->release_stale_keys();
    gtk_window_present_with_time(panel->m_window, panel->m_present_time);
    // The focus normally follows within milliseconds; a window manager that keeps it elsewhere
    // must not keep the page away.
    if (panel->m_create_pending && panel->m_create_timer == 0) {
        panel->m_create_timer = g_timeout_add(kViewAfterMapMs, &PanelWindow::on_create_view, panel);
    }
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
    if (m_content == nullptr || m_keys_down.empty() || gtk_widget_get_window(m_content) == nullptr) {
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
    if (m_window == nullptr) {
        return;
    }
    const bool was_visible = is_visible();
    gtk_widget_hide(GTK_WIDGET(m_window));
    if (was_visible && m_content != nullptr && m_idle_timer == 0) {
        m_idle_timer = g_timeout_add_seconds(static_cast<guint>(m_idle_delay.count()), &PanelWindow::on_idle_timeout, this);
    }
}

GtkWidget* PanelWindow::ensure_content() {
    if (m_content != nullptr || m_window == nullptr) {
        return m_content;
    }
    m_content = m_source.create_view();
    if (m_content == nullptr) {
        return nullptr;
    }
    // Hidden until its page has drawn (a show arms the time limit on that).
    gtk_widget_set_opacity(m_content, 0.0);
    m_covered = true;
    gtk_container_add(GTK_CONTAINER(m_window), m_content);
    gtk_widget_show(m_content);
    gtk_widget_grab_focus(m_content);
    if (!is_visible() && m_idle_timer == 0) {
        m_idle_timer = g_timeout_add_seconds(static_cast<guint>(m_idle_delay.count()), &PanelWindow::on_idle_timeout, this);
    }
    return m_content;
}

void PanelWindow::release_content() noexcept {
    stop_timer(m_idle_timer);
    stop_timer(m_cover_timer);
    stop_timer(m_create_timer);
    if (m_content == nullptr) {
        return;
    }
    m_keys_down.clear();
    GtkWidget* content = std::exchange(m_content, nullptr);
    if (m_window != nullptr) {
        gtk_container_remove(GTK_CONTAINER(m_window), content);
    }
    m_source.release_view();
    m_covered = true;
}

gboolean PanelWindow::on_create_view(gpointer self) {
    auto* panel = static_cast<PanelWindow*>(self);
    panel->m_create_timer = 0;
    panel->m_create_pending = false;
    if (panel->ensure_content() != nullptr && panel->is_visible()) {
        panel->cover();  // arms the time limit for the new page
    }
    return G_SOURCE_REMOVE;
}

gboolean PanelWindow::on_idle_timeout(gpointer self) {
    auto* panel = static_cast<PanelWindow*>(self);
    panel->m_idle_timer = 0;
    if (!panel->is_visible()) {
        panel->release_content();
    }
    return G_SOURCE_REMOVE;
}

void PanelWindow::cover() noexcept {
    stop_timer(m_cover_timer);
    if (m_content != nullptr) {
        // Still drawn and laid out (the page works as it would when shown), but not seen.
        gtk_widget_set_opacity(m_content, 0.0);
        m_cover_timer = g_timeout_add(kCoverTimeoutMs, &PanelWindow::on_cover_timeout, this);
    }
    m_covered = true;
    if (m_window != nullptr) {
        gtk_widget_queue_draw(GTK_WIDGET(m_window));
    }
}

void PanelWindow::uncover() noexcept {
    stop_timer(m_cover_timer);
    if (m_content == nullptr || !m_covered) {
        return;
    }
    m_covered = false;
    gtk_widget_set_opacity(m_content, 1.0);
    if (m_window != nullptr) {
        gtk_widget_queue_draw(GTK_WIDGET(m_window));
    }
    if (m_shown_at_us != 0) {
        // How long the plain panel stood in for the page on this show (benchmarks read it).
        core::log_info("Panel content shown", {{"after_ms", (g_get_monotonic_time() - m_shown_at_us) / 1000}});
        m_shown_at_us = 0;
    }
}

void PanelWindow::content_painted() noexcept {
    uncover();
}

gboolean PanelWindow::on_cover_timeout(gpointer self) {
    auto* panel = static_cast<PanelWindow*>(self);
    panel->m_cover_timer = 0;
    if (panel->m_covered && panel->m_content != nullptr) {
        core::log_warn("The page did not draw in time; showing it as it is");
        panel->uncover();
    }
    return G_SOURCE_REMOVE;
}

void PanelWindow::stop_timer(guint& source) noexcept {
    if (source != 0) {
        g_source_remove(source);
        source = 0;
    }
}

void PanelWindow::set_theme(std::string_view theme) {
    m_theme = std::string(theme);
    if (m_covered && m_window != nullptr) {
        gtk_widget_queue_draw(GTK_WIDGET(m_window));
    }
}

// The page's own rule: "dark" is dark, "system" follows the desktop's preference, anything else is light.
bool PanelWindow::dark() const noexcept {
    if (m_theme == "dark") {
        return true;
    }
    if (m_theme != "system") {
        return false;
    }
    GtkSettings* settings = gtk_settings_get_default();
    if (settings == nullptr) {
        return false;
    }
    gboolean prefer_dark = FALSE;
    gchar* theme_name = nullptr;
    g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name", &theme_name, nullptr);
    const bool dark = prefer_dark != FALSE || contains_dark(theme_name);
    g_free(theme_name);
    return dark;
}

gboolean PanelWindow::on_draw(GtkWidget* widget, cairo_t* cr, gpointer self) {
    auto* panel = static_cast<PanelWindow*>(self);
    const double width = gtk_widget_get_allocated_width(widget);
    const double height = gtk_widget_get_allocated_height(widget);
    cairo_save(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_rgba(cr, 0, 0, 0, 0);
    cairo_paint(cr);
    if (panel->m_covered) {
        const bool dark = panel->dark();
        if (panel->composited()) {
            cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
            rounded_rectangle(cr, 0.5, 0.5, width - 1, height - 1, kPanelRadius);
            set_colour(cr, dark ? kDarkPanel : kLightPanel);
            cairo_fill_preserve(cr);
            cairo_set_line_width(cr, 1.0);
            set_colour(cr, dark ? kDarkBorder : kLightBorder);
            cairo_stroke(cr);
        } else {
            set_colour(cr, dark ? kDarkSolid : kLightSolid);
            cairo_paint(cr);
        }
    }
    cairo_restore(cr);
    return FALSE;  // the view draws over it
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
    auto* panel = static_cast<PanelWindow*>(self);
    panel->m_events.emit("window-focus", nullptr);
    if (panel->m_create_pending) {
        panel->stop_timer(panel->m_create_timer);
        panel->m_create_timer = g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, &PanelWindow::on_create_view, panel, nullptr);
    }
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
