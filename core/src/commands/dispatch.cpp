/*
 * Turns a command name and JSON arguments into a call, and hands the result or an error text to
 * the responder. Store commands are queued on one worker and carried out by Impl::run; downloads,
 * quitting, the window and the recording state are started or answered on the calling thread.
 * Opening the store, the history limit and expiry go through the same worker, so they take their
 * turn with the commands. The worker's idle callback settles the store.
 */
#include "vessly/core/dispatch.hpp"

#include <fmt/format.h>

#include "vessly/core/autostart.hpp"
#include "vessly/core/commands.hpp"
#include "vessly/core/dirs.hpp"
#include "vessly/core/download.hpp"
#include "vessly/core/expiry.hpp"
#include "vessly/core/log.hpp"
#include "commands/clip/common.hpp"
#include "commands/store_worker.hpp"
#include "vessly/core/recording.hpp"
#include "vessly/core/relay.hpp"

namespace vessly::core {
namespace {

using nlohmann::json;

// Reads a command's arguments by their camel-case keys. Optional ones may be absent or null;
// keys that name no argument are ignored.
class Args {
public:
    // Keeps a reference and a view, so the JSON and the command name must outlive the reader. Both
    // callers hold them in the same call.
    Args(const json& args, std::string_view command) : m_args(args), m_command(command) {}

    // Unlike the optional readers, this one refuses null: a null value is reported as a wrong
    // type, an absent key as missing.
    Result<std::string> required_string(std::string_view key) const {
        const json* value = find(key);
        if (value == nullptr) return std::unexpected(missing(key));
        if (!value->is_string()) return std::unexpected(ill_typed(key, *value, "a string"));
        return value->get<std::string>();
    }

    // The result has two layers: an error for a wrong type, and inside a success an empty optional
    // for absent or null. Callers test the outer layer before they use the inner one.
    Result<std::optional<std::string>> optional_string(std::string_view key) const {
        const json* value = find(key);
        if (value == nullptr || value->is_null()) return std::optional<std::string>();
        if (!value->is_string()) return std::unexpected(ill_typed(key, *value, "a string"));
        return std::optional<std::string>(value->get<std::string>());
    }

    Result<std::optional<std::uint64_t>> optional_u64(std::string_view key) const {
        const json* value = find(key);
        if (value == nullptr || value->is_null()) return std::optional<std::uint64_t>();
        if (value->is_number_unsigned()) return std::optional<std::uint64_t>(value->get<std::uint64_t>());
        // The JSON parser stores 5 as unsigned, but a value built in code from a signed int is
        // stored as signed, so 5 is accepted in both forms. -1 and 5.0 fall through to the error.
        if (value->is_number_integer() && value->get<std::int64_t>() >= 0) {
            return std::optional<std::uint64_t>(static_cast<std::uint64_t>(value->get<std::int64_t>()));
        }
        return std::unexpected(ill_typed(key, *value, "an unsigned 64-bit integer"));
    }

    // A listing position {"createdAt": string, "id": string}, or none.
    Result<std::optional<ClipPosition>> optional_position(std::string_view key) const {
        const json* value = find(key);
        if (value == nullptr || value->is_null()) return std::optional<ClipPosition>();
        if (!value->is_object()) {
            return std::unexpected(ill_typed(key, *value, "an object with `createdAt` and `id`"));
        }
        ClipPosition position;
        // Once a position is given it needs both members. They are checked in this order, so an
        // empty object is reported as lacking `createdAt`.
        for (auto [member, target] : {std::pair{"createdAt", &position.created_at}, std::pair{"id", &position.id}}) {
            auto found = value->find(member);
            if (found == value->end() || !found->is_string()) {
                return std::unexpected(invalid(key, fmt::format("`{}` must be a string", member)));
            }
            *target = found->get<std::string>();
        }
        return std::optional<ClipPosition>(std::move(position));
    }

    Result<Settings> required_settings(std::string_view key) const {
        const json* value = find(key);
        if (value == nullptr) return std::unexpected(missing(key));
        auto settings = settings_from_json(*value);
        if (!settings) return std::unexpected(invalid(key, settings.error()));
        return settings;
    }

private:
    // Arguments that are not an object, such as null or an array, count as having no keys:
    // required ones are then missing and optional ones empty. The pointer returned points into
    // m_args.
    const json* find(std::string_view key) const {
        if (!m_args.is_object()) return nullptr;
        auto it = m_args.find(key);
        return it == m_args.end() ? nullptr : &*it;
    }
    std::string invalid(std::string_view key, std::string_view reason) const {
        return fmt::format("invalid args `{}` for command `{}`: {}", key, m_command, reason);
    }
    // For clipId and delete_clip this gives "invalid args `clipId` for command `delete_clip`:
    // command delete_clip missing required key clipId".
    std::string missing(std::string_view key) const {
        return invalid(key, fmt::format("command {} missing required key {}", m_command, key));
    }
    std::string ill_typed(std::string_view key, const json& value, std::string_view expected) const {
        return invalid(key, fmt::format("invalid type: {}, expected {}", describe_json_value(value), expected));
    }

    const json& m_args;
    std::string_view m_command;
};

// Picks the JSON form from the result's type at compile time and passes an error through
// unchanged. A type without a branch of its own ends in the last one, so a new result type needs
// either a branch or a to_json overload.
template <class T>
Result<JsonAnswer> answer_of(Result<T> result) {
    if (!result) return std::unexpected(std::move(result.error()));
    if constexpr (std::is_same_v<T, std::string>) {
        return JsonAnswer(std::move(*result));
    } else if constexpr (std::is_same_v<T, std::vector<ClipEntry>>) {
        JsonAnswer list = JsonAnswer::array();
        for (const auto& clip : *result) list.push_back(preview_json(clip));
        return list;
    } else if constexpr (std::is_same_v<T, ClipEntry>) {
        // A clip crosses to the page as a preview; its whole text only through get_clip_content.
        return preview_json(*result);
    } else if constexpr (std::is_same_v<T, ClipSearch>) {
        JsonAnswer clips = JsonAnswer::array();
        for (const auto& clip : result->clips) clips.push_back(preview_json(clip));
        return JsonAnswer{{"clips", std::move(clips)}, {"total", result->total}};
    } else if constexpr (std::is_same_v<T, ClipCount>) {
        return JsonAnswer{{"total", result->total}, {"pinned", result->pinned}};
    } else {
        return JsonAnswer(to_json(*result));
    }
}

std::string unavailable(std::string_view command, std::string_view what) {
    return fmt::format("{} is not available here: this program has no {}", command, what);
}

// Hands an answer to the responder; a failure there is the responder's business, not the command's.
void deliver(const Responder& respond, Result<JsonAnswer> result) noexcept {
    // The function is noexcept, so an exception that got out of the responder would end the
    // program.
    try {
        respond(std::move(result));
    } catch (...) {
    }
}

// The commands whose work is store work: they run on the store worker, in the order they came.
bool is_store_command(std::string_view command) {
    // A new store command needs its name here and a branch in Impl::run. Without the name,
    // dispatch returns false for it; without the branch, it is answered as not found.
    static constexpr std::string_view kNames[] = {
        "get_clips",   "get_clip_content", "save_clip",     "copy_clip",    "paste_clip",
        "delete_clip", "toggle_pin",       "clear_history", "get_settings", "update_settings",
        "save_kept_clip", "search_clips",   "count_clips",
    };
    for (std::string_view name : kNames) {
        if (name == command) return true;
    }
    return false;
}

}  // namespace

std::string command_not_found_text(std::string_view name) { return fmt::format("Command {} not found", name); }

// The state behind the dispatcher. Queued jobs hold plain pointers to it and to the DbState, so
// neither may go away while the worker still has jobs.
struct Dispatcher::Impl {
    Impl(DbState& state, Ports given, std::chrono::milliseconds settle_after_idle)
        : db(state), ports(given), worker(settle_after_idle, [this] { db.settle(); }) {}

    // Owned by the caller, who must keep it alive longer than the dispatcher.
    DbState& db;
    Ports ports;
    InlineExecutor inline_main;
    // Declared last, so it drains first: its jobs use everything above.
    detail::StoreWorker worker;

    // After a delete, copying the deleted text again must store it again.
    Result<JsonAnswer> forgetting(Result<JsonAnswer> answer) {
        // Only a success makes the relay forget; an error passes through and leaves its last text
        // in place.
        if (answer && ports.relay != nullptr) ports.relay->forget_last_text();
        return answer;
    }

    // Without a main executor from the host, the inline one takes its place, so callers need no
    // null check.
    MainExecutor& main() { return ports.main != nullptr ? *ports.main : inline_main; }

    // Queues a job on the worker; once the worker has drained, runs it on the calling thread.
    void to_store(std::function<void()> job, bool background = false) {
        // job is passed by name and not moved, so it is still whole for the direct call when post
        // returns false.
        if (!worker.post(job, background)) job();
    }

    // The pause of the capture lives in memory on the calling thread: answered at once, no store work.
    Result<JsonAnswer> recording_command(std::string_view command, const Args& args) {
        if (ports.recording == nullptr) return std::unexpected(unavailable(command, "clipboard capture"));
        Recording& recording = *ports.recording;
        if (command == "pause_recording") {
            auto minutes = args.optional_u64("minutes");
            if (!minutes) return std::unexpected(minutes.error());
            // *minutes is the optional and **minutes the number. 0 is refused and kMaxPauseMinutes
            // itself is accepted. The range is checked before the conversion below, so a huge
            // unsigned number never reaches the signed count of std::chrono::minutes.
            if (*minutes && (**minutes == 0 || **minutes > kMaxPauseMinutes)) {
                return std::unexpected(fmt::format("invalid args `minutes` for command `pause_recording`: "
                                                   "expected 1 to {} minutes, or null for until resumed",
                                                   kMaxPauseMinutes));
            }
            std::optional<std::chrono::minutes> length;
            if (*minutes) length = std::chrono::minutes(**minutes);
            return JsonAnswer(to_json(recording.pause(length)));
        }
        if (command == "resume_recording") return JsonAnswer(to_json(recording.resume()));
        // Reached for get_recording_state, the only other name dispatch sends here.
        return JsonAnswer(to_json(recording.state()));
    }

    // Gives copy and paste the two places to run their steps. The second goes through to_store, so
    // a step that comes after the drain still runs, on the thread that hands it over.
    CopyPasteRunners runners() {
        return {main(), [this](std::function<void()> job) { to_store(std::move(job)); }};
    }

    // Runs one store command on the worker and answers it (copy_clip and paste_clip answer later,
    // after their desktop steps).
    void run_store(const std::string& command, const json& args, const Responder& respond) noexcept {
        // Once this is true the answer belongs to the command's own callback. The result of run
        // and any exception are then dropped here, so the responder is not called a second time.
        bool handed_over = false;
        try {
            Args reader(args, command);
            auto result = run(command, reader, respond, handed_over);
            if (!handed_over) deliver(respond, std::move(result));
        } catch (const std::exception& e) {
            if (!handed_over) deliver(respond, std::unexpected(fmt::format("command {} failed: {}", command, e.what())));
        } catch (...) {
            if (!handed_over) deliver(respond, std::unexpected(fmt::format("command {} failed", command)));
        }
    }

    // The answer of a store command; handed_over is set when the command answers by itself later.
    Result<JsonAnswer> run(std::string_view command, const Args& args, const Responder& respond, bool& handed_over) {
        // Each argument is read and checked before the command is called, and the first bad one
        // ends it, so a malformed request never touches the store.
        if (command == "get_clips") {
            auto search = args.optional_string("search");
            if (!search) return std::unexpected(search.error());
            auto limit = args.optional_u64("limit");
            if (!limit) return std::unexpected(limit.error());
            auto before = args.optional_position("before");
            if (!before) return std::unexpected(before.error());
            return answer_of(get_clips(db, *search, *limit, *before));
        }
        if (command == "search_clips") {
            auto query = args.required_string("query");
            if (!query) return std::unexpected(query.error());
            auto limit = args.optional_u64("limit");
            if (!limit) return std::unexpected(limit.error());
            return answer_of(search_clips(db, *query, *limit));
        }
        if (command == "count_clips") return answer_of(count_clips(db));
        if (command == "get_clip_content") {
            auto id = args.required_string("clipId");
            if (!id) return std::unexpected(id.error());
            return answer_of(get_clip_content(db, *id));
        }
        if (command == "save_clip") {
            auto content = args.required_string("content");
            if (!content) return std::unexpected(content.error());
            auto type = args.required_string("contentType");
            if (!type) return std::unexpected(type.error());
            auto source = args.optional_string("sourceApp");
            if (!source) return std::unexpected(source.error());
            return answer_of(save_clip(db, *content, *type, std::move(*source)));
        }
        if (command == "copy_clip" || command == "paste_clip") {
            auto id = args.required_string("clipId");
            if (!id) return std::unexpected(id.error());
            const bool paste = command == "paste_clip";
            // Tested while handed_over is still false, so a missing port is answered like any
            // other error. Copying needs the clipboard only; pasting needs the keyboard as well.
            if (ports.clipboard == nullptr || (paste && ports.keys == nullptr)) {
                return std::unexpected(unavailable(command, paste ? "clipboard or keyboard" : "clipboard"));
            }
            // Copies the responder: the reference belongs to the queued job, which may be gone by
            // the time the desktop steps finish.
            auto done = [respond](Result<std::string> result) { deliver(respond, answer_of(std::move(result))); };
            // Set before the call, because done may already have answered when the call returns or
            // throws.
            handed_over = true;
            if (paste) {
                paste_clip(db, *ports.clipboard, *ports.keys, ports.panel, runners(), std::move(*id), std::move(done));
            } else {
                copy_clip(db, *ports.clipboard, runners(), std::move(*id), std::move(done));
            }
            // A placeholder that run_store ignores, since handed_over is set.
            return JsonAnswer(nullptr);
        }
        if (command == "delete_clip") {
            auto id = args.required_string("clipId");
            if (!id) return std::unexpected(id.error());
            return forgetting(answer_of(delete_clip(db, *id)));
        }
        if (command == "toggle_pin") {
            auto id = args.required_string("clipId");
            if (!id) return std::unexpected(id.error());
            return answer_of(toggle_pin(db, *id));
        }
        if (command == "clear_history") return forgetting(answer_of(clear_history(db)));
        if (command == "save_kept_clip") {
            auto token = args.required_string("token");
            if (!token) return std::unexpected(token.error());
            if (ports.relay == nullptr) return std::unexpected(unavailable(command, "clipboard capture"));
            return answer_of(ports.relay->save_kept(*token));
        }
        // Start at login lives in the user's autostart entry, which the desktop may change too:
        // reads report the file, writes switch it before the record is stored.
        if (command == "get_settings") {
            auto settings = get_settings(db);
            // Only the answer is changed; the stored record keeps its own value.
            if (settings) settings->start_at_login = autostart_enabled();
            return answer_of(std::move(settings));
        }
        if (command == "update_settings") {
            auto settings = args.required_settings("newSettings");
            if (!settings) return std::unexpected(settings.error());
            // When the switch fails, the command ends here and the stored settings stay as they
            // were.
            if (auto switched = set_autostart(settings->start_at_login); !switched) {
                return std::unexpected(switched.error());
            }
            return answer_of(update_settings(db, *settings));
        }
        return std::unexpected(command_not_found_text(command));
    }
};

Dispatcher::Dispatcher(DbState& db, Ports ports, std::chrono::milliseconds settle_after_idle)
    : m_impl(std::make_unique<Impl>(db, ports, settle_after_idle)) {}
// Defined here, where Impl is complete, as unique_ptr needs the full type to delete it.
Dispatcher::~Dispatcher() = default;

// Returns false only for a name it does not know, and then the responder is not called, so the
// caller still has to answer. Store commands are normally answered from the worker's thread,
// quitting, the window and the recording commands before this returns.
bool Dispatcher::dispatch(std::string_view command, nlohmann::json args, Responder respond) noexcept {
    // True once the answer has been given or passed on; the handlers at the end read it to avoid a
    // second one.
    bool responded = false;
    auto answer = [&](Result<JsonAnswer> result) {
        responded = true;
        deliver(respond, std::move(result));
    };
    try {
        if (is_store_command(command)) {
            Impl* impl = m_impl.get();
            // Set before respond is moved into the job, because after that the handlers below must
            // no longer use it.
            responded = true;
            // The name is copied, since the view's text may not last until the job runs. The plain
            // pointer to Impl holds because the worker is the first member to be destroyed.
            impl->to_store([impl, name = std::string(command), args = std::move(args), respond = std::move(respond)] {
                impl->run_store(name, args, respond);
            });
            return true;
        }
        // Created after the store branch, which moves args away.
        Args reader(args, command);
        if (command == "download_update") {
            auto url = reader.required_string("url");
            if (!url) {
                answer(std::unexpected(url.error()));
                return true;
            }
            auto sha256 = reader.optional_string("sha256");
            if (!sha256) {
                answer(std::unexpected(sha256.error()));
                return true;
            }
            DownloadOptions options;
            options.sha256 = std::move(*sha256);
            // The host's folder function is optional. It is called while responded is still false,
            // so an exception from it is still answered.
            auto folder = m_impl->ports.downloads_dir ? m_impl->ports.downloads_dir() : default_downloads_dir();
            responded = true;
            download_update(std::move(*url), std::move(folder), m_impl->ports.events, std::move(respond),
                            std::move(options));
            return true;
        }
        if (command == "quit_app") {
            if (m_impl->ports.panel == nullptr) {
                answer(std::unexpected(unavailable(command, "event loop")));
                return true;
            }
            log_info("Quitting...");
            // Answered before quit() is called, so the page's answer does not depend on an event
            // loop that is ending.
            answer(JsonAnswer(nullptr));
            m_impl->ports.panel->quit(0);
            return true;
        }
        if (command == "toggle_window") {
            if (m_impl->ports.panel == nullptr) {
                answer(std::unexpected(unavailable(command, "window")));
                return true;
            }
            auto toggled = m_impl->ports.panel->toggle();
            answer(toggled ? Result<JsonAnswer>(JsonAnswer(nullptr)) : std::unexpected(toggled.error()));
            return true;
        }
        if (command == "get_recording_state" || command == "pause_recording" || command == "resume_recording") {
            answer(m_impl->recording_command(command, reader));
            return true;
        }
        return false;
    } catch (const std::exception& e) {
        if (!responded) answer(std::unexpected(fmt::format("command {} failed: {}", command, e.what())));
    } catch (...) {
        if (!responded) answer(std::unexpected(fmt::format("command {} failed", command)));
    }
    // Reached after an exception: the command was known and its failure was the answer, so the
    // result is still true.
    return true;
}

// Call this before the first store command: jobs run in the order they came, so those queued later
// find the opening already decided. On failure, failed gets the error text on whichever thread ran
// the job.
void Dispatcher::open_store_later(std::filesystem::path path, std::function<void(const std::string&)> failed) noexcept {
    try {
        DbState* db = &m_impl->db;
        m_impl->to_store([db, path = std::move(path), failed = std::move(failed)] {
            // Collects the error from a refused opening or from an exception, so that the steps
            // after the try serve both. A successful opening returns before them.
            std::string text;
            try {
                const auto started = std::chrono::steady_clock::now();
                auto store = open_store(path);
                if (store) {
                    db->open(std::move(*store));
                    // A run that ended before its settle (a crash, a kill) left deleted words in the index.
                    db->note_deletions();
                    const auto took = std::chrono::steady_clock::now() - started;
                    log_info("Store opened", {{"ms", std::chrono::duration_cast<std::chrono::milliseconds>(took).count()}});
                    return;
                }
                text = store.error().display();
            } catch (const std::exception& e) {
                text = e.what();
            } catch (...) {
                text = "unknown failure";
            }
            // Every lock attempt, waiting or later, answers the failure.
            db->fail_open(text);
            if (failed) failed(text);
        });
    } catch (const std::exception& e) {
        std::string text = e.what();
        // The job was never queued, so the failure is recorded here; otherwise threads waiting for
        // the opening would not be woken.
        m_impl->db.fail_open(text);
        if (failed) failed(text);
    }
}

void Dispatcher::enforce_history_limit_later() noexcept {
    try {
        DbState* db = &m_impl->db;
        // The pass logs its own errors, so the handler below is there for a failure to queue it.
        // The job holds the DbState and not the dispatcher.
        m_impl->to_store([db] { detail::run_history_limit_pass(*db); }, true);
    } catch (const std::exception& e) {
        log_warn("Background enforce failed", {{"error", e.what()}});
    }
}

void Dispatcher::expire_clips_later() noexcept {
    try {
        DbState* db = &m_impl->db;
        // The current time is read when the job runs, not when it is queued, so a wait behind
        // other jobs does not make the cutoff stale.
        m_impl->to_store([db] {
            auto deleted = expire_clips(*db, std::chrono::system_clock::now());
            if (!deleted) log_warn("Expiring clips failed", {{"error", deleted.error()}});
        }, true);
    } catch (const std::exception& e) {
        log_warn("Expiring clips failed", {{"error", e.what()}});
    }
}

// After this, to_store finds the worker closed, and later store commands and passes run on the
// thread that asks for them.
void Dispatcher::drain() noexcept { m_impl->worker.drain(); }

}  // namespace vessly::core
