#include "app/application.hpp"

#include <fcntl.h>
#include <glib-unix.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>

#include <fmt/format.h>
#include <gtk/gtk.h>

#include "app/clipboard_capture.hpp"
#include "app/expiry_timer.hpp"
#include "app/ignore_copy_hotkey.hpp"
#include "app/recording_timer.hpp"
#include "app/loop_probe.hpp"
#include "bridge/acl.hpp"
#include "bridge/web_bridge.hpp"
#include "build_config.hpp"
#include "gtk/clipboard.hpp"
#include "gtk/main_executor.hpp"
#include "gtk/panel_window.hpp"
#include "gtk/placement.hpp"
#include "gtk/tray.hpp"
#include "platform/memory.hpp"
#include "platform/platform.hpp"
#include "services/hotkey_service.hpp"
#include "services/native_hotkey.hpp"
#include "services/opener.hpp"
#include "services/shell_services.hpp"
#include "vessly/core/commands.hpp"
#include "vessly/core/db_state.hpp"
#include "vessly/core/dirs.hpp"
#include "vessly/core/dispatch.hpp"
#include "vessly/core/download.hpp"
#include "vessly/core/env.hpp"
#include "vessly/core/log.hpp"
#include "vessly/core/recording.hpp"
#include "vessly/core/relay.hpp"

extern "C" GResource* vessly_shell_get_resource(void);

namespace vessly::shell {
namespace {

// The history holds whatever users copy, passwords and tokens included: the data directory is the
// owner's alone, and so is the database file.
platform::Result<void> create_private_dir(const std::filesystem::path& dir) {
    if (g_mkdir_with_parents(dir.c_str(), 0700) != 0) {
        return std::unexpected(std::string(std::strerror(errno)));
    }
    if (::chmod(dir.c_str(), 0700) != 0) {
        return std::unexpected(std::string(std::strerror(errno)));
    }
    return {};
}

platform::Result<void> prepare_private_file(const std::filesystem::path& file) {
    const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        return std::unexpected(std::string(std::strerror(errno)));
    }
    const int changed = ::fchmod(fd, 0600);
    const int saved = errno;
    ::close(fd);
    if (changed != 0) {
        return std::unexpected(std::string(std::strerror(saved)));
    }
    return {};
}

// Everything the running program owns. It lives until the process ends: the threads started by
// set-up hold references into it and are never joined.
struct App {
    std::unique_ptr<platform::FocusKeeper> focus = platform::make_focus_keeper();
    std::unique_ptr<platform::HotkeyBackend> hotkey_backend;
    std::unique_ptr<core::KeySynthesizerFactory> keys = platform::make_key_synthesizer_factory();
    Opener opener;
    GtkClipboardText clipboard;
    GlibMainExecutor main_executor;
    LoopProbe loop_probe;
    std::unique_ptr<WebBridge> bridge;
    // What was mapped before the web engine could be loaded; its pages go back after a release.
    std::unique_ptr<platform::MappedFiles> mapped_before_engine;
    guint trim_timer = 0;
    std::unique_ptr<PanelWindow> panel;
    std::unique_ptr<HotkeyService> hotkeys;
    std::unique_ptr<NativeHotkey> panel_hotkey;
    std::string settings_hotkey;  // the panel hotkey of the settings last applied
    std::unique_ptr<ShellServices> services;
    std::unique_ptr<core::DbState> db;
    core::SystemClock clock;
    GlibOneShotTimer recording_timer;
    std::unique_ptr<core::Recording> recording;  // in memory only: a restart records
    std::unique_ptr<core::ClipboardRelay> relay;
    std::unique_ptr<IgnoreCopyHotkey> ignore_copy_hotkey;
    std::unique_ptr<core::Dispatcher> dispatcher;
    ExpiryTimer expiry_timer;  // after the dispatcher: stops before it goes
    MenuEvents menu_events;
    std::unique_ptr<Tray> tray;
    std::unique_ptr<AppMenu> app_menu;

    void on_call(const std::string& name, nlohmann::json args, Reply reply);
    void apply_settings(const core::JsonAnswer& settings);
    void load_settings();
    void on_menu_item(std::string_view id);
    void on_tray_click(Rect icon, int scale, std::uint32_t time);
    void show_about();
    void setup();
    void shut_down();
    void on_control(const core::ControlRequest& request, ControlListener::Answer answer);
};

void App::on_call(const std::string& name, nlohmann::json args, Reply reply) {
    switch (route_call(name)) {
    case CallRoute::NotAllowed:
        reply.reject(fmt::format("Command {} not allowed by ACL", name));
        return;
    case CallRoute::Service:
        services->handle(name, args, std::move(reply));
        return;
    case CallRoute::Core:
        break;
    }
    if (!dispatcher) {
        reply.reject(core::command_not_found_text(name));
        return;
    }
    auto shared = std::make_shared<Reply>(std::move(reply));
    const bool download = name == "download_update";
    const bool settings = name == "update_settings";
    Opener* files = &opener;
    const bool handled = dispatcher->dispatch(name, std::move(args), [this, shared, download, settings, files](core::Result<core::JsonAnswer> answer) {
        if (!answer) {
            shared->reject(answer.error());
            return;
        }
        if (settings) {
            main_executor.post([this, saved = *answer] { apply_settings(saved); });
        }
        // The saved release may be opened with the default application, and nothing else local.
        if (download && answer->is_string()) {
            files->allow_file(answer->get<std::string>());
        }
        shared->resolve(answer->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    });
    if (!handled) {
        shared->reject(core::command_not_found_text(name));
    }
}

// The parts of the settings the shell itself acts on, with or without a page: the panel's hotkey, the
// ignore-next-copy hotkey and the theme of the panel's placeholder. Main thread.
void App::apply_settings(const core::JsonAnswer& settings) {
    if (!settings.is_object()) {
        return;
    }
    if (ignore_copy_hotkey) {
        const auto text = [&](const char* key) {
            auto found = settings.find(key);
            return found != settings.end() && found->is_string() ? found->get<std::string>() : std::string();
        };
        ignore_copy_hotkey->apply(text("ignoreNextCopyHotkey"), text("hotkey"));
    }
    if (auto theme = settings.find("theme"); theme != settings.end() && theme->is_string()) {
        panel->set_theme(theme->get<std::string>());
    }
    auto hotkey = settings.find("hotkey");
    if (hotkey == settings.end() || !hotkey->is_string() || hotkey->get<std::string>() == settings_hotkey) {
        return;
    }
    settings_hotkey = hotkey->get<std::string>();
    if (auto bound = panel_hotkey->set(settings_hotkey); !bound) {
        core::log_error("Failed to register hotkey", {{"error", bound.error()}});
        return;
    }
    core::log_info("Hotkey registered", {{"hotkey", settings_hotkey}});
}

void App::load_settings() {
    dispatcher->dispatch("get_settings", nlohmann::json::object(), [this](core::Result<core::JsonAnswer> answer) {
        if (!answer) {
            core::log_error("Failed to load settings", {{"error", answer.error()}});
            return;
        }
        main_executor.post([this, saved = std::move(*answer)] { apply_settings(saved); });
    });
}

void App::on_menu_item(std::string_view id) {
    if (id != "settings" || !panel || panel->window() == nullptr) {
        return;
    }
    panel->show_and_focus();
    bridge->emit("open-settings", nullptr);
}

void App::on_tray_click(Rect icon, int scale, std::uint32_t time) {
    if (!panel || panel->window() == nullptr) {
        return;
    }
    if (panel->is_visible()) {
        panel->hide();
        bridge->emit("toggle-panel", nullptr);
        return;
    }
    if (icon.width > 0 && icon.height > 0) {
        // The icon's rectangle in physical pixels, the panel placed under it, then back to the
        // toolkit's logical coordinates.
        const int s = std::max(scale, 1);
        const Point physical = panel_origin_under_icon({icon.x * s, icon.y * s, icon.width * s, icon.height * s},
                                                       kPanelWidth, s);
        Point logical{physical.x / s, physical.y / s};
        GdkDisplay* display = gdk_display_get_default();
        if (GdkMonitor* monitor = gdk_display_get_monitor_at_point(display, icon.x, icon.y); monitor != nullptr) {
            GdkRectangle area{};
            gdk_monitor_get_workarea(monitor, &area);
            logical = keep_inside(logical, kPanelWidth, kPanelHeight, {area.x, area.y, area.width, area.height});
        }
        panel->move_to(logical.x, logical.y);
    }
    panel->show_and_focus(time);
    bridge->emit("toggle-panel", nullptr);
}

// Requests from the command line: the same panel actions as the hotkey and the tray menu.
void App::on_control(const core::ControlRequest& request, ControlListener::Answer answer) {
    using Verb = core::ControlRequest::Verb;
    switch (request.verb) {
    case Verb::Toggle:
        answer(panel->toggle());
        return;
    case Verb::Show:
        if (panel->is_visible()) {
            panel->show_and_focus();
            answer({});
        } else {
            answer(panel->toggle());
        }
        return;
    case Verb::Hide:
        answer(panel->is_visible() ? panel->toggle() : core::Result<void>{});
        return;
    case Verb::Quit:
        answer({});
        panel->quit(0);
        return;
    case Verb::Copy:
        if (!dispatcher || !dispatcher->dispatch("copy_clip", {{"clipId", request.clip_id}},
                                                 [answer](core::Result<core::JsonAnswer> copied) {
                                                     answer(copied ? core::Result<void>{}
                                                                   : std::unexpected(copied.error()));
                                                 })) {
            answer(std::unexpected(core::command_not_found_text("copy_clip")));
        }
        return;
    }
}

void App::show_about() {
    GtkWidget* dialog = gtk_about_dialog_new();
    GtkAboutDialog* about = GTK_ABOUT_DIALOG(dialog);
    gtk_about_dialog_set_program_name(about, build::kProductName);
    gtk_about_dialog_set_version(about, build::kVersion);
    gtk_about_dialog_set_comments(about, build::kDescription);
    gtk_about_dialog_set_website(about, build::kWebsite);
    g_signal_connect(dialog, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
    gtk_widget_show(dialog);
}

void App::setup() {
    // 1-3: the data directory and the database's path.
    const auto dir = core::data_dir();
    if (!dir) {
        core::fatal("error while running the application", "unknown path");
    }
    if (auto created = create_private_dir(*dir); !created) {
        core::fatal("error while running the application", created.error());
    }
    const std::filesystem::path db_path = *dir / core::kDatabaseFileName;
    core::log_info("Database path", {{"path", db_path.string()}});

    // 4-5: the store, in managed state. It opens on the store worker (migrations and checks take
    // seconds in a long history), so the tray, the hotkeys and the panel come up at once; every
    // store user waits for the open, and capture too: a copy made meanwhile is read and saved once
    // the store is open.
    if (auto prepared = prepare_private_file(db_path); !prepared) {
        core::fatal("error while running the application", prepared.error());
    }
    db = std::make_unique<core::DbState>();
    recording = std::make_unique<core::Recording>(clock, recording_timer, bridge.get());
    core::ClipboardRelay::Options capture;
    capture.paused = [paused = recording.get()] { return paused->paused(); };
    relay = std::make_unique<core::ClipboardRelay>(*db, bridge.get(), std::move(capture));
    core::Ports ports;
    ports.events = bridge.get();
    ports.clipboard = &clipboard;
    ports.keys = keys.get();
    ports.panel = panel.get();
    ports.main = &main_executor;
    ports.downloads_dir = &core::default_downloads_dir;
    ports.relay = relay.get();
    ports.recording = recording.get();
    dispatcher = std::make_unique<core::Dispatcher>(*db, ports);
    // Ended from the main thread, as a failure before the main loop would be.
    dispatcher->open_store_later(db_path, [this](const std::string& error) {
        main_executor.post([error] { core::fatal("error while running the application", error); });
    });
    core::log_info("Store initialized");
    if (auto removed = core::remove_stale_partial_downloads(core::default_downloads_dir()); removed > 0) {
        core::log_info("Removed unfinished downloads", {{"count", removed}});
    }

    // The panel's and the ignore-next-copy hotkeys from the settings, read on the store worker.
    ignore_copy_hotkey = std::make_unique<IgnoreCopyHotkey>(*hotkey_backend, *relay);
    load_settings();

    // 6: one pass of the history limit in the background, on the store worker.
    dispatcher->enforce_history_limit_later();
    // Clips unused for longer than the "Forget clips after" setting: now, then once a minute.
    expiry_timer.start([this] { dispatcher->expire_clips_later(); });

    // 7-8: the tray icon and its menu; both menus' choices reach the same handler, once per menu.
    menu_events.install([this](std::string_view id) { on_menu_item(id); });
    GBytesPtr icon(g_resource_lookup_data(vessly_shell_get_resource(), "/shell/tray-icon.png",
                                          G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr));
    if (!icon) {
        core::fatal("failed to load tray icon");
    }
    TrayActions tray_actions;
    tray_actions.on_left_click = [this](Rect r, int scale, std::uint32_t time) { on_tray_click(r, scale, time); };
    tray_actions.on_quit = [this] { panel->quit(0); };
    tray_actions.on_pause = [this](std::optional<int> minutes) {
        recording->pause(minutes ? std::optional(std::chrono::minutes(*minutes)) : std::nullopt);
    };
    tray_actions.on_resume = [this] { recording->resume(); };
    auto created_tray = Tray::create(icon.get(), menu_events, std::move(tray_actions));
    if (!created_tray) {
        if (created_tray.error() == "failed to load tray icon") {
            core::fatal("failed to load tray icon");
        }
        core::fatal("error while running the application", created_tray.error());
    }
    tray = std::move(*created_tray);
    recording->on_change([this](const core::RecordingState& state) { tray->show_recording_paused(state.paused); });
    core::log_info("System tray created");

    // 9: the application menu.
    menu_events.install([this](std::string_view id) { on_menu_item(id); });
    AppMenu::Actions actions;
    actions.about = [this] { show_about(); };
    actions.quit = [this] { panel->quit(0); };
    actions.edit = [this](const char* command) { bridge->execute_editing_command(command); };
    actions.minimize = [this] {
        if (panel->window() != nullptr) {
            gtk_window_iconify(panel->window());
        }
    };
    actions.close_window = [this] {
        if (panel->window() != nullptr) {
            gtk_window_close(panel->window());
        }
    };
    auto created_menu = AppMenu::create(panel->window(), menu_events, std::move(actions));
    if (!created_menu) {
        core::fatal("error while running the application", created_menu.error());
    }
    app_menu = std::move(*created_menu);
    core::log_info("Application menu created");

    // 10: X11 has no behind-window material; the transparent window stays as it is.
    core::log_info("Vibrancy applied");

    // 11-12: clipboard capture, native from the change to the store.
    if (auto started = start_capture(*relay); !started) {
        core::fatal("error while running the application", started.error());
    }
    core::log_info("Clipboard monitor started");
}

// After the event loop: the panel and the tray leave the screen at once (the tray removes its
// picture file), then the commands already queued finish (a long one may take a while), then the
// store is closed so that its write-ahead log is checkpointed and removed.
void App::shut_down() {
    if (panel) {
        panel->hide();
    }
    tray.reset();
    gdk_display_flush(gdk_display_get_default());
    // No new clips: the save in progress finishes, queued copies are dropped.
    if (relay) {
        relay->stop();
    }
    if (dispatcher) {
        dispatcher->drain();
    }
    if (db) {
        db->close();
    }
}

}  // namespace

int run(GResource* page_resource, ControlListener* control) {
    platform::return_large_blocks_when_freed();
#if VESSLY_DEV_DOTENV
    core::load_dotenv();
#endif
    if (auto installed = core::install_logger(); !installed) {
        core::fatal(installed.error());
    }
    core::log_info("Starting up...");

    platform::init_threads();
    g_set_prgname("vessly");
    g_set_application_name(build::kProductName);
    // Once the engine has started, its main-process side would poll the system's memory figures
    // every five seconds for the rest of the program's life, panel shown or not; the page's process,
    // which lives only while the panel is in use, watches its own memory anyway. Set here, before
    // any thread runs, and only if the user has not chosen.
    g_setenv("WEBKIT_DISABLE_MEMORY_PRESSURE_MONITOR", "1", FALSE);
    // The toolkit's OpenGL support is for GL widgets, which the program has none of, and the page
    // is drawn without it. Left on, the first program on a new X display starts an OpenGL driver
    // only to choose its visuals: 200 ms more to start and 22 MiB more memory with the software
    // renderer. A choice of the user's in the environment stands, and the page's processes, which
    // inherit the environment, get it as the user left it.
    const bool gl_chosen = g_getenv("GDK_GL") != nullptr;
    if (!gl_chosen) {
        g_setenv("GDK_GL", "disable", TRUE);
    }
    const gboolean display_opened = gtk_init_check(nullptr, nullptr);
    if (!gl_chosen) {
        g_unsetenv("GDK_GL");
    }
    if (display_opened == FALSE) {
        core::fatal("error while running the application", "Unable to open X display");
    }

    // The application object lives until the process ends (threads refer to it).
    auto* app = new App();
    app->hotkey_backend = platform::make_hotkey_backend();
    app->bridge = std::make_unique<WebBridge>(
        page_resource,
        [app](const std::string& name, nlohmann::json args, Reply reply) {
            app->on_call(name, std::move(args), std::move(reply));
        },
        [app](const std::string& uri) {
            if (auto opened = app->opener.open(uri); !opened) {
                core::log_warn("Unable to open link", {{"error", opened.error()}});
            }
        });
    app->mapped_before_engine = platform::snapshot_mapped_files();
    // A released view leaves the engine's libraries loaded (they cannot be unloaded) and their
    // pages resident; the program then holds them alone, about 50 MiB. Once the release has
    // settled they go back to the system, and the next view reads them in again (from the page
    // cache, in practice).
    app->bridge->on_view_released([app] {
        if (app->trim_timer != 0) {
            g_source_remove(app->trim_timer);
        }
        app->trim_timer = g_timeout_add_seconds(
            2,
            [](gpointer self) -> gboolean {
                auto* owner = static_cast<App*>(self);
                owner->trim_timer = 0;
                if (!owner->panel->has_content()) {
                    owner->mapped_before_engine->trim();
                }
                return G_SOURCE_REMOVE;
            },
            app);
    });
    app->panel = std::make_unique<PanelWindow>(*app->bridge, *app->bridge, *app->focus, webview_idle_delay());
    app->panel->on_composited_changed(
        [app](bool composited) { app->bridge->emit("composited-changed", {{"composited", composited}}); });
    // A page process that ended by itself: a shown panel gets its page again, a hidden one waits
    // for its next show. Not from inside the view's own signal, which still uses the view after.
    app->bridge->on_process_ended([app] {
        app->main_executor.post([app] {
            if (app->panel->is_visible()) {
                app->bridge->reload_page();
            } else {
                app->panel->release_content();
            }
        });
    });
    app->hotkeys = std::make_unique<HotkeyService>(*app->hotkey_backend, *app->bridge);
    app->panel_hotkey = std::make_unique<NativeHotkey>(*app->hotkey_backend, [app] {
        core::log_info("Hotkey pressed", {{"hotkey", app->panel_hotkey->current()}});
        if (auto toggled = app->panel->toggle(); !toggled) {
            core::log_warn("Failed to toggle the panel", {{"error", toggled.error()}});
        }
    });
    app->services = std::make_unique<ShellServices>(*app->bridge, *app->panel, app->clipboard, *app->hotkeys,
                                                    *app->panel_hotkey, app->opener);
    // The view is made on the panel's first show; the development page's tests want it at once.
    if (const char* at_start = std::getenv("VESSLY_WEBVIEW_AT_START"); at_start != nullptr && std::string_view(at_start) == "1") {
        app->panel->ensure_content();
    }

    app->setup();
    // A termination request ends the program as Quit does, so the store is closed cleanly.
    for (const int signal : {SIGTERM, SIGINT}) {
        g_unix_signal_add(
            signal,
            [](gpointer self) -> gboolean {
                static_cast<App*>(self)->panel->quit(0);
                return G_SOURCE_CONTINUE;
            },
            app);
    }
    if (control != nullptr) {
        control->start([app](const core::ControlRequest& request, ControlListener::Answer answer) {
            app->on_control(request, std::move(answer));
        });
    }
    gtk_main();
    app->loop_probe.report();
    app->shut_down();
    return app->panel->exit_status();
}

}  // namespace vessly::shell
