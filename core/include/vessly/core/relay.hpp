#pragma once

// The clipboard relay: decides for each change of the system clipboard whether its text becomes a
// clip, and saves it. The platform's watcher thread calls on_change() with what it learned about the
// change and a reader for its text; the texts it accepts are saved on the relay's own saver thread,
// in the order they came, so a save that waits for the database never delays the next read.
//
// Rules, in order: our own clipboard writes are skipped (and make the next copy of the last text
// count again); while recording is paused, and once after skip_next_change(), changes are skipped
// unread; content its owner marks as secret, or whose owner does not list its targets in
// time, is skipped unread; copies from an ignored application (case-insensitive name) are skipped
// unread; a text larger than maxClipBytes is not read whole and not stored ("clip-not-saved"
// too-large); invalid UTF-8 is stored in its readable form (U+FFFD for each bad sequence), NUL bytes
// are kept; a text equal to the last one saved is skipped; a text the secret test flags is held in
// memory until the next change ("clip-not-saved" secret with a token for save_kept()); everything
// else is saved with save_clip, retried with back-off, and only a successful save makes the text
// "the last one saved". Log lines never hold the content.
//
// Events: "clip-saved" {"clip": the clip's preview_json} after each save; "clip-not-saved" {"reason":
// "too-large" | "secret" | "failed", "byteSize", "limit", "token"}.
// Thread-safety: every public function may be called from any thread.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "vessly/core/db_state.hpp"
#include "vessly/core/ports.hpp"
#include "vessly/core/records.hpp"
#include "vessly/core/secret_detector.hpp"

namespace vessly::core {

// The answer of save_kept() when the held text is gone (another change came, or it was saved).
inline constexpr std::string_view kKeptClipGoneText = "Nothing to save: the copy is gone";

// What the owner of the clipboard said about the content before anything was read.
enum class SecretMark {
    Unmarked,    // listed its targets, no secret mark among them
    Marked,      // marked secret (a password manager's hint)
    Unanswered,  // did not list its targets in time: counted as secret
};

// One change of the clipboard, as the watcher saw it before reading.
struct ClipboardOffer {
    bool own_write = false;  // the new owner is one of this process's windows
    SecretMark secret = SecretMark::Unmarked;
    std::optional<std::string> source_app;  // the application in front, when known
};

// The outcome of reading the clipboard's text with a size limit.
struct ClipboardRead {
    enum class Kind {
        Text,      // text holds every byte
        NoText,    // the owner offers no text (an image, an empty clipboard)
        TooLarge,  // more than the limit: text is empty, byte_size the size when the owner said it
        Failed,    // the owner vanished or did not answer; error says why
    };
    Kind kind = Kind::NoText;
    std::string text;
    std::optional<std::uint64_t> byte_size;
    std::string error;
};

// Reads the text of the change being handled. Called on the watcher thread, at most once per change.
class ClipboardReader {
public:
    virtual ~ClipboardReader() = default;
    // Never holds more than about max_bytes of the text in memory.
    [[nodiscard]] virtual ClipboardRead read_text(std::uint64_t max_bytes) noexcept = 0;
};

// The text with every ill-formed UTF-8 sequence replaced by U+FFFD (one per maximal bad subpart).
[[nodiscard]] std::string to_valid_utf8(std::string_view bytes);
// The text's length in UTF-16 code units (how the page counts characters). Expects valid UTF-8.
[[nodiscard]] std::uint64_t utf16_length(std::string_view text) noexcept;

class ClipboardRelay {
public:
    struct Options {
        // Pauses between save attempts; their count plus one is the number of attempts.
        std::vector<std::chrono::milliseconds> retry_delays{std::chrono::milliseconds(200), std::chrono::milliseconds(400),
                                                            std::chrono::milliseconds(800),
                                                            std::chrono::milliseconds(1600)};
        // Waits between attempts; the default sleeps and wakes early on stop(). Tests replace it.
        std::function<void(std::chrono::milliseconds)> sleep;
        // A text the test flags is kept out while keepSecretsOut is on, and logged by the kind of
        // secret alone; none: nothing is flagged.
        std::function<std::optional<SecretKind>(std::string_view text)> looks_secret = &detect_secret;
        // While this answers true, changes by other applications are skipped unread; none: never.
        std::function<bool()> paused;
    };

    // db and events (may be null) must outlive the relay.
    ClipboardRelay(DbState& db, EventSink* events, Options options);
    ClipboardRelay(DbState& db, EventSink* events) : ClipboardRelay(db, events, Options{}) {}
    ~ClipboardRelay();
    ClipboardRelay(const ClipboardRelay&) = delete;
    ClipboardRelay& operator=(const ClipboardRelay&) = delete;

    // The watcher thread's handler for one change: applies the rules that need no text, reads the
    // text when they let it through, and queues it for the saver. Never throws.
    void on_change(const ClipboardOffer& offer, ClipboardReader& reader) noexcept;

    // Starts the saver thread. Ends the process with "failed to spawn thread" when it cannot start.
    void start();
    // Ends the saver thread after the save in progress (queued texts are dropped). Idempotent.
    void stop() noexcept;
    // Saves every queued text on the calling thread (instead of the saver thread; for tests).
    void run_pending() noexcept;

    // The next change by another application is skipped unread (the ignore-next-copy hotkey).
    void skip_next_change() noexcept;

    // After clips were deleted or the history cleared: the next copy of the last text is saved.
    void forget_last_text() noexcept;

    // Saves the text held back as a secret under this token, once. Errors: kKeptClipGoneText,
    // save_clip's errors (the text stays held for another try).
    [[nodiscard]] Result<ClipEntry> save_kept(std::string_view token);

private:
    struct Pending {
        std::string bytes;
        std::optional<std::string> source_app;
        bool keep_secrets_out = true;
        std::uint64_t change = 0;
    };
    struct Kept {
        std::string token;
        std::string text;
        std::optional<std::string> source_app;
        std::uint64_t change = 0;
    };

    void handle(Pending pending);
    void saver_loop() noexcept;
    void sleep_or_stop(std::chrono::milliseconds delay);
    bool saved(const Result<ClipEntry>& clip, std::string_view hash, std::uint64_t forget_generation);
    void not_saved(std::string_view reason, std::optional<std::uint64_t> byte_size,
                   std::optional<std::uint64_t> limit, std::optional<std::string> token) noexcept;

    DbState& m_db;
    EventSink* m_events;
    Options m_options;

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<Pending> m_queue;
    bool m_stopping = false;
    std::uint64_t m_change = 0;             // counts the changes seen, for "until the next copy"
    std::uint64_t m_forget_generation = 0;  // moves on each forget_last_text()
    bool m_skip_next = false;
    std::string m_last_hash;                // SHA-256 of the last text saved, empty when none
    std::optional<Kept> m_kept;
    std::thread m_saver;
};

}  // namespace vessly::core
