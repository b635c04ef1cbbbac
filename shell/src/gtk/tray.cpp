/*
 * Puts a tray icon on the desktop, with a second way to show it, and builds the application's menu
 * bar. The tray first tries a status icon; a one-shot timer then checks whether a tray took it in,
 * and if not, the picture is written to disk and shown through an indicator with the same menu.
 * Choices in the tray menu and the menu bar run as GTK or GIO callbacks that get the owning object
 * as a raw pointer, so both classes are built on the heap and handed out by pointer. Settings and
 * quit go through the shared MenuEvents, which must outlive both objects.
 */
#include "gtk/tray.hpp"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include <gdk/gdkx.h>
#include <libayatana-appindicator/app-indicator.h>

#include "vessly/core/log.hpp"

namespace vessly::shell {
namespace {

// How long the icon may take to be embedded by an XEmbed tray before the indicator takes over.
constexpr guint kEmbedDeadlineMs = 1500;

// Where the indicator's picture file lives while the program runs.
std::string picture_dir() { return std::string(g_get_user_runtime_dir()) + "/com.vessly.desktop"; }

// A program that was killed never removed its picture ("tray-{pid}.png"): remove every picture
// whose process has ended. A process that still runs (another instance) keeps its own.
void remove_stale_pictures(const std::string& dir) {
    // Null also covers a directory that does not exist yet; there is nothing to remove then.
    GDir* listing = g_dir_open(dir.c_str(), 0, nullptr);
    if (listing == nullptr) {
        return;
    }
    while (const char* name = g_dir_read_name(listing)) {
        const std::string_view file(name);
        if (!file.starts_with("tray-") || !file.ends_with(".png")) {
            continue;
        }
        // 9 is the length of "tray-" (5) plus ".png" (4): "tray-1234.png" has 13 characters, so 4
        // are taken from position 5, giving "1234". Both tests above passed and the two parts
        // cannot overlap, so the subtraction never goes below zero.
        const std::string_view digits = file.substr(5, file.size() - 9);
        // At most nine digits keeps the number within 999999999, so std::stol cannot throw and the
        // cast to pid_t loses nothing.
        if (digits.empty() || digits.size() > 9 ||
            digits.find_first_not_of("0123456789") != std::string_view::npos) {
            continue;
        }
        const auto pid = static_cast<pid_t>(std::stol(std::string(digits)));
        // Signal 0 delivers nothing and only tests whether the process exists. Only ESRCH means it
        // is gone; EPERM means it runs under another user, so its picture stays. errno is read
        // only after kill has failed.
        if (pid != getpid() && ::kill(pid, 0) != 0 && errno == ESRCH) {
            std::remove((dir + "/" + name).c_str());
        }
    }
    g_dir_close(listing);
}

// The item comes back without an owner of its own; the menu shell it is appended to takes it over.
// A null callback is for an item that only opens a submenu.
GtkWidget* menu_item(const char* label, GCallback on_activate, gpointer data) {
    GtkWidget* item = gtk_menu_item_new_with_mnemonic(label);
    if (on_activate != nullptr) {
        g_signal_connect(item, "activate", on_activate, data);
    }
    gtk_widget_show(item);
    return item;
}

}  // namespace

// Listeners run synchronously on the caller's stack. A listener must not install another one
// during the call, because push_back may move the vector being walked here.
void MenuEvents::chosen(std::string_view item_id) const {
    for (const auto& listener : m_listeners) {
        try {
            listener(item_id);
        } catch (...) {
            // A failing handler is ignored; the next one still runs.
        }
    }
}

platform::Result<std::unique_ptr<Tray>> Tray::create(GBytes* png, MenuEvents& menu_events, TrayActions actions) {
    // Built on the heap before anything is connected, so the address given to the callbacks stays
    // the same when the pointer is returned. An early error return destroys the half-built tray,
    // which is why the destructor tests each thing it undoes.
    std::unique_ptr<Tray> tray(new Tray(menu_events, std::move(actions)));
    remove_stale_pictures(picture_dir());
    // A reference is kept past decoding because the fallback writes these same encoded bytes to a
    // file once the deadline has passed.
    tray->m_png.reset(g_bytes_ref(png));
    GObjectPtr<GInputStream> stream = adopt(g_memory_input_stream_new_from_bytes(png));
    GError* raw_error = nullptr;
    tray->m_pixbuf = adopt(gdk_pixbuf_new_from_stream(stream.get(), nullptr, &raw_error));
    // Takes over the GLib error, if one was set, so that it is freed on every path; the caller
    // gets the fixed text below instead of its message.
    GErrorPtr error(raw_error);
    if (!tray->m_pixbuf) {
        return std::unexpected("failed to load tray icon");
    }

    // The tray holds its own reference, since the popup handler and the indicator both use this
    // menu after create has returned.
    tray->m_menu = ref_sink(gtk_menu_new());
    GtkMenuShell* shell = GTK_MENU_SHELL(tray->m_menu.get());
    // The unary plus turns the captureless lambda into a plain function pointer, which G_CALLBACK
    // can cast. The tray therefore has to arrive through the user data argument.
    gtk_menu_shell_append(shell, menu_item("Settings\u2026", G_CALLBACK(+[](GtkMenuItem*, gpointer self) {
                                               static_cast<Tray*>(self)->m_menu_events.chosen("settings");
                                           }),
                                           tray.get()));
    // Items appear in the order they are appended, so this call places the recording items between
    // Settings and the separator. It also sets the two item pointers that show_recording_paused
    // uses without a null test.
    tray->add_recording_items(shell);
    GtkWidget* separator = gtk_separator_menu_item_new();
    gtk_widget_show(separator);
    gtk_menu_shell_append(shell, separator);
    gtk_menu_shell_append(shell, menu_item("_Quit", G_CALLBACK(+[](GtkMenuItem*, gpointer self) {
                                               auto* me = static_cast<Tray*>(self);
                                               // All listeners have run before on_quit is called;
                                               // the menu bar's quit entry keeps the same order.
                                               me->m_menu_events.chosen("quit");
                                               if (me->m_actions.on_quit) {
                                                   me->m_actions.on_quit();
                                               }
                                           }),
                                           tray.get()));

    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    // WORKAROUND(GTK): GtkStatusIcon is deprecated, but it is the only way into XEmbed trays.
    tray->m_icon = adopt(gtk_status_icon_new_from_pixbuf(tray->m_pixbuf.get()));
    if (!tray->m_icon) {
        return std::unexpected("Unable to create the tray icon");
    }
    gtk_status_icon_set_name(tray->m_icon.get(), "main-tray");
    gtk_status_icon_set_title(tray->m_icon.get(), "Vessly");
    gtk_status_icon_set_tooltip_text(tray->m_icon.get(), "Vessly");
    gtk_status_icon_set_visible(tray->m_icon.get(), TRUE);
    G_GNUC_END_IGNORE_DEPRECATIONS
    g_signal_connect(tray->m_icon.get(), "button-release-event", G_CALLBACK(&Tray::on_button_release), tray.get());
    g_signal_connect(tray->m_icon.get(), "popup-menu", G_CALLBACK(&Tray::on_popup_menu), tray.get());
    // Embedding is settled with the tray through the main loop, so the result is not known yet at
    // this point. The source id is kept so that the destructor can cancel a timer that has not
    // fired.
    tray->m_deadline_source = g_timeout_add(kEmbedDeadlineMs, &Tray::on_embed_deadline, tray.get());
    return tray;
}

Tray::~Tray() {
    // Zero means that the timer has already fired or was never started; removing a source that is
    // gone would make GLib log a critical message.
    if (m_deadline_source != 0) {
        g_source_remove(m_deadline_source);
    }
    if (m_icon) {
        // Both handlers carry this pointer as their data, so one call drops them. Without it, an
        // icon kept alive by another reference could call into a destroyed tray.
        g_signal_handlers_disconnect_by_data(m_icon.get(), this);
    }
    // The path is non-empty only when the fallback wrote its picture.
    if (!m_png_path.empty()) {
        std::remove(m_png_path.c_str());
    }
}

void Tray::add_recording_items(GtkMenuShell* shell) {
    struct Choice {
        const char* label;
        int minutes;  // 0: until resumed
    };
    static constexpr std::array<Choice, 3> kChoices{{{"For 5 minutes", 5}, {"For 1 hour", 60}, {"Until resumed", 0}}};
    GtkWidget* choices = gtk_menu_new();
    for (const Choice& choice : kChoices) {
        GtkWidget* item = menu_item(choice.label, G_CALLBACK(+[](GtkMenuItem* chosen, gpointer self) {
                                        auto* me = static_cast<Tray*>(self);
                                        // The minutes travel inside the pointer value itself, with
                                        // nothing allocated. "For 1 hour" stores 60 and passes
                                        // optional(60); "Until resumed" stores 0 and passes
                                        // nullopt.
                                        const int minutes = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(chosen), "vessly-minutes"));
                                        if (me->m_actions.on_pause) {
                                            me->m_actions.on_pause(minutes > 0 ? std::optional(minutes) : std::nullopt);
                                        }
                                    }),
                                    this);
        g_object_set_data(G_OBJECT(item), "vessly-minutes", GINT_TO_POINTER(choice.minutes));
        gtk_menu_shell_append(GTK_MENU_SHELL(choices), item);
    }
    // No callback here: the choices in the submenu do the work.
    m_pause_item = menu_item("Pause recording", nullptr, nullptr);
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(m_pause_item), choices);
    gtk_menu_shell_append(shell, m_pause_item);
    m_resume_item = menu_item("Resume recording", G_CALLBACK(+[](GtkMenuItem*, gpointer self) {
                                  auto* me = static_cast<Tray*>(self);
                                  if (me->m_actions.on_resume) {
                                      me->m_actions.on_resume();
                                  }
                              }),
                              this);
    // menu_item shows whatever it creates, so the resume item is hidden again to start in the
    // recording state.
    gtk_widget_hide(m_resume_item);
    gtk_menu_shell_append(shell, m_resume_item);
}

// Exactly one of the two items is visible after this call. Choosing an item only calls its action;
// the menu and the texts change when this method is called.
void Tray::show_recording_paused(bool paused) {
    gtk_widget_set_visible(m_pause_item, paused ? FALSE : TRUE);
    gtk_widget_set_visible(m_resume_item, paused ? TRUE : FALSE);
    const char* tooltip = paused ? "Vessly \u2014 recording paused" : "Vessly";
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    if (m_icon) {
        gtk_status_icon_set_tooltip_text(m_icon.get(), tooltip);
    }
    // The indicator exists only after the fallback has started. Its title carries the text that
    // the icon shows as a tooltip.
    if (m_indicator) {
        app_indicator_set_title(APP_INDICATOR(m_indicator.get()), tooltip);
    }
    G_GNUC_END_IGNORE_DEPRECATIONS
}

bool Tray::embedded() const noexcept {
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    return m_icon && gtk_status_icon_is_embedded(m_icon.get()) != FALSE;
    G_GNUC_END_IGNORE_DEPRECATIONS
}

gboolean Tray::on_button_release(GtkStatusIcon* icon, GdkEventButton* event, gpointer self) {
    auto* tray = static_cast<Tray*>(self);
    // FALSE lets GTK go on handling the event, so other buttons keep their usual effect; TRUE
    // further down ends the handling of a left click.
    if (event->type != GDK_BUTTON_RELEASE || event->button != GDK_BUTTON_PRIMARY || !tray->m_actions.on_left_click) {
        return FALSE;
    }
    GdkScreen* screen = nullptr;
    GdkRectangle area{};
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    const gboolean known = gtk_status_icon_get_geometry(icon, &screen, &area, nullptr);
    G_GNUC_END_IGNORE_DEPRECATIONS
    int scale = 1;
    if (GdkDisplay* display = gdk_display_get_default(); display != nullptr) {
        // The monitor is looked up by the icon's top-left corner, so with mixed scale factors the
        // one under the icon counts. The scale stays 1 when no display or monitor is found.
        if (GdkMonitor* monitor = gdk_display_get_monitor_at_point(display, area.x, area.y); monitor != nullptr) {
            scale = gdk_monitor_get_scale_factor(monitor);
        }
    }
    // Without a geometry the panel is shown where it was; width 0 tells the handler not to move it.
    const Rect rect = known != FALSE ? Rect{area.x, area.y, area.width, area.height} : Rect{};
    tray->m_actions.on_left_click(rect, scale, event->time);
    return TRUE;
}

void Tray::on_popup_menu(GtkStatusIcon* /*icon*/, guint /*button*/, guint /*time*/, gpointer self) {
    auto* tray = static_cast<Tray*>(self);
    // With a null trigger event, GTK uses the event being handled at the moment.
    gtk_menu_popup_at_pointer(GTK_MENU(tray->m_menu.get()), nullptr);
}

gboolean Tray::on_embed_deadline(gpointer self) {
    auto* tray = static_cast<Tray*>(self);
    // Cleared first because returning G_SOURCE_REMOVE destroys the source, and the destructor must
    // not remove it a second time. The check happens once: a tray that appears later does not undo
    // the fallback.
    tray->m_deadline_source = 0;
    if (!tray->embedded()) {
        tray->start_indicator_fallback();
    }
    return G_SOURCE_REMOVE;
}

void Tray::start_indicator_fallback() {
    // The indicator wants a picture file: a private copy that lives as long as the tray (removed
    // when the program quits; by the next start when it was killed).
    const std::string dir = picture_dir();
    // An existing directory counts as success. On failure the method just returns, and the tray
    // goes on without an indicator.
    if (g_mkdir_with_parents(dir.c_str(), 0700) != 0) {
        return;
    }
    // The name must keep the form that remove_stale_pictures parses, or pictures left by killed
    // processes would stay on disk.
    m_png_path = dir + "/tray-" + std::to_string(getpid()) + ".png";
    gsize size = 0;
    const auto* data = static_cast<const gchar*>(g_bytes_get_data(m_png.get(), &size));
    if (g_file_set_contents(m_png_path.c_str(), data, static_cast<gssize>(size), nullptr) == FALSE) {
        // An empty path tells the destructor that there is no file to remove.
        m_png_path.clear();
        return;
    }
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    AppIndicator* indicator =
        app_indicator_new("main-tray", m_png_path.c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
    m_indicator = adopt(G_OBJECT(indicator));
    app_indicator_set_title(indicator, "Vessly");
    // This is the same menu object that the icon pops up, so hiding or showing the recording items
    // affects both.
    app_indicator_set_menu(indicator, GTK_MENU(m_menu.get()));
    // A new indicator starts out passive, which means hidden, so it is activated only after its
    // title and menu are in place.
    app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
    G_GNUC_END_IGNORE_DEPRECATIONS
    core::log_info("Tray icon shown as an indicator");
}

platform::Result<std::unique_ptr<AppMenu>> AppMenu::create(GtkWindow* window, MenuEvents& menu_events, Actions actions) {
    std::unique_ptr<AppMenu> menu(new AppMenu(menu_events, std::move(actions)));
    menu->m_model = adopt(g_menu_new());
    menu->m_group = adopt(g_simple_action_group_new());

    struct Entry {
        const char* name;
        void (*run)(AppMenu&);
    };
    // Each name must match the part after "app." in the menu entries below; an entry without a
    // matching action cannot be chosen. Settings and quit also reach the listeners, as they do
    // from the tray.
    static constexpr std::array<Entry, 11> kEntries{{
        {"about", [](AppMenu& m) { if (m.m_actions.about) { m.m_actions.about(); } }},
        {"settings", [](AppMenu& m) { m.m_menu_events.chosen("settings"); }},
        {"quit", [](AppMenu& m) { m.m_menu_events.chosen("quit"); if (m.m_actions.quit) { m.m_actions.quit(); } }},
        {"undo", [](AppMenu& m) { if (m.m_actions.edit) { m.m_actions.edit("Undo"); } }},
        {"redo", [](AppMenu& m) { if (m.m_actions.edit) { m.m_actions.edit("Redo"); } }},
        {"cut", [](AppMenu& m) { if (m.m_actions.edit) { m.m_actions.edit("Cut"); } }},
        {"copy", [](AppMenu& m) { if (m.m_actions.edit) { m.m_actions.edit("Copy"); } }},
        {"paste", [](AppMenu& m) { if (m.m_actions.edit) { m.m_actions.edit("Paste"); } }},
        {"select-all", [](AppMenu& m) { if (m.m_actions.edit) { m.m_actions.edit("SelectAll"); } }},
        {"minimize", [](AppMenu& m) { if (m.m_actions.minimize) { m.m_actions.minimize(); } }},
        {"close", [](AppMenu& m) { if (m.m_actions.close_window) { m.m_actions.close_window(); } }},
    }};
    for (const Entry& entry : kEntries) {
        GObjectPtr<GSimpleAction> action = adopt(g_simple_action_new(entry.name, nullptr));
        // The function pointer is stored on the action itself, so one signal handler serves the
        // whole table and needs only the AppMenu as its data.
        g_object_set_data(G_OBJECT(action.get()), "vessly-run", reinterpret_cast<gpointer>(entry.run));
        g_signal_connect(action.get(), "activate", G_CALLBACK(+[](GSimpleAction* a, GVariant*, gpointer self) {
                             auto run = reinterpret_cast<void (*)(AppMenu&)>(g_object_get_data(G_OBJECT(a), "vessly-run"));
                             run(*static_cast<AppMenu*>(self));
                         }),
                         menu.get());
        // The group takes its own reference, so the local one may go at the end of each round.
        g_action_map_add_action(G_ACTION_MAP(menu->m_group.get()), G_ACTION(action.get()));
    }

    const auto section = [](std::initializer_list<std::pair<const char*, const char*>> items) {
        GMenu* part = g_menu_new();
        for (const auto& [label, action] : items) {
            g_menu_append(part, label, action);
        }
        return adopt(part);
    };
    // Sections are passed by address because the elements of an initializer_list are const and
    // cannot be moved out. The menu keeps its own references to the sections, so the locals may go
    // when create returns. A null label leaves a section without a heading.
    const auto submenu = [&](const char* label, std::initializer_list<GObjectPtr<GMenu>*> sections) {
        GObjectPtr<GMenu> sub = adopt(g_menu_new());
        for (auto* part : sections) {
            g_menu_append_section(sub.get(), nullptr, G_MENU_MODEL(part->get()));
        }
        g_menu_append_submenu(menu->m_model.get(), label, G_MENU_MODEL(sub.get()));
    };
    auto about = section({{"About Vessly", "app.about"}});
    auto settings = section({{"Settings\u2026", "app.settings"}});
    auto quit = section({{"Quit Vessly", "app.quit"}});
    submenu("Vessly", {&about, &settings, &quit});
    auto history = section({{"Undo", "app.undo"}, {"Redo", "app.redo"}});
    auto editing = section({{"Cut", "app.cut"}, {"Copy", "app.copy"}, {"Paste", "app.paste"}, {"Select All", "app.select-all"}});
    submenu("Edit", {&history, &editing});
    auto window_items = section({{"Minimize", "app.minimize"}, {"Close Window", "app.close"}});
    submenu("Window", {&window_items});

    gtk_widget_insert_action_group(GTK_WIDGET(window), "app", G_ACTION_GROUP(menu->m_group.get()));
    menu->export_on_session_bus(window);
    return menu;
}

void AppMenu::export_on_session_bus(GtkWindow* window) {
    // Only an existing bus: asking for one without an address would start a bus daemon.
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    // The null test has to come first, since the other two read the string.
    if (address == nullptr || std::strncmp(address, "disabled:", 9) == 0 || *address == '\0') {
        return;
    }
    // Failing to connect is not an error for the caller: the actions are already installed on the
    // window, and only the export is left out.
    m_bus = adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
    if (!m_bus) {
        return;
    }
    const char* path = "/com/vessly/desktop";
    const std::string menu_path = std::string(path) + "/menus/menubar";
    // Both export calls return 0 on failure, and the destructor skips an id of 0.
    m_menu_export = g_dbus_connection_export_menu_model(m_bus.get(), menu_path.c_str(), G_MENU_MODEL(m_model.get()), nullptr);
    m_actions_export = g_dbus_connection_export_action_group(m_bus.get(), path, G_ACTION_GROUP(m_group.get()), nullptr);
    // The native window is null until the GTK window has been realized, so it must be realized
    // before create for these properties to be set.
    GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(window));
    if (native != nullptr && GDK_IS_X11_WINDOW(native)) {
        gdk_x11_window_set_utf8_property(native, "_GTK_UNIQUE_BUS_NAME", g_dbus_connection_get_unique_name(m_bus.get()));
        // A global menu looks up "app." actions at this object path, so it has to be the path the
        // action group was exported under.
        gdk_x11_window_set_utf8_property(native, "_GTK_APPLICATION_OBJECT_PATH", path);
        gdk_x11_window_set_utf8_property(native, "_GTK_MENUBAR_OBJECT_PATH", menu_path.c_str());
    }
}

// The session connection is shared within the process and can outlive this object, so the exports
// are withdrawn explicitly while the connection is still held.
AppMenu::~AppMenu() {
    if (m_bus) {
        if (m_menu_export != 0) {
            g_dbus_connection_unexport_menu_model(m_bus.get(), m_menu_export);
        }
        if (m_actions_export != 0) {
            g_dbus_connection_unexport_action_group(m_bus.get(), m_actions_export);
        }
    }
}

}  // namespace vessly::shell
