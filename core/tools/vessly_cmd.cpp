// vessly-cmd: runs one command of the core against a database file, as the page would send it.
//
//   vessly-cmd --db PATH COMMAND ['JSON-ARGS']
//
// The answer is printed as compact JSON on standard output (exit status 0); an error text is printed
// as the last line of standard error (exit status 1). The log goes to standard error as in the
// application. download_update waits for its worker; its progress events are written to the log as
// info records "download-progress" with the field percent. Commands that need the desktop
// (toggle_window, quit_app, copy_clip, paste_clip) answer an error.
//
// The history from a shell: `get_clips '{"limit":50}'` lists by last use; the next page is
// `get_clips '{"limit":50,"before":{"createdAt":…,"id":…}}'` with the last clip of the answer before;
// `search_clips '{"query":"words"}'` searches the whole history ({clips, total}); `count_clips` counts;
// `get_clip_content '{"clipId":…}'` prints a clip's whole text (list answers carry previews).

#include <cstdio>
#include <future>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "vessly/core/commands.hpp"
#include "vessly/core/db_state.hpp"
#include "vessly/core/dirs.hpp"
#include "vessly/core/dispatch.hpp"
#include "vessly/core/log.hpp"

namespace {

using namespace vessly::core;

constexpr std::string_view kUsage = "usage: vessly-cmd --db PATH COMMAND ['JSON-ARGS']";

class LogEvents final : public EventSink {
public:
    void emit(std::string_view name, const nlohmann::json& payload) noexcept override {
        try {
            if (payload.is_object() && payload.contains("percent") && payload["percent"].is_number()) {
                log_info(name, {{"percent", payload["percent"].get<double>()}});
            } else {
                log_info(name, {{"payload", payload.dump()}});
            }
        } catch (...) {
        }
    }
};

int fail(std::string_view text) {
    std::fflush(stdout);
    std::fprintf(stderr, "%.*s\n", static_cast<int>(text.size()), text.data());
    return 1;
}

int run(int argc, char** argv) {
    std::string db_path;
    std::vector<std::string_view> positional;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (arg == "--db") {
            if (i + 1 >= argc) return fail(kUsage);
            db_path = argv[++i];
        } else if (arg.starts_with("--db=")) {
            db_path = std::string(arg.substr(5));
        } else if (arg == "--help" || arg == "-h") {
            std::printf("%.*s\n", static_cast<int>(kUsage.size()), kUsage.data());
            return 0;
        } else {
            positional.push_back(arg);
        }
    }
    if (db_path.empty() || positional.empty() || positional.size() > 2) return fail(kUsage);

    nlohmann::json args = nlohmann::json::object();
    if (positional.size() == 2) {
        try {
            args = nlohmann::json::parse(positional[1]);
        } catch (const nlohmann::json::exception& e) {
            return fail(std::string("JSON-ARGS is not valid JSON: ") + e.what());
        }
        if (!args.is_object()) return fail("JSON-ARGS must be a JSON object");
    }

    if (auto installed = install_logger(); !installed) return fail(installed.error());

    // Owner-only like the program's own database; when the file cannot be made here, opening the
    // store reports why.
    [[maybe_unused]] auto prepared = prepare_private_file(db_path);
    auto store = open_store(db_path);
    if (!store) return fail(store.error().display());
    DbState db(std::move(*store));

    LogEvents events;
    Ports ports;
    ports.events = &events;
    ports.downloads_dir = &default_downloads_dir;
    Dispatcher dispatcher(db, ports);

    std::promise<Result<JsonAnswer>> promise;
    auto future = promise.get_future();
    std::string command(positional[0]);
    bool known = dispatcher.dispatch(command, std::move(args), [&promise](Result<JsonAnswer> answer) {
        promise.set_value(std::move(answer));
    });
    if (!known) return fail(command_not_found_text(command));

    Result<JsonAnswer> answer = future.get();
    if (!answer) return fail(answer.error());
    std::string text = answer->dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    std::printf("%s\n", text.c_str());
    return std::fflush(stdout) == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return run(argc, argv);
    } catch (const std::exception& e) {
        return fail(e.what());
    } catch (...) {
        return fail("unexpected failure");
    }
}
