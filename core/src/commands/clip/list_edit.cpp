#include "commands/clip/common.hpp"
#include "vessly/core/commands.hpp"
#include "vessly/core/log.hpp"

namespace vessly::core {

using namespace detail;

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
    if (deleted) db.note_deletions();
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
    if (cleared && deleted_any) db.note_deletions();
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
    if (*deleted > 0) db.note_deletions();
    return new_settings;
}

}  // namespace vessly::core
