// The clip listings: the plain list by last use with keyset paging, search over the whole history,
// and the counts. Every walk goes through the store's last-use index, so no listing reads more
// bodies than it answers (search reads the bodies of the matches it ranks).

#include <algorithm>
#include <limits>

#include "commands/clip/common.hpp"
#include "vessly/core/commands.hpp"
#include "vessly/core/log.hpp"

namespace vessly::core {

using namespace detail;

namespace {

constexpr std::uint64_t kNoLimit = std::numeric_limits<std::uint64_t>::max();

// How many matches one step of the search walk reads.
constexpr std::uint64_t kSearchBatch = 500;

// The last use of a stored clip as the store orders it, for the next page's position. A body that
// did not read as a clip may still carry one; without it the walk ends there.
std::optional<ClipPosition> position_of(const stashd::MemoryObject& object) {
    const auto body = nlohmann::json::parse(object.body, nullptr, false);
    if (!body.is_object()) return std::nullopt;
    for (const char* member : {"createdAt", "created_at"}) {
        const auto found = body.find(member);
        if (found != body.end() && found->is_string()) return ClipPosition{found->get<std::string>(), object.id};
    }
    return std::nullopt;
}

// How a walk reads each body: whole, or only as much of the text as a listing answers.
enum class Read { Whole, Listed };

// Walks the pinned or unpinned clips by last use from `after` on, handing each clip that reads to
// `take` until it answers false or the walk ends. Bodies that do not read are passed over without a
// word, as everywhere in the listing.
template <class Take>
Result<void> walk_by_last_use(const stashd::SqliteStashStore& store, bool pinned, std::optional<ClipPosition> after,
                              std::uint64_t batch, const std::optional<std::string>& match, Read read, Take&& take) {
    for (;;) {
        stashd::MemberOrder order = clips_by_last_use(pinned, true, batch);
        if (after) order.after = std::pair{after->created_at, after->id};
        order.match = match;
        auto objects = store.list_ordered(order);
        if (!objects) return std::unexpected(objects.error().display());
        for (const auto& object : *objects) {
            auto clip = read == Read::Whole ? deserialize_clip(object.body)
                                            : deserialize_clip_preview(object.body, kListedChars);
            if (clip) {
                after = ClipPosition{clip->created_at, clip->id};
                if (!take(std::move(*clip))) return {};
            } else {
                after = position_of(object);
                if (!after) return {};
            }
        }
        if (objects->size() < batch) return {};
    }
}

char fold_ascii(char c) noexcept { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// True when text holds needle (already folded), ASCII letters compared in either case.
bool contains_folded(std::string_view text, std::string_view needle) {
    if (needle.empty()) return true;
    const auto found = std::search(text.begin(), text.end(), needle.begin(), needle.end(),
                                   [](char a, char b) { return fold_ascii(a) == b; });
    return found != text.end();
}

std::string_view trim_blank(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

}  // namespace

stashd::MemberOrder detail::clips_by_last_use(bool pinned, bool newest_first, std::uint64_t limit) {
    stashd::MemberOrder order;
    order.collection = kClipsCollection;
    order.equal.emplace_back(kPinnedMember, pinned);
    order.order_by = kLastUseMember;
    order.descending = newest_first;
    order.limit = limit;
    return order;
}

Result<std::vector<ClipEntry>> get_clips(DbState& db, const std::optional<std::string>& search,
                                         std::optional<std::uint64_t> limit,
                                         const std::optional<ClipPosition>& before) {
    const std::uint64_t count = limit.value_or(kDefaultClipsLimit);
    if (search) {
        auto found = search_clips(db, *search, count);
        if (!found) return std::unexpected(found.error());
        return std::move(found->clips);
    }
    auto guard = db.lock();
    if (!guard) return std::unexpected(guard.error());
    const stashd::SqliteStashStore& store = guard->store();

    std::vector<ClipEntry> clips;
    if (!before) {
        auto pinned = walk_by_last_use(store, true, std::nullopt, kNoLimit, std::nullopt, Read::Listed, [&](ClipEntry clip) {
            clips.push_back(std::move(clip));
            return true;
        });
        if (!pinned) return std::unexpected(pinned.error());
    }
    std::uint64_t unpinned = 0;
    if (count > 0) {
        // A body that does not read takes a place in the store's page: the walk goes on until the
        // page is full, so a short answer still means the end.
        auto walked = walk_by_last_use(store, false, before, count, std::nullopt, Read::Listed,
                                       [&](ClipEntry clip) {
                                           clips.push_back(std::move(clip));
                                           return ++unpinned < count;
                                       });
        if (!walked) return std::unexpected(walked.error());
    }
    log_info("get_clips returning clips", {{"count", clips.size()}});
    return clips;
}

Result<ClipSearch> search_clips(DbState& db, std::string_view query, std::optional<std::uint64_t> limit) {
    const std::uint64_t cap = std::min(limit.value_or(kDefaultClipsLimit), kMaxSearchLimit);
    const std::string_view phrase = trim_blank(query);
    ClipSearch answer;
    if (phrase.empty()) return answer;
    const std::optional<std::string> match{std::string(phrase)};

    auto guard = db.lock();
    if (!guard) return std::unexpected(guard.error());
    const stashd::SqliteStashStore& store = guard->store();

    auto total = store.count_where(kClipsCollection, {}, match);
    if (!total) return std::unexpected(total.error().display());
    answer.total = *total;
    if (answer.total == 0 || cap == 0) return answer;

    auto pinned = walk_by_last_use(store, true, std::nullopt, kSearchBatch, match, Read::Listed, [&](ClipEntry clip) {
        answer.clips.push_back(std::move(clip));
        return answer.clips.size() < cap;
    });
    if (!pinned) return std::unexpected(pinned.error());

    // The clips that hold the whole query as typed come before those that hold only its words. The
    // walk goes by last use and stops once enough of the first kind are found; until then it keeps
    // the others it passed, newest first, to fill up with.
    std::string folded;
    for (char c : phrase) folded.push_back(fold_ascii(c));
    const std::uint64_t wanted = cap - answer.clips.size();
    std::vector<ClipEntry> whole;
    std::vector<ClipEntry> words;
    if (wanted > 0) {
        // The whole-phrase test needs the whole text; what is kept is cut as the listing cuts it, so
        // that the matches held at once never add up to the sizes of their texts.
        auto walked = walk_by_last_use(store, false, std::nullopt, kSearchBatch, match, Read::Whole,
                                       [&](ClipEntry clip) {
            const bool holds_phrase = contains_folded(clip.content, folded);
            if (holds_phrase || words.size() < wanted) {
                clip.content.resize(prefix_chars(clip.content, kListedChars).size());
                clip.content.shrink_to_fit();
            }
            if (holds_phrase) {
                whole.push_back(std::move(clip));
            } else if (words.size() < wanted) {
                words.push_back(std::move(clip));
            }
            return whole.size() < wanted;
        });
        if (!walked) return std::unexpected(walked.error());
    }
    for (auto& clip : whole) answer.clips.push_back(std::move(clip));
    for (auto& clip : words) {
        if (answer.clips.size() >= cap) break;
        answer.clips.push_back(std::move(clip));
    }
    log_info("search_clips returning clips", {{"count", answer.clips.size()}, {"total", answer.total}});
    return answer;
}

Result<ClipCount> count_clips(DbState& db) {
    auto guard = db.lock();
    if (!guard) return std::unexpected(guard.error());
    const stashd::SqliteStashStore& store = guard->store();
    auto total = store.count_objects_in(kClipsCollection);
    if (!total) return std::unexpected(total.error().display());
    auto pinned = store.count_where(kClipsCollection, {{kPinnedMember, true}});
    if (!pinned) return std::unexpected(pinned.error().display());
    return ClipCount{*total, *pinned};
}

}  // namespace vessly::core
