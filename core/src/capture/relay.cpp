/*
 * Takes clipboard changes through two stages joined by a queue. on_change() applies the rules that
 * need no text, reads the text and queues it; the saver thread then passes each queued text to
 * handle(), which repairs, hashes, compares, tests and saves it. Two counters settle races between
 * the threads: the change number ties a held secret to the newest change, and the forget
 * generation keeps a save already under way from marking its text as the last one after a delete
 * or clear. The mutex is released before the database, the reader or the event sink is called.
 */
#include "vessly/core/relay.hpp"

#include <algorithm>
#include <array>
#include <random>
#include <utility>

#include <fmt/format.h>

#include "vessly/core/commands.hpp"
#include "vessly/core/log.hpp"

namespace vessly::core {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Folds ASCII letters only, so "XTerm" equals "xterm"; other bytes, such as those of accented
// letters, must match exactly.
bool same_name(std::string_view a, std::string_view b) noexcept {
    return std::ranges::equal(a, b, [](char x, char y) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        return lower(x) == lower(y);
    });
}

bool is_ignored(const Settings& settings, const std::optional<std::string>& app) {
    // A copy whose application is unknown cannot match the list and goes on to the other rules.
    if (!app) return false;
    return std::ranges::any_of(settings.ignored_apps, [&](const std::string& name) { return same_name(name, *app); });
}

// 128 random bits as hex: the page can only name a held text, never guess one.
std::string new_token() {
    std::random_device random;
    std::string token;
    // Padding each 32-bit draw to eight digits gives a token of 32 digits, even when a draw is
    // small.
    for (int i = 0; i < 4; ++i) token += fmt::format("{:08x}", random());
    return token;
}

// An unknown number becomes null, so the event keeps the same keys in every case.
nlohmann::json optional_number(std::optional<std::uint64_t> value) {
    return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
}

}  // namespace

std::string to_valid_utf8(std::string_view bytes) {
    std::string out;
    // Exact for valid text. Repaired text can outgrow it, since one bad byte becomes the three
    // bytes of U+FFFD.
    out.reserve(bytes.size());
    std::size_t i = 0;
    const std::size_t n = bytes.size();
    while (i < n) {
        const auto b0 = static_cast<unsigned char>(bytes[i]);
        if (b0 < 0x80) {
            out += static_cast<char>(b0);
            ++i;
            continue;
        }
        // The length of the sequence and the range its second byte must fall in (this excludes
        // overlong forms, surrogates and code points beyond U+10FFFF).
        std::size_t length = 0;
        unsigned char low = 0x80;
        unsigned char high = 0xBF;
        if (b0 >= 0xC2 && b0 <= 0xDF) {
            length = 2;
        } else if (b0 >= 0xE0 && b0 <= 0xEF) {
            length = 3;
            if (b0 == 0xE0) low = 0xA0;
            if (b0 == 0xED) high = 0x9F;
        } else if (b0 >= 0xF0 && b0 <= 0xF4) {
            length = 4;
            if (b0 == 0xF0) low = 0x90;
            if (b0 == 0xF4) high = 0x8F;
        }
        // Bytes 80 to C1 and F5 to FF start no sequence, so each is replaced alone and reading
        // goes on at the next byte.
        if (length == 0) {
            out += kReplacement;
            ++i;
            continue;
        }
        // Consume the longest valid prefix; a broken sequence becomes one replacement character.
        std::size_t taken = 1;
        while (taken < length && i + taken < n) {
            const auto b = static_cast<unsigned char>(bytes[i + taken]);
            const unsigned char lo = taken == 1 ? low : 0x80;
            const unsigned char hi = taken == 1 ? high : 0xBF;
            if (b < lo || b > hi) break;
            ++taken;
        }
        if (taken == length) {
            out.append(bytes.substr(i, length));
        } else {
            out += kReplacement;
        }
        // Skips only the bytes that fitted. For E2 82 41, two bytes are taken and give one U+FFFD,
        // and 41 is then read as "A"; for E0 80, the 80 is out of range, so each byte gives its
        // own U+FFFD.
        i += taken;
    }
    return out;
}

std::uint64_t utf16_length(std::string_view text) noexcept {
    std::uint64_t units = 0;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        // Counts every byte but continuation bytes (80 to BF), so C3 A9 gives 1. A four-byte
        // sequence such as F0 9F 98 80 adds one more below and gives 2.
        if ((byte & 0xC0) != 0x80) ++units;  // a code point starts here
        if (byte >= 0xF0) ++units;           // beyond the BMP: a surrogate pair
    }
    return units;
}

ClipboardRelay::ClipboardRelay(DbState& db, EventSink* events, Options options)
    : m_db(db), m_events(events), m_options(std::move(options)) {}

// The saver thread uses the members, so it must be joined before they are destroyed.
ClipboardRelay::~ClipboardRelay() { stop(); }

void ClipboardRelay::on_change(const ClipboardOffer& offer, ClipboardReader& reader) noexcept {
    try {
        std::uint64_t change = 0;
        {
            // Counting and dropping the held text come before every rule, so that a change skipped
            // further down also ends it.
            std::scoped_lock lock(m_mutex);
            // Any change ends the life of a text held back as a secret.
            change = ++m_change;
            m_kept.reset();
            if (offer.own_write) {
                // The user chose a clip from the history: copying the text saved last is news again.
                m_last_hash.clear();
                // Clearing the hash is not enough: a save in progress would write its own hash
                // back. The moved generation makes saved() leave it empty.
                ++m_forget_generation;
            }
        }
        if (offer.own_write) {
            log_debug("Clipboard change by this program skipped");
            return;
        }
        // Asked before the skip flag is looked at, so a change during a pause does not use up a
        // requested skip.
        if (m_options.paused && m_options.paused()) {
            log_info("Clipboard change skipped: recording is paused");
            return;
        }
        // The exchange clears the flag as it reads it, so one request skips one change, even one
        // that a later rule would have skipped anyway. The lock lasts until the end of this if
        // statement.
        if (std::scoped_lock lock(m_mutex); std::exchange(m_skip_next, false)) {
            log_info("Clipboard change skipped: ignore-next-copy hotkey");
            return;
        }
        if (offer.secret != SecretMark::Unmarked) {
            log_debug(offer.secret == SecretMark::Marked
                          ? "Clipboard content marked secret by its owner: not read"
                          : "Clipboard owner did not list its targets in time: counted as secret, not read");
            return;
        }
        // Asked for on each change, so that a new limit or ignored application counts from the
        // next copy. A failed load does not lose the copy.
        auto settings = get_settings(m_db);
        if (!settings) {
            log_warn("Failed to load settings for capture, using the defaults", {{"error", settings.error()}});
            settings = Settings::defaults();
        }
        if (is_ignored(*settings, offer.source_app)) {
            log_info("Clip ignored: copied in an ignored application", {{"app", *offer.source_app}});
            return;
        }
        const std::uint64_t limit = settings->max_clip_bytes;
        ClipboardRead read = reader.read_text(limit);
        switch (read.kind) {
            case ClipboardRead::Kind::NoText:
                log_debug("Clipboard holds no text");
                return;
            case ClipboardRead::Kind::Failed:
                log_warn("Failed to read clipboard (transient)", {{"error", read.error}});
                return;
            case ClipboardRead::Kind::TooLarge:
                log_info("Clip not saved: larger than the size limit",
                         {{"byte_size", read.byte_size ? std::to_string(*read.byte_size) : std::string("unknown")},
                          {"limit", limit}});
                not_saved("too-large", read.byte_size, limit, std::nullopt);
                return;
            case ClipboardRead::Kind::Text:
                break;
        }
        if (read.text.size() > limit) {
            // A reader that overshot still never gets the text stored.
            log_info("Clip not saved: larger than the size limit", {{"byte_size", read.text.size()}, {"limit", limit}});
            not_saved("too-large", read.text.size(), limit, std::nullopt);
            return;
        }
        // An empty text is neither queued nor reported.
        if (read.text.empty()) return;
        {
            std::scoped_lock lock(m_mutex);
            // The secrets setting travels with the text, so changing it while the text waits in
            // the queue does not alter how this copy is treated. The change number lets handle()
            // see whether a newer change has come.
            m_queue.push_back(Pending{std::move(read.text), offer.source_app, settings->keep_secrets_out, change});
        }
        m_wake.notify_all();
    } catch (const std::exception& e) {
        log_warn("Failed to read clipboard (transient)", {{"error", e.what()}});
    } catch (...) {
        log_warn("Failed to read clipboard (transient)", {{"error", "unknown failure"}});
    }
}

void ClipboardRelay::handle(Pending pending) {
    std::string text = to_valid_utf8(pending.bytes);
    if (text.size() != pending.bytes.size() || text != pending.bytes) {
        log_info("Clipboard text was not valid UTF-8: stored with replacement characters",
                 {{"byte_size", pending.bytes.size()}});
    }
    // Frees the raw bytes now; otherwise a large text would be held twice through the saves and
    // their pauses.
    pending.bytes.clear();
    pending.bytes.shrink_to_fit();

    // The hash is of the repaired text, which is also what save_kept() hashes, so both paths
    // compare alike.
    const std::string hash = sha256_hex(text);
    std::uint64_t generation = 0;
    {
        std::scoped_lock lock(m_mutex);
        if (hash == m_last_hash) {
            log_debug("Clipboard text equals the last one saved");
            return;
        }
        // Read under the same lock as the comparison, so that any forget after this point shows up
        // in saved() as a different generation.
        generation = m_forget_generation;
    }

    std::optional<SecretKind> secret;
    if (pending.keep_secrets_out && m_options.looks_secret) secret = m_options.looks_secret(text);
    if (secret) {
        std::string token = new_token();
        // Taken before the text is moved into m_kept, since the log line and the event still need
        // the size.
        const std::uint64_t size = text.size();
        {
            std::scoped_lock lock(m_mutex);
            // With changes 5 and 6 seen, a secret from change 5 is dropped without an event:
            // on_change() for 6 has already ended its life.
            if (pending.change != m_change) return;  // a newer change came meanwhile: nothing to hold
            m_kept = Kept{token, std::move(text), pending.source_app, pending.change};
        }
        log_info("Clip not saved: looks like a secret", {{"kind", std::string(to_string(*secret))}, {"byte_size", size}});
        // Sent after the text is in place and the lock is released, so a save_kept() that answers
        // the event finds it.
        not_saved("secret", size, std::nullopt, std::move(token));
        return;
    }

    // The four default pauses give five attempts, with 200 + 400 + 800 + 1600 = 3000 ms of waiting
    // in total.
    const std::size_t attempts = m_options.retry_delays.size() + 1;
    std::string last_error;
    for (std::size_t attempt = 1; attempt <= attempts; ++attempt) {
        auto clip = save_clip(m_db, text, "text", pending.source_app);
        if (saved(clip, hash, generation)) return;
        last_error = clip.error();
        // No pause follows the last attempt; there is also no delay at that index.
        if (attempt == attempts) break;
        log_warn("Failed to save clip (transient)", {{"error", last_error}, {"attempt", attempt}});
        sleep_or_stop(m_options.retry_delays[attempt - 1]);
        {
            std::scoped_lock lock(m_mutex);
            // stop() during the pause gives this text up without a further attempt or an event.
            if (m_stopping) return;
        }
    }
    // Not marked as handled: the next copy of the same text is saved.
    log_error("Failed to save clip", {{"error", last_error}, {"attempts", attempts}});
    not_saved("failed", text.size(), std::nullopt, std::nullopt);
}

// Shared ending of handle() and save_kept(). A failed result answers false and changes nothing,
// which is what keeps the retry loop going.
bool ClipboardRelay::saved(const Result<ClipEntry>& clip, std::string_view hash, std::uint64_t forget_generation) {
    if (!clip) return false;
    {
        std::scoped_lock lock(m_mutex);
        // A delete or clear that ran meanwhile wins: the text must count as new again.
        if (forget_generation == m_forget_generation) m_last_hash = std::string(hash);
    }
    const auto chars = utf16_length(clip->content);
    if (clip->source_app) {
        log_info(fmt::format("Clip saved from {}: {} ({} chars)", *clip->source_app, clip->id, chars));
    } else {
        log_info(fmt::format("Clip saved: {} ({} chars)", clip->id, chars));
    }
    if (m_events != nullptr) m_events->emit("clip-saved", nlohmann::json{{"clip", preview_json(*clip)}});
    return true;
}

void ClipboardRelay::not_saved(std::string_view reason, std::optional<std::uint64_t> byte_size,
                               std::optional<std::uint64_t> limit, std::optional<std::string> token) noexcept {
    if (m_events == nullptr) return;
    try {
        m_events->emit("clip-not-saved", nlohmann::json{{"reason", reason},
                                                        {"byteSize", optional_number(byte_size)},
                                                        {"limit", optional_number(limit)},
                                                        {"token", token ? nlohmann::json(*token) : nlohmann::json(nullptr)}});
    } catch (...) {
        // Events are a courtesy to the page; the log already has the line.
    }
}

Result<ClipEntry> ClipboardRelay::save_kept(std::string_view token) {
    Kept kept;
    std::uint64_t generation = 0;
    {
        std::scoped_lock lock(m_mutex);
        if (!m_kept || m_kept->token != token || m_kept->change != m_change) {
            return std::unexpected(std::string(kKeptClipGoneText));
        }
        // Copied rather than moved, so that the text is still held if the save fails.
        kept = *m_kept;
        generation = m_forget_generation;
    }
    auto clip = save_clip(m_db, kept.text, "text", kept.source_app);
    if (!clip) return clip;
    {
        std::scoped_lock lock(m_mutex);
        // The lock was released during the save, and a newer secret may have taken the place; only
        // the text of this token is dropped.
        if (m_kept && m_kept->token == token) m_kept.reset();
    }
    // Records the hash as well, so copying the same secret again counts as a repeat and is not
    // held a second time.
    saved(clip, sha256_hex(kept.text), generation);
    return clip;
}

// A flag, not a count: two requests before the next change still skip only one.
void ClipboardRelay::skip_next_change() noexcept {
    std::scoped_lock lock(m_mutex);
    m_skip_next = true;
}

void ClipboardRelay::forget_last_text() noexcept {
    std::scoped_lock lock(m_mutex);
    // An empty string never equals a 64-digit hash, so the next text counts as new whatever it is.
    m_last_hash.clear();
    ++m_forget_generation;
}

void ClipboardRelay::sleep_or_stop(std::chrono::milliseconds delay) {
    if (m_options.sleep) {
        m_options.sleep(delay);
        return;
    }
    std::unique_lock lock(m_mutex);
    // Waits for m_stopping alone: the notification for a newly queued text also arrives here, but
    // does not shorten the pause.
    m_wake.wait_for(lock, delay, [&] { return m_stopping; });
}

// Takes one text at a time and handles it with the lock released, so on_change() can go on
// queueing meanwhile. An exception costs only the text it came from; the loop goes on with the
// next.
void ClipboardRelay::run_pending() noexcept {
    while (true) {
        std::optional<Pending> next;
        {
            std::scoped_lock lock(m_mutex);
            if (m_queue.empty()) return;
            next = std::move(m_queue.front());
            m_queue.pop_front();
        }
        try {
            handle(std::move(*next));
        } catch (const std::exception& e) {
            log_error("Failed to save clip", {{"error", e.what()}});
        } catch (...) {
            log_error("Failed to save clip", {{"error", "unknown failure"}});
        }
    }
}

void ClipboardRelay::saver_loop() noexcept {
    while (true) {
        {
            std::unique_lock lock(m_mutex);
            // The condition is checked before sleeping, so texts queued before the thread started
            // or while it was busy are not missed.
            m_wake.wait(lock, [&] { return m_stopping || !m_queue.empty(); });
            if (m_stopping) return;
        }
        run_pending();
    }
}

void ClipboardRelay::start() {
    try {
        m_saver = std::thread([this] { saver_loop(); });
    } catch (const std::exception& e) {
        fatal("failed to spawn thread", e.what());
    }
}

void ClipboardRelay::stop() noexcept {
    {
        std::scoped_lock lock(m_mutex);
        // Nothing sets this back, so a saver started after stop() ends at once.
        m_stopping = true;
        // With the queue emptied, run_pending() returns after the text it is working on.
        m_queue.clear();
    }
    m_wake.notify_all();
    // The thread must not join itself, so a stop() made on the saver thread only sets the flag and
    // returns. After a join the thread is no longer joinable, which lets the destructor call
    // stop() again.
    if (m_saver.joinable() && m_saver.get_id() != std::this_thread::get_id()) m_saver.join();
}

}  // namespace vessly::core
