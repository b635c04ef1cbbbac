// The command dispatcher as the page reaches it: a command name and JSON arguments, against a real
// store. Each input is a short session, one command per line ("name JSON-ARGS"); arguments that are
// not JSON reach the dispatcher as a JSON string. Every known command must answer exactly once, with a
// value or an error text, and the store must stay usable.
//
// The store lives in a temporary file for the whole run and is emptied before each input, so that an
// input replays the same way on its own.

#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "vessly/core/commands.hpp"
#include "vessly/core/db_state.hpp"
#include "vessly/core/dispatch.hpp"

namespace {

using namespace vessly::core;

class NoEvents final : public EventSink {
public:
    void emit(std::string_view, const nlohmann::json&) noexcept override {}
};

class MemoryClipboard final : public ClipboardWriter {
public:
    Result<void> write_text(const std::string& text) override {
        m_text = text;
        return {};
    }

private:
    std::string m_text;
};

class StillPanel final : public PanelControl {
public:
    Result<void> toggle() override { return {}; }
    void yield_focus_for_paste() noexcept override {}
    void quit(int) noexcept override {}
};

std::optional<std::filesystem::path> no_downloads_dir() { return std::nullopt; }

// In memory where the system offers it: every write transaction syncs, and a disk makes that the
// whole cost of an input.
std::filesystem::path scratch_dir() {
    std::error_code ec;
    auto base = std::filesystem::is_directory("/dev/shm", ec) ? std::filesystem::path("/dev/shm")
                                                               : std::filesystem::temp_directory_path();
    return base / ("vessly-fuzz-dispatch-" + std::to_string(::getpid()));
}

struct Harness {
    NoEvents events;
    MemoryClipboard clipboard;
    StillPanel panel;
    InlineExecutor main;
    std::unique_ptr<DbState> db;
    std::unique_ptr<Dispatcher> dispatcher;

    Harness() {
        auto dir = scratch_dir();
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        auto store = open_store(dir / "vessly.db");
        if (!store) {
            std::fprintf(stderr, "cannot open the store: %s\n", store.error().message().c_str());
            std::abort();
        }
        db = std::make_unique<DbState>(std::move(*store));
        Ports ports;
        ports.events = &events;
        ports.clipboard = &clipboard;
        // No key synthesiser: a paste would wait for the desktop; its store part is copy_clip's.
        ports.panel = &panel;
        ports.main = &main;
        ports.downloads_dir = &no_downloads_dir;
        dispatcher = std::make_unique<Dispatcher>(*db, ports);
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(scratch_dir(), ec);
        });
    }

    // Removes every stored object, so each input starts from an empty database.
    void empty_store() {
        auto emptied = db->with_store([](const stashd::SqliteStashStore& store) -> Result<void> {
            auto objects = store.list_objects(std::nullopt, {});
            if (!objects) return std::unexpected(objects.error().display());
            std::vector<stashd::ObjectKey> keys;
            for (const auto& object : *objects) keys.push_back({object.collection, object.id});
            if (auto deleted = store.delete_objects_batch(keys); !deleted) {
                return std::unexpected(deleted.error().display());
            }
            return {};
        });
        if (!emptied) {
            std::fprintf(stderr, "cannot empty the store: %s\n", emptied.error().c_str());
            std::abort();
        }
    }

    // Sends one command and checks its answer; true when the answer is a value.
    bool run(std::string_view command, const nlohmann::json& args) {
        auto promise = std::make_shared<std::promise<Result<JsonAnswer>>>();
        auto answered = promise->get_future();
        auto calls = std::make_shared<int>(0);
        bool known = dispatcher->dispatch(command, args, [promise, calls](Result<JsonAnswer> answer) {
            if (++*calls == 1) promise->set_value(std::move(answer));
            else std::abort();  // a second answer to one command
        });
        if (!known) return false;
        if (answered.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
            std::fprintf(stderr, "no answer to %.*s\n", static_cast<int>(command.size()), command.data());
            std::abort();
        }
        auto answer = answered.get();
        if (!answer) {
            if (answer.error().empty()) std::abort();
            return false;
        }
        // What the page receives must be writable as JSON text.
        (void)answer->dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
        return true;
    }
};

Harness& harness() {
    static Harness instance;
    return instance;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto& h = harness();
    h.empty_store();
    std::string_view input(reinterpret_cast<const char*>(data), size);
    int commands = 0;
    while (!input.empty() && commands++ < 16) {
        auto end = input.find('\n');
        std::string_view line = input.substr(0, end);
        input = end == std::string_view::npos ? std::string_view() : input.substr(end + 1);
        auto space = line.find(' ');
        std::string_view name = line.substr(0, space);
        std::string_view args_text = space == std::string_view::npos ? std::string_view() : line.substr(space + 1);
        nlohmann::json args = nlohmann::json::parse(args_text, nullptr, /*allow_exceptions=*/false);
        if (args.is_discarded()) args = std::string(args_text);
        h.run(name, args);
    }
    // Whatever the session did, the store still answers.
    if (!h.run("get_clips", nlohmann::json::object())) std::abort();
    return 0;
}
