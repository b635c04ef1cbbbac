// Deleted means gone, and the history limit holds on every save.

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "support/test_support.hpp"
#include "vessly/core/commands.hpp"
#include "vessly/core/db_state.hpp"

namespace vessly::test {
namespace {

using namespace core;

std::string read_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::unique_ptr<DbState> open_db(const std::filesystem::path& path) {
    auto store = vessly::core::open_store(path);
    if (!store) throw std::runtime_error(store.error().display());
    return std::make_unique<DbState>(std::move(*store));
}

// A marker in one word, as the full-text index keeps it, and as part of a longer text.
constexpr const char* kMarker = "zqxjvkmarkerplumbus";

bool in_files(const std::filesystem::path& path, std::initializer_list<const char*> suffixes) {
    for (const auto* suffix : suffixes) {
        if (read_bytes(path.string() + suffix).find(kMarker) != std::string::npos) return true;
    }
    return false;
}

// A deletion answers before the index is merged (the deleted word is still in a file then); the
// store's settle, or its close when nothing settled it before, takes the text out of every file.
TEST(DeletionTest, DeletedTextIsInNoDatabaseFileOnceTheStoreSettledAndClosed) {
    const std::vector<std::pair<std::string, std::function<void(DbState&, const std::string&)>>> ways = {
        {"delete_clip", [](DbState& db, const std::string& id) { ASSERT_TRUE(delete_clip(db, id)); }},
        {"clear_history", [](DbState& db, const std::string&) { ASSERT_TRUE(clear_history(db)); }},
    };
    for (const auto& [name, remove] : ways) for (const bool settle_while_open : {true, false}) {
        SCOPED_TRACE(name + (settle_while_open ? ", settled while open" : ", settled by the close"));
        TempDir dir;
        const auto path = dir.path() / "vessly.db";
        {
            auto db = open_db(path);
            for (int i = 0; i < 50; ++i) {
                ASSERT_TRUE(save_clip(*db, "ordinary clip number " + std::to_string(i), "text", std::nullopt));
            }
            auto secret = save_clip(*db, std::string("password ") + kMarker + " for the bank", "text", std::nullopt);
            ASSERT_TRUE(secret) << secret.error();
            ASSERT_TRUE(save_clip(*db, "a later clip", "text", std::nullopt));
            remove(*db, secret->id);
            EXPECT_TRUE(db->needs_settling());
            EXPECT_TRUE(in_files(path, {"", "-wal"})) << "the deletion merged the index itself";
            if (settle_while_open) {
                EXPECT_TRUE(db->settle());
                EXPECT_FALSE(db->needs_settling());
                // While the store is still open, the log holds nothing of it either.
                EXPECT_FALSE(in_files(path, {"", "-wal"}));
                EXPECT_FALSE(db->settle()) << "a second settle with nothing deleted since";
            }
        }
        for (const auto* suffix : {"", "-wal", "-shm"}) {
            EXPECT_EQ(read_bytes(path.string() + suffix).find(kMarker), std::string::npos) << suffix;
        }
        // The last close checkpoints and removes the log.
        EXPECT_FALSE(std::filesystem::exists(path.string() + "-wal"));
    }
}

TEST(HistoryLimitOnSaveTest, EverySaveKeepsTheHistoryWithinItsSize) {
    TempDir dir;
    auto db = open_db(dir.path() / "vessly.db");
    auto settings = Settings::defaults();
    settings.history_size = 3;
    ASSERT_TRUE(update_settings(*db, settings));

    auto pinned = save_clip(*db, "first, pinned", "text", std::nullopt);
    ASSERT_TRUE(pinned);
    ASSERT_TRUE(toggle_pin(*db, pinned->id));
    std::vector<std::string> ids;
    for (int i = 0; i < 6; ++i) {
        auto saved = save_clip(*db, "clip " + std::to_string(i), "text", std::nullopt);
        ASSERT_TRUE(saved) << saved.error();
        ids.push_back(saved->id);
        // A repeated save of a stored text adds nothing and deletes nothing.
        ASSERT_TRUE(save_clip(*db, "first, pinned", "text", std::nullopt));
    }
    auto clips = get_clips(*db, std::nullopt, 100);
    ASSERT_TRUE(clips);
    std::vector<std::string> kept;
    for (const auto& clip : *clips) kept.push_back(clip.id);
    // The pinned clip stays and leads the list; the two most recently used unpinned clips fill the rest.
    EXPECT_EQ(kept, (std::vector<std::string>{pinned->id, ids[5], ids[4]}));
}

// A save that trims answers without a checkpoint; the idle settle then empties the write-ahead log,
// so the trimmed clip's text is in it no longer (its words leave the index with the next merge).
TEST(HistoryLimitOnSaveTest, TheTrimmedTextLeavesTheLogWhenTheStoreSettles) {
    TempDir dir;
    const auto path = dir.path() / "vessly.db";
    auto db = open_db(path);
    auto settings = Settings::defaults();
    settings.history_size = 1;
    ASSERT_TRUE(update_settings(*db, settings));
    ASSERT_TRUE(save_clip(*db, std::string("oldest ") + kMarker, "text", std::nullopt));
    ASSERT_FALSE(db->needs_settling());
    ASSERT_TRUE(save_clip(*db, "newest", "text", std::nullopt));
    EXPECT_TRUE(db->needs_settling());
    EXPECT_TRUE(in_files(path, {"-wal"}));  // no checkpoint in the save's answer
    EXPECT_TRUE(db->settle());
    EXPECT_EQ(std::filesystem::file_size(path.string() + "-wal"), 0u);
}

}  // namespace
}  // namespace vessly::test
