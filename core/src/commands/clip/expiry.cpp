#include "vessly/core/expiry.hpp"

#include <limits>
#include <string>
#include <vector>

#include "commands/clip/common.hpp"
#include "vessly/core/log.hpp"
#include "vessly/core/records.hpp"

namespace vessly::core {

using namespace detail;

namespace {

// Reads exactly `width` digits at `at`.
std::optional<int> digits(std::string_view text, std::size_t at, std::size_t width) noexcept {
    if (at + width > text.size()) return std::nullopt;
    int value = 0;
    for (std::size_t i = at; i < at + width; ++i) {
        if (text[i] < '0' || text[i] > '9') return std::nullopt;
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

}  // namespace

std::optional<std::chrono::system_clock::time_point> parse_rfc3339(std::string_view text) noexcept {
    using namespace std::chrono;
    // YYYY-MM-DDTHH:MM:SS
    const auto yy = digits(text, 0, 4), mo = digits(text, 5, 2), dd = digits(text, 8, 2);
    const auto hh = digits(text, 11, 2), mi = digits(text, 14, 2), ss = digits(text, 17, 2);
    if (!yy || !mo || !dd || !hh || !mi || !ss || text[4] != '-' || text[7] != '-' ||
        (text[10] != 'T' && text[10] != 't' && text[10] != ' ') || text[13] != ':' || text[16] != ':')
        return std::nullopt;
    const year_month_day date{year(*yy), month(static_cast<unsigned>(*mo)), day(static_cast<unsigned>(*dd))};
    if (!date.ok() || *hh > 23 || *mi > 59 || *ss > 60) return std::nullopt;
    std::size_t at = 19;
    nanoseconds fraction{0};
    if (at < text.size() && text[at] == '.') {
        ++at;
        std::int64_t scale = 100'000'000;
        const std::size_t start = at;
        for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
            fraction += nanoseconds((text[at] - '0') * scale);
            scale /= 10;
        }
        if (at == start) return std::nullopt;
    }
    minutes offset{0};
    if (at < text.size() && (text[at] == 'Z' || text[at] == 'z')) {
        ++at;
    } else {
        const auto offset_hours = digits(text, at + 1, 2), offset_minutes = digits(text, at + 4, 2);
        if (at >= text.size() || (text[at] != '+' && text[at] != '-') || !offset_hours || !offset_minutes ||
            text[at + 3] != ':')
            return std::nullopt;
        offset = hours(*offset_hours) + minutes(*offset_minutes);
        if (text[at] == '-') offset = -offset;
        at += 6;
    }
    if (at != text.size()) return std::nullopt;
    const auto local = sys_days(date) + hours(*hh) + minutes(*mi) + seconds(*ss) + fraction;
    return time_point_cast<system_clock::duration>(local - offset);
}

Result<std::uint64_t> expire_clips(DbState& db, std::chrono::system_clock::time_point now) {
    auto guard = db.lock();
    if (!guard) return std::unexpected(guard.error());
    const stashd::SqliteStashStore& store = guard->store();
    auto settings = load_settings(store);
    if (!settings) return std::unexpected(settings.error());
    if (settings->forget_after_seconds == 0) return std::uint64_t{0};
    const auto cutoff = now - std::chrono::seconds(settings->forget_after_seconds);

    // Choosing and deleting in one transaction: a clip used again meanwhile (its createdAt moved)
    // is either read before the use and deleted, or read after it and kept, never half of both.
    auto deleted = store.write_transaction([&]() -> Result<std::uint64_t> {
        // The unpinned clips used last before the cutoff, from the least recently used on, through
        // the last-use index: only the expired clips' bodies are read. The times this program
        // writes order as text as they do in time; each one is still read as a time, so that a
        // time written otherwise never expires a clip early.
        stashd::MemberOrder order = clips_by_last_use(false, false, std::numeric_limits<std::uint64_t>::max());
        order.below = format_rfc3339(
            std::chrono::duration_cast<std::chrono::nanoseconds>(cutoff.time_since_epoch()).count());
        auto objects = store.list_ordered(order);
        if (!objects) return std::unexpected(objects.error().display());
        std::vector<stashd::ObjectKey> expired;
        for (const auto& object : *objects) {
            auto clip = deserialize_clip(object.body);
            if (!clip || clip->is_pinned) continue;
            const auto last_use = parse_rfc3339(clip->created_at);
            if (last_use && *last_use < cutoff) expired.push_back({kClipsCollection, std::move(clip->id)});
        }
        objects->clear();
        if (expired.empty()) return std::uint64_t{0};
        auto removed = store.delete_objects_batch(expired);
        if (!removed) return std::unexpected(removed.error().display());
        return *removed;
    });
    if (!deleted) return deleted;
    if (*deleted > 0) {
        // As after a user's delete: the index drops the words and the log is emptied once the
        // store settles, so no file keeps the expired text.
        db.note_deletions();
        log_info("Expired clips", {{"deleted", *deleted}, {"forget_after_seconds", settings->forget_after_seconds}});
    }
    return deleted;
}

}  // namespace vessly::core
