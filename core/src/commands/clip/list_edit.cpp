#include <algorithm>
#include <limits>
#include <unordered_set>

#include "commands/clip/common.hpp"
#include "vessly/core/commands.hpp"
#include "vessly/core/log.hpp"

namespace vessly::core {

using namespace detail;

namespace {

// The first n Unicode characters of text (whole UTF-8 sequences), or all of it when shorter.
std::string_view prefix_chars(std::string_view text, std::size_t n) {
    std::size_t pos = 0;
    for (std::size_t count = 0; pos < text.size() && count < n; ++count) {
        ++pos;
        while (pos < text.size() && (static_cast<unsigned char>(text[pos]) & 0xC0) == 0x80) ++pos;
    }
    return text.substr(0, pos);
}

// Appends every pinned clip whose object id is not in `listed`, newest first by the store's
// creation time. Bodies that do not read are left out without a word, as in the listing.
// Asking the store for isPinned = true has it parse every clip body (a fifth of a second at
// 100,000 clips); an index on the pin member is the cheaper way.
Result<void> append_unlisted_pinned(const stashd::SqliteStashStore& store,
                                    const std::unordered_set<std::string>& listed, std::vector<ClipEntry>& clips) {
    struct Found {
        std::string created_at;  // the store's creation time
        ClipEntry clip;
    };
    std::vector<Found> found;
    std::unordered_set<std::string> seen;
    auto keep = [&](std::string_view id, std::string_view body, std::string created_at) {
        if (listed.contains(std::string(id)) || !seen.insert(std::string(id)).second) return;
        auto clip = deserialize_clip(body);
        if (clip && clip->is_pinned) found.push_back({std::move(created_at), std::move(*clip)});
    };

    // Found by the pin member itself (both spellings records have used): the search index holds
    // only the clips' content and source application, never their flags. This walk passes over
    // bodies that are not JSON, where a listing filter would fail on them.
    for (const char* member : {"isPinned", "is_pinned"}) {
        auto pinned = store.list_oldest(kClipsCollection, member, true, std::numeric_limits<std::uint64_t>::max());
        if (!pinned) return std::unexpected(pinned.error().display());
        for (auto& object : *pinned) keep(object.id, object.body, std::move(object.created_at));
    }
    // The store's times have one fixed width, so comparing the texts orders them in time.
    std::stable_sort(found.begin(), found.end(),
                     [](const Found& a, const Found& b) { return a.created_at > b.created_at; });
    for (auto& entry : found) clips.push_back(std::move(entry.clip));
    return {};
}

}  // namespace

Result<std::vector<ClipEntry>> get_clips(DbState& db, const std::optional<std::string>& search,
                                         std::optional<std::uint64_t> limit) {
    const std::uint64_t count = limit.value_or(kDefaultClipsLimit);
    auto guard = db.lock();
    if (!guard) return std::unexpected(guard.error());
    const stashd::SqliteStashStore& store = guard->store();

    std::vector<ClipEntry> clips;
    if (!search) {
        // The newest clip objects by the store's creation time. The listing runs over all
        // collections and keeps the clips: without a collection condition the store walks its
        // creation-time index from the newest row and stops after a page, while a condition on the
        // collection makes it sort every clip of the history first. Besides clips there is only the
        // settings object, so one page nearly always suffices.
        constexpr std::uint64_t kSlack = 8;
        const std::uint64_t page = count > (std::uint64_t{1} << 40) ? count : count + kSlack;
        std::unordered_set<std::string> listed_ids;
        std::uint64_t listed = 0;
        std::uint64_t offset = 0;
        bool every_clip_listed = false;  // the listing ran out of objects before reaching `count`
        while (listed < count) {
            stashd::ListObjectsOptions options;
            options.limit = page;
            if (offset > 0) options.offset = offset;
            options.order_by = "created_at";
            options.descending = true;
            auto objects = store.list_objects(std::nullopt, options);
            if (!objects) return std::unexpected(objects.error().display());
            bool passed_over = false;
            for (auto& object : *objects) {
                if (object.collection != kClipsCollection) continue;
                if (listed == count) {
                    passed_over = true;
                    continue;
                }
                ++listed;
                listed_ids.insert(std::move(object.id));
                // A body that no longer reads is left out of the list without a word.
                if (auto clip = deserialize_clip(object.body)) clips.push_back(std::move(*clip));
            }
            if (objects->size() < page) {
                every_clip_listed = !passed_over;
                break;
            }
            offset += page;
        }

        // The page shows only what this answer holds, so a pinned clip older than the newest ones
        // would vanish from the panel for good although pinning is meant to keep it at hand. Every
        // pinned clip not listed above follows.
        if (!every_clip_listed) {
            auto appended = append_unlisted_pinned(store, listed_ids, clips);
            if (!appended) return std::unexpected(appended.error());
        }
    } else {
        stashd::SearchOptions options;
        options.limit = count;
        options.collections = std::vector<std::string>{kClipsCollection};
        auto hits = store.search(*search, std::move(options));
        if (!hits) return std::unexpected(hits.error().display());
        clips.reserve(hits->size());
        for (const auto& hit : *hits) {
            auto clip = deserialize_clip(hit.body);
            if (!clip) return std::unexpected(clip.error());
            clips.push_back(std::move(*clip));
        }
        std::stable_sort(clips.begin(), clips.end(),
                         [](const ClipEntry& a, const ClipEntry& b) { return a.created_at > b.created_at; });
    }
    log_info("get_clips returning clips", {{"count", clips.size()}});
    return clips;
}

Result<std::string> get_clip_content(DbState& db, std::string_view clip_id) {
    auto guard = db.lock();
    if (!guard) return std::unexpected(guard.error());
    auto clip = find_clip(guard->store(), clip_id);
    if (!clip) return std::unexpected(clip.error());
    return std::move(clip->content);
}

Result<ClipEntry> toggle_pin(DbState& db, std::string_view clip_id) {
    auto guard = db.lock();
    if (!guard) return std::unexpected(guard.error());
    const stashd::SqliteStashStore& store = guard->store();
    // Read and write in one transaction: a save of the same text by another process in between
    // would otherwise have its refresh overwritten, or a delete undone.
    return store.write_transaction([&]() -> Result<ClipEntry> {
        auto clip = find_clip(store, clip_id);
        if (!clip) return std::unexpected(clip.error());
        clip->is_pinned = !clip->is_pinned;
        auto body = serialize_clip(*clip);
        if (!body) return std::unexpected(body.error());
        auto stored = store.put_object(stashd::MemoryObject::create(kClipsCollection, clip->id, std::move(*body)));
        if (!stored) return std::unexpected(stored.error().display());
        log_info("Toggle pin", {{"clip_id", clip->id}, {"is_pinned", clip->is_pinned}});
        return clip;
    });
}

Result<std::string> delete_clip(DbState& db, std::string_view clip_id) {
    auto guard = db.lock();
    if (!guard) return std::unexpected(guard.error());
    const stashd::SqliteStashStore& store = guard->store();
    auto deleted = store.write_transaction([&]() -> Result<std::string> {
        auto object = store.get_object(kClipsCollection, clip_id);
        if (!object) return std::unexpected(object.error().display());
        if (!*object) return std::unexpected(clip_not_found(clip_id));
        auto removed = store.delete_object(kClipsCollection, clip_id);
        if (!removed) return std::unexpected(removed.error().display());
        return std::string("Deleted");
    });
    if (deleted) settle_deletions(store);
    return deleted;
}

Result<std::string> clear_history(DbState& db) {
    auto guard = db.lock();
    if (!guard) return std::unexpected(guard.error());
    const stashd::SqliteStashStore& store = guard->store();

    // Listing and deleting in one transaction: a clip saved by another process meanwhile is either
    // cleared with the rest or saved after the clear, never half of both.
    bool deleted_any = false;
    auto cleared = store.write_transaction([&]() -> Result<std::string> {
        auto objects =
            store.list_objects(std::vector<std::string>{kClipsCollection}, stashd::ListObjectsOptions{});
        if (!objects) return std::unexpected(objects.error().display());
        log_info("clear_history: objects in DB", {{"count", objects->size()}});

        std::vector<stashd::ObjectKey> keys;
        keys.reserve(objects->size());
        for (const auto& object : *objects) {
            auto clip = deserialize_clip(object.body);
            if (clip) {
                log_debug("Found clip",
                          {{"clip_id", clip->id}, {"is_pinned", clip->is_pinned}, {"created_at", clip->created_at}});
                keys.push_back({kClipsCollection, std::move(clip->id)});
            } else {
                log_warn("Failed to deserialize clip",
                         {{"error", clip.error()}, {"body_preview", prefix_chars(object.body, 100)}});
            }
        }
        objects->clear();
        if (keys.empty()) return std::string("History cleared");

        log_info("Clearing clips", {{"count", keys.size()}});
        // One batch in one transaction: deleting clip by clip costs a pass over the search index
        // per clip (half a minute for the default 5,000 on the thread that serves the panel), and
        // a failure half-way would leave a half-cleared history.
        auto deleted = store.delete_objects_batch(keys);
        if (!deleted) return std::unexpected(deleted.error().display());
        auto remaining = store.count_objects();
        if (!remaining) return std::unexpected(remaining.error().display());
        log_info("Cleared clips", {{"deleted", *deleted}, {"remaining", *remaining}});
        deleted_any = *deleted > 0;
        return std::string("History cleared");
    });
    if (cleared && deleted_any) settle_deletions(store);
    return cleared;
}

Result<Settings> get_settings(DbState& db) {
    auto guard = db.lock();
    if (!guard) return std::unexpected(guard.error());
    return load_settings(guard->store());
}

Result<Settings> update_settings(DbState& db, const Settings& new_settings) {
    auto guard = db.lock();
    if (!guard) return std::unexpected(guard.error());
    const stashd::SqliteStashStore& store = guard->store();
    auto body = serialize_settings(new_settings);
    if (!body) return std::unexpected(body.error());
    auto stored = store.put_object(stashd::MemoryObject::create(kSettingsCollection, kSettingsId, std::move(*body)));
    if (!stored) return std::unexpected(stored.error().display());
    auto deleted = enforce_history_limit(store);
    if (!deleted) return std::unexpected(deleted.error());
    if (*deleted > 0) settle_deletions(store);
    return new_settings;
}

}  // namespace vessly::core
