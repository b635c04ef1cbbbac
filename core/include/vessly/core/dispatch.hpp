#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "vessly/core/ports.hpp"

namespace vessly::core {

class DbState;

// A command's answer. Objects keep their keys in the order the records declare them, so the text
// the page receives is `answer.dump()`.
using JsonAnswer = nlohmann::ordered_json;

// Receives a command's answer exactly once: a JSON value, or the error text. Called on the store
// worker for store commands (on the main thread when the desktop step of copy_clip or paste_clip
// fails), on the download's thread for download_update, and before dispatch returns for the rest.
using Responder = std::function<void(Result<JsonAnswer>)>;

// The text the caller answers when dispatch returns false: "Command {name} not found".
[[nodiscard]] std::string command_not_found_text(std::string_view name);

// Looks commands up by exact name, reads their camel-case arguments and runs them. Commands that
// touch the store (get_clips, get_clip_content, save_clip, copy_clip, paste_clip, delete_clip,
// toggle_pin, clear_history, get_settings, update_settings) run on one store worker thread, in the
// order they were dispatched, so a slow one never holds up the caller's event loop; the desktop
// steps of copy_clip and paste_clip run through ports.main. toggle_window, quit_app and the
// recording commands (get_recording_state, pause_recording, resume_recording) run at once on the
// calling thread, download_update on a thread of its own.
// Thread-safety: call dispatch from one thread at a time (the shell's main thread).
//
// Deletions are settled (DbState::settle: the full-text merge and the checkpoint that take the
// deleted text out of the files) on the store worker once it has had no command for
// settle_after_idle (and by DbState::close at the end): a delete answers at once, and several in a
// row cost one merge. The background passes (history limit, expiry) do not put the settle off.
class Dispatcher {
public:
    static constexpr std::chrono::milliseconds kSettleAfterIdle{1500};

    // Starts the store worker. Ends the process with "failed to spawn thread" when it cannot.
    // db and everything ports points to must outlive the dispatcher and the tasks it posted.
    Dispatcher(DbState& db, Ports ports, std::chrono::milliseconds settle_after_idle = kSettleAfterIdle);
    // Drains the store worker.
    ~Dispatcher();
    Dispatcher(const Dispatcher&) = delete;
    Dispatcher& operator=(const Dispatcher&) = delete;

    // False when the name is not a command of the core; the responder is then not called and the
    // caller answers command_not_found_text(name). Otherwise the responder is called exactly once,
    // with the command's answer or error text (bad arguments: "invalid args `{key}` for command
    // `{name}`: {reason}"). An object is expected for args; anything else counts as no keys at all.
    // Never throws.
    bool dispatch(std::string_view command, nlohmann::json args, Responder respond) noexcept;

    // Opens the store at path on the store worker, for a DbState made empty (db must be one), ahead
    // of the work queued after this call: the caller's thread never waits for the migrations and
    // checks of a long history. On failure the DbState answers the open's error text to every lock
    // attempt and failed(text) is called on the worker. The store's first quiet moment settles it,
    // which merges what an earlier run left unmerged. Call it before dispatching anything: a store
    // command queued ahead of the open would wait for it for ever.
    void open_store_later(std::filesystem::path path, std::function<void(const std::string&)> failed) noexcept;

    // Queues one pass of the history limit behind the commands already queued; its outcome goes to
    // the log only.
    void enforce_history_limit_later() noexcept;
    // Deletes the clips unused for longer than forgetAfterSeconds, on the store worker (see expiry.hpp).
    void expire_clips_later() noexcept;

    // Runs every store command already queued and stops the worker; returns when the last one has
    // finished. Store work dispatched afterwards runs on the calling thread. Never call it from a
    // responder.
    void drain() noexcept;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

}  // namespace vessly::core
