#include <thread>

#include "commands/clip/common.hpp"
#include "vessly/core/commands.hpp"
#include "vessly/core/log.hpp"

namespace vessly::core {
namespace detail {

Result<Settings> load_settings(const stashd::SqliteStashStore& store) {
    auto object = store.get_object(kSettingsCollection, kSettingsId);
    if (!object) return std::unexpected(object.error().display());
    if (!*object) return Settings::defaults();
    return deserialize_settings((*object)->body);
}

Result<ClipEntry> find_clip(const stashd::SqliteStashStore& store, std::string_view clip_id) {
    auto object = store.get_object(kClipsCollection, clip_id);
    if (!object) return std::unexpected(object.error().display());
    if (!*object) return std::unexpected(clip_not_found(clip_id));
    return deserialize_clip((*object)->body);
}

}  // namespace detail

using namespace detail;

namespace {

// Rewrites a stored clip without touching its search-index row: only createdAt changed, and the
// index holds the same words.
Result<void> store_refreshed(const stashd::SqliteStashStore& store, const ClipEntry& clip) {
    auto body = serialize_clip(clip);
    if (!body) return std::unexpected(body.error());
    stashd::PutObjectOptions options;
    options.update_search_index = false;
    auto stored = store.put_object_with_options(stashd::MemoryObject::create(kClipsCollection, clip.id, *body), options);
    if (!stored) return std::unexpected(stored.error().display());
    return {};
}

// Deletes the least recently used unpinned clips beyond max (the order of the listing, so the
// clips that go are the ones at the bottom of the list). The count comes from the collection index
// and the victims from the last-use index: no body is read but the victims'.
Result<std::uint64_t> trim_to(const stashd::SqliteStashStore& store, std::uint64_t max) {
    auto count = store.count_objects_in(kClipsCollection);
    if (!count) return std::unexpected(count.error().display());
    if (*count <= max) return 0;

    auto victims = store.list_ordered(clips_by_last_use(false, false, *count - max));
    if (!victims) return std::unexpected(victims.error().display());
    std::vector<stashd::ObjectKey> keys;
    keys.reserve(victims->size());
    for (const auto& object : *victims) {
        // Bodies that do not read are left alone: deleting what cannot be understood loses data.
        if (auto clip = deserialize_clip(object.body)) keys.push_back({kClipsCollection, clip->id});
    }
    if (keys.empty()) return 0;

    auto deleted = store.delete_objects_batch(keys);
    if (!deleted) return std::unexpected(deleted.error().display());
    log_info("History limit enforced", {{"deleted", *deleted}, {"max", max}});
    return *deleted;
}

Result<std::uint64_t> trim_history(const stashd::SqliteStashStore& store) {
    auto settings = load_settings(store);
    if (!settings) return std::unexpected(settings.error());
    return trim_to(store, settings->history_size);
}

}  // namespace

Result<ClipEntry> save_clip(DbState& db, std::string_view content, std::string_view content_type,
                            std::optional<std::string> source_app) {
    // Hashing is the costly part for long texts; it needs no lock.
    std::string hash = sha256_hex(content);
    std::string id = clip_id_for_hash(hash);

    auto guard = db.lock();
    if (!guard) return std::unexpected(guard.error());
    const stashd::SqliteStashStore& store = guard->store();

    // The lookup that decides between refreshing and adding runs in the write transaction of the
    // write itself: another process's delete or pin between the two would otherwise be undone.
    bool trimmed_any = false;
    auto saved = store.write_transaction([&]() -> Result<ClipEntry> {
        auto existing = store.get_object(kClipsCollection, id);
        if (!existing) return std::unexpected(existing.error().display());

        if (*existing) {
            auto clip = deserialize_clip((*existing)->body);
            if (!clip) return std::unexpected(clip.error());
            clip->created_at = now_rfc3339();
            if (auto stored = store_refreshed(store, *clip); !stored) return std::unexpected(stored.error());
            log_info("Dedup clip (updated timestamp)", {{"clip_id", id}});
            return clip;
        }

        // The settings play no part in a new clip, but a store whose settings no longer read is not
        // written to until they are repaired.
        auto settings = load_settings(store);
        if (!settings) return std::unexpected(settings.error());

        ClipEntry clip;
        clip.id = id;
        clip.content = std::string(content);
        clip.content_type = content_type_from_argument(content_type);
        clip.content_hash = std::move(hash);
        clip.source_app = std::move(source_app);
        clip.is_pinned = false;
        clip.byte_size = content.size();
        clip.created_at = now_rfc3339();
        clip.content_subtype = detect_content_subtype(content);

        auto body = serialize_clip(clip);
        if (!body) return std::unexpected(body.error());
        auto stored = store.put_object(stashd::MemoryObject::create(kClipsCollection, id, std::move(*body)));
        if (!stored) return std::unexpected(stored.error().display());
        log_info("Saved clip", {{"clip_id", id}, {"byte_size", clip.byte_size}});

        // The history limit holds while the program runs, not only from one start to the next. A
        // failure here keeps the save: the trim's own writes are undone, the clip stays.
        auto trimmed = trim_to(store, settings->history_size);
        if (!trimmed) {
            log_warn("History limit on save failed", {{"error", trimmed.error()}});
        } else {
            trimmed_any = *trimmed > 0;
        }
        return clip;
    });
    // The trimmed clips' text leaves the write-ahead log when the store is next idle: a checkpoint
    // per save syncs the disk twice, which made each copy into a full history ten times slower.
    if (saved && trimmed_any) db.note_trim();
    return saved;
}

void bump_clip_timestamp(DbState& db, std::string_view clip_id) noexcept {
    try {
        auto guard = db.lock();
        if (!guard) {
            log_warn("bump_clip_timestamp lock failed", {{"error", guard.error()}});
            return;
        }
        const stashd::SqliteStashStore& store = guard->store();
        // Each failure is logged where it happens; the error only ends the transaction.
        auto bumped = store.write_transaction([&]() -> Result<void> {
            auto object = store.get_object(kClipsCollection, clip_id);
            if (!object) {
                log_warn("bump_clip_timestamp get_object failed", {{"error", object.error().display()}});
                return std::unexpected(std::string());
            }
            if (!*object) return {};
            auto clip = deserialize_clip((*object)->body);
            if (!clip) {
                log_warn("bump_clip_timestamp deserialize failed", {{"error", clip.error()}});
                return std::unexpected(std::string());
            }
            clip->created_at = now_rfc3339();
            auto body = serialize_clip(*clip);
            if (!body) {
                log_warn("bump_clip_timestamp serialize failed", {{"error", body.error()}});
                return std::unexpected(std::string());
            }
            stashd::PutObjectOptions options;
            options.update_search_index = false;
            auto stored = store.put_object_with_options(
                stashd::MemoryObject::create(kClipsCollection, std::string(clip_id), std::move(*body)), options);
            if (!stored) {
                log_warn("bump_clip_timestamp put failed", {{"error", stored.error().display()}});
                return std::unexpected(std::string());
            }
            return {};
        });
        // A failure to begin or commit the transaction is the write's failure.
        if (!bumped && !bumped.error().empty()) log_warn("bump_clip_timestamp put failed", {{"error", bumped.error()}});
    } catch (const std::exception& e) {
        log_warn("bump_clip_timestamp failed", {{"error", e.what()}});
    } catch (...) {
        log_warn("bump_clip_timestamp failed", {{"error", "unknown failure"}});
    }
}

Result<std::uint64_t> enforce_history_limit(const stashd::SqliteStashStore& store) {
    // The count and the choice of the oldest clips hold for the deletion that follows them.
    return store.write_transaction([&]() { return trim_history(store); });
}

void detail::run_history_limit_pass(DbState& db) noexcept {
    try {
        auto guard = db.lock();
        if (!guard) {
            log_warn("enforce_history_limit lock failed", {{"error", guard.error()}});
            return;
        }
        auto deleted = enforce_history_limit(guard->store());
        if (!deleted) {
            log_warn("Background enforce failed", {{"error", deleted.error()}});
        } else if (*deleted > 0) {
            log_info("Background enforce: deleted clips", {{"deleted", *deleted}});
            db.note_deletions();
        }
    } catch (const std::exception& e) {
        log_warn("Background enforce failed", {{"error", e.what()}});
    } catch (...) {
        log_warn("Background enforce failed", {{"error", "unknown failure"}});
    }
}

void spawn_enforce_history_limit(DbState& db) noexcept {
    try {
        std::thread([&db]() noexcept { run_history_limit_pass(db); }).detach();
    } catch (const std::exception& e) {
        fatal("failed to spawn thread", e.what());
    }
}

}  // namespace vessly::core
