/*
 * Calls the core's clip and settings functions directly on the store that StoreTest provides, and
 * checks saving, the history limit, listing, search, edits, settings, copying and pasting. Results
 * are checked through the returned value or error text, the raw stored body and the log lines.
 * `put_raw` plants bodies the core can't read, or a limit that is not applied at once, without
 * going through the functions that normally write them. Order by time matters in many tests, so
 * `save_many` pauses between clips. Tests that check log lines often call `clear_log` just before
 * the step they are about, because the setup logs as well.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>

#include "support/test_support.hpp"
#include "vessly/core/commands.hpp"

namespace vessly::test {
namespace {

using namespace core;

class SaveClipTest : public StoreTest {};

TEST_F(SaveClipTest, NewTextIsStoredUnderItsHashDerivedId) {
    auto clip = save_clip(db(), "abc", "text", std::string("XTerm"));
    ASSERT_TRUE(clip) << clip.error();
    // The id is `clip_` and the first twelve hex digits of the content's SHA-256: the hash of
    // "abc" starts with ba7816bf8f01.
    EXPECT_EQ(clip->id, "clip_ba7816bf8f01");
    EXPECT_EQ(clip->content_hash, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(clip->byte_size, 3u);
    EXPECT_EQ(clip->source_app, "XTerm");
    EXPECT_FALSE(clip->is_pinned);
    EXPECT_TRUE(clip->created_at.ends_with("+00:00"));
    // The returned clip, serialized, is exactly the stored body, so callers need not read it back.
    EXPECT_EQ(raw_body("clips", clip->id), serialize_clip(*clip).value());
    EXPECT_TRUE(logged(" INFO Saved clip clip_id=clip_ba7816bf8f01 byte_size=3"));
}

TEST_F(SaveClipTest, SizesAndTypesFollowTheArguments) {
    struct Case {
        std::string content;
        std::string type;
        std::uint64_t bytes;
        ClipContentType stored;
        std::optional<std::string> subtype;
    };
    // Sizes are bytes of UTF-8, not characters: "café" has four letters but takes 5 bytes. Type
    // names are case-sensitive, and one that isn't recognised, such as "IMAGE", falls back to
    // Text. The subtype comes from the content whatever the type argument says, so {"a":1} saved
    // as "file" is still "json".
    const std::vector<Case> cases = {
        {"", "text", 0, ClipContentType::Text, std::nullopt},
        {"caf\u00e9", "image", 5, ClipContentType::Image, std::nullopt},
        {"\U0001F600", "IMAGE", 4, ClipContentType::Text, std::nullopt},
        {"{\"a\":1}", "file", 7, ClipContentType::File, "json"},
        {"# Title", "rtf", 7, ClipContentType::Rtf, "markdown"},
        {"const x = 1", "", 11, ClipContentType::Text, "code"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.content);
        auto clip = save_clip(db(), c.content, c.type, std::nullopt);
        ASSERT_TRUE(clip) << clip.error();
        EXPECT_EQ(clip->byte_size, c.bytes);
        EXPECT_EQ(clip->content_type, c.stored);
        EXPECT_EQ(clip->content_subtype, c.subtype);
        EXPECT_FALSE(clip->source_app);
    }
    EXPECT_EQ(save_clip(db(), "", "text", std::nullopt)->id, "clip_e3b0c44298fc");
}

TEST_F(SaveClipTest, SavingAgainOnlyRefreshesCreatedAt) {
    auto first = save_clip(db(), "same text", "text", std::string("A"));
    ASSERT_TRUE(first);
    // Pinned between the two saves, so the check of `is_pinned` below can tell a refreshed clip
    // from one that was written anew.
    ASSERT_TRUE(toggle_pin(db(), first->id));
    // Both the type and the source differ from the first save, and both are ignored: the stored
    // clip keeps Text and "A".
    auto second = save_clip(db(), "same text", "image", std::string("B"));
    ASSERT_TRUE(second) << second.error();
    EXPECT_EQ(second->id, first->id);
    EXPECT_GT(second->created_at, first->created_at);
    EXPECT_EQ(second->source_app, "A");
    EXPECT_EQ(second->content_type, ClipContentType::Text);
    EXPECT_TRUE(second->is_pinned);
    EXPECT_EQ(count_clips(), 1u);
    EXPECT_TRUE(logged(" INFO Dedup clip (updated timestamp) clip_id=" + first->id));
    // The refresh leaves the search-index row alone; the clip is still found by its words.
    auto hits = get_clips(db(), std::string("same"), std::nullopt);
    ASSERT_TRUE(hits);
    ASSERT_EQ(hits->size(), 1u);
    EXPECT_EQ((*hits)[0], *second);
}

TEST_F(SaveClipTest, UnreadableSettingsStopNewClipsButNotRefreshes) {
    auto existing = save_clip(db(), "old", "text", std::nullopt);
    ASSERT_TRUE(existing);
    // Valid JSON, but without the other settings members, so the failure comes from reading the
    // settings and not from parsing.
    put_raw("settings", "user", R"({"id":"user"})");
    auto fresh = save_clip(db(), "new", "text", std::nullopt);
    ASSERT_FALSE(fresh);
    EXPECT_TRUE(fresh.error().starts_with("Failed to deserialize settings: missing field `hotkey`")) << fresh.error();
    // Refreshing a clip that is already stored succeeds without readable settings. The count of 1
    // below also shows that the failed save left no "new" clip behind.
    EXPECT_TRUE(save_clip(db(), "old", "text", std::nullopt));
    EXPECT_EQ(count_clips(), 1u);
}

TEST_F(SaveClipTest, UnreadableStoredClipFailsTheRefreshAndStaysAsItWas) {
    // Works out the id that saving "text" will arrive at, so the planted body sits exactly where
    // the save looks for an existing clip.
    auto id = clip_id_for_hash(sha256_hex("text"));
    put_raw("clips", id, "not json");
    auto clip = save_clip(db(), "text", "text", std::nullopt);
    ASSERT_FALSE(clip);
    EXPECT_TRUE(clip.error().starts_with("Failed to deserialize clip: ")) << clip.error();
    // The save fails rather than replace a body it can't read, so nothing stored is lost.
    EXPECT_EQ(raw_body("clips", id), "not json");
}

// Base of the listing, edit, settings and copy tests as well, which use its helpers to build an
// ordered history.
class HistoryLimitTest : public StoreTest {
protected:
    // Clips saved a few milliseconds apart, so the store's creation times order them.
    std::vector<ClipEntry> save_many(int n, const std::string& prefix = "clip number ") {
        std::vector<ClipEntry> clips;
        for (int i = 0; i < n; ++i) {
            auto clip = save_clip(db(), prefix + std::to_string(i), "text", std::nullopt);
            EXPECT_TRUE(clip);
            clips.push_back(*clip);
            // The pause also follows the last clip, so whatever the test does next gets a later
            // time than all of them.
            std::this_thread::sleep_for(std::chrono::milliseconds(3));
        }
        return clips;
    }
    // Goes through `update_settings`, which applies the limit straight away. Tests that need a
    // limit stored but not yet applied write the settings with `put_raw` instead.
    void set_history_size(std::uint64_t size) {
        auto settings = Settings::defaults();
        settings.history_size = size;
        ASSERT_TRUE(update_settings(db(), settings));
    }
    // Looks at the raw body, so a clip that can't be deserialized still counts as existing.
    bool exists(const std::string& id) { return raw_body("clips", id).has_value(); }
};

TEST_F(HistoryLimitTest, DeletesTheLeastRecentlyUsedUnpinnedClips) {
    auto clips = save_many(6);
    ASSERT_TRUE(toggle_pin(db(), clips[0].id));  // pinned: exempt
    bump_clip_timestamp(db(), clips[1].id);      // used a moment ago, though first saved early
    clear_log();
    // Six clips against a limit of 3 means three must go. The pinned clip counts towards the six
    // although it can't be chosen: leaving it out would give 5 - 3 = 2 deletions. Clip 1 was just
    // used, so the three oldest candidates are 2, 3 and 4.
    set_history_size(3);
    EXPECT_TRUE(logged(" INFO History limit enforced deleted=3 max=3"));
    EXPECT_TRUE(exists(clips[0].id));
    EXPECT_TRUE(exists(clips[1].id));
    EXPECT_FALSE(exists(clips[2].id));
    EXPECT_FALSE(exists(clips[3].id));
    EXPECT_FALSE(exists(clips[4].id));
    EXPECT_TRUE(exists(clips[5].id));
}

TEST_F(HistoryLimitTest, PinnedClipsAreNeverDeleted) {
    auto clips = save_many(3);
    for (const auto& clip : clips) ASSERT_TRUE(toggle_pin(db(), clip.id));
    auto settings = Settings::defaults();
    settings.history_size = 2;
    // Written directly, because `update_settings` would already apply the limit and leave nothing
    // to see in the call below.
    put_raw("settings", "user", serialize_settings(settings).value());
    auto guard = db().lock();
    ASSERT_TRUE(guard);
    // Three clips against a limit of 2 are one too many, but none is unpinned, so nothing is
    // deleted and the history stays above its limit.
    EXPECT_EQ(enforce_history_limit(guard->store()).value(), 0u);
}

TEST_F(HistoryLimitTest, UnreadableBodiesAreCountedButKept) {
    put_raw("clips", "clip_broken", R"({"id":"clip_broken","isPinned":false})");
    // Makes the broken clip older than the readable ones, so by age alone it would be the first to
    // go.
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
    auto clips = save_many(3);
    // With a limit of 0 all three readable clips are deleted, and the broken one remains even
    // though the limit is still exceeded.
    set_history_size(0);
    EXPECT_TRUE(exists("clip_broken"));
    EXPECT_EQ(count_clips(), 1u);
}

TEST_F(HistoryLimitTest, NothingIsLoggedWhenTheHistoryFits) {
    save_many(2);
    clear_log();
    set_history_size(10);
    EXPECT_EQ(count_logged_with_prefix(" INFO History limit enforced"), 0u);
    EXPECT_EQ(count_clips(), 2u);
}

TEST_F(HistoryLimitTest, BackgroundPassLogsWhatItDeleted) {
    save_many(4);
    // Stores a limit of 1 without applying it, so all four clips are still there when the
    // background pass starts and it has three to delete.
    put_raw("settings", "user", serialize_settings([] {
                                    auto s = Settings::defaults();
                                    s.history_size = 1;
                                    return s;
                                }()).value());
    spawn_enforce_history_limit(db());
    // The pass runs on its own after the call returns, so the test has to wait for its log line
    // before it checks any result.
    ASSERT_TRUE(wait_for_log_prefix(" INFO Background enforce: deleted clips"));
    EXPECT_TRUE(logged(" INFO Background enforce: deleted clips deleted=3"));
    EXPECT_EQ(count_clips(), 1u);  // waits for the background pass to let go of the lock
}

TEST_F(HistoryLimitTest, BackgroundPassWarnsAboutUnreadableSettings) {
    put_raw("settings", "user", "{");
    spawn_enforce_history_limit(db());
    ASSERT_TRUE(wait_for_log_prefix(" WARN Background enforce failed"));
    // The lock can still be taken after the failed pass, so the error path does not keep it.
    EXPECT_TRUE(db().lock());
}

class ListingTest : public HistoryLimitTest {};

TEST_F(ListingTest, PlainListingIsByLastUseAndSkipsUnreadableBodies) {
    auto clips = save_many(5);
    put_raw("clips", "clip_garbage", "garbage");
    bump_clip_timestamp(db(), clips[0].id);
    clear_log();
    auto listed = get_clips(db(), std::nullopt, std::nullopt);
    ASSERT_TRUE(listed) << listed.error();
    ASSERT_EQ(listed->size(), 5u);
    EXPECT_EQ((*listed)[0].id, clips[0].id);
    // After the bump the order is 0, 4, 3, 2, 1: place 1 holds clip 4 and place 4 holds clip 1.
    for (std::size_t i = 1; i < 5; ++i) EXPECT_EQ((*listed)[i].id, clips[5 - i].id);
    EXPECT_TRUE(logged(" INFO get_clips returning clips count=5"));

    // The unreadable body takes no place in the limit.
    auto two = get_clips(db(), std::nullopt, 2);
    ASSERT_TRUE(two);
    ASSERT_EQ(two->size(), 2u);
    EXPECT_EQ((*two)[0].id, clips[0].id);
    // The garbage body was stored after clip 4, so if it counted towards the limit it would have
    // taken this place.
    EXPECT_EQ((*two)[1].id, clips[4].id);
    // With nothing pinned, a limit of 0 gives an empty list. Pinned clips would still be returned.
    EXPECT_TRUE(get_clips(db(), std::nullopt, 0)->empty());
}

TEST_F(ListingTest, PlainListingCountsOnlyClipObjects) {
    auto clips = save_many(4);
    set_history_size(100);  // the settings object is now the newest object of the store
    // Twenty objects of another kind, all newer than the clips. Taking the three newest objects
    // first and picking out the clips afterwards would find none.
    for (int i = 0; i < 20; ++i) put_raw("notes", "note" + std::to_string(i), "{}");
    auto listed = get_clips(db(), std::nullopt, 3);
    ASSERT_TRUE(listed) << listed.error();
    ASSERT_EQ(listed->size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ((*listed)[i].id, clips[3 - i].id);
    EXPECT_EQ(get_clips(db(), std::nullopt, 1000)->size(), 4u);
    // The largest possible limit has to work too: arithmetic on it that wrapped round would show
    // here as a shorter list.
    EXPECT_EQ(get_clips(db(), std::nullopt, std::numeric_limits<std::uint64_t>::max())->size(), 4u);
}

TEST_F(ListingTest, PinnedClipsLeadTheFirstPageOnce) {
    put_raw("clips", "clip_bad", R"({"id":"clip_bad","isPinned":true})");  // pinned but unreadable
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
    auto clips = save_many(205);
    // Clip 204 is also the newest, so it qualifies both as pinned and as recent. Clips 0 and 2 are
    // too old to reach the page on their own.
    for (int i : {0, 2, 204}) ASSERT_TRUE(toggle_pin(db(), clips[i].id));
    clear_log();

    auto listed = get_clips(db(), std::nullopt, std::nullopt);
    ASSERT_TRUE(listed) << listed.error();
    // The default page holds 200 unpinned clips, and the three readable pinned ones come on top:
    // 203. Of the 202 unpinned clips the two oldest, 1 and 3, fall off, and the unreadable pinned
    // body adds nothing.
    ASSERT_EQ(listed->size(), 203u);
    // Pinned by last use: each toggle_pin kept the clip's time, so first saved last comes first.
    EXPECT_EQ((*listed)[0].id, clips[204].id);
    EXPECT_EQ((*listed)[1].id, clips[2].id);
    EXPECT_EQ((*listed)[2].id, clips[0].id);
    EXPECT_TRUE((*listed)[2].is_pinned);
    // Runs from clip 203 at place 3 down to clip 4 at place 202.
    for (std::size_t i = 0; i < 200; ++i) EXPECT_EQ((*listed)[3 + i].id, clips[203 - i].id) << i;
    EXPECT_EQ(std::ranges::count(*listed, clips[204].id, &ClipEntry::id), 1);
    EXPECT_TRUE(logged(" INFO get_clips returning clips count=203"));

    // A limit of 0 restricts only the unpinned part, so the three pinned clips are still returned.
    auto pinned_only = get_clips(db(), std::nullopt, 0);
    ASSERT_TRUE(pinned_only) << pinned_only.error();
    ASSERT_EQ(pinned_only->size(), 3u);
    EXPECT_EQ((*pinned_only)[0].id, clips[204].id);
    EXPECT_EQ((*pinned_only)[1].id, clips[2].id);
    EXPECT_EQ((*pinned_only)[2].id, clips[0].id);

    // A search answers up to the limit, the pinned matches first.
    auto hits = get_clips(db(), std::string("number"), std::nullopt);
    ASSERT_TRUE(hits) << hits.error();
    // All 205 clips contain the word. Unlike in the plain listing, pinned matches are counted
    // within the 200.
    EXPECT_EQ(hits->size(), 200u);
    EXPECT_EQ((*hits)[0].id, clips[204].id);
}

TEST_F(ListingTest, PinnedClipIsFoundAmongManyClipsThatSayTrue) {
    auto pinned = save_many(1, "pinned long ago ");
    ASSERT_TRUE(toggle_pin(db(), pinned[0].id));
    // More short clips full of the word than the store answers for one search, each of them a
    // better match than the pinned clip.
    for (int i = 0; i < 1100; ++i) {
        auto clip = save_clip(db(), "true true " + std::to_string(i), "text", std::nullopt);
        ASSERT_TRUE(clip) << clip.error();
    }
    // The clips in the loop are saved without pauses, so this one makes sure that `newest` is
    // later than the last of them.
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
    auto newest = save_many(1, "newest ");

    auto listed = get_clips(db(), std::nullopt, 1);
    ASSERT_TRUE(listed) << listed.error();
    // One pinned clip on top of a limit of one unpinned clip makes two.
    ASSERT_EQ(listed->size(), 2u);
    EXPECT_EQ((*listed)[0].id, pinned[0].id);
    EXPECT_EQ((*listed)[1].id, newest[0].id);
}

TEST_F(ListingTest, SearchAnswersHitsNewestFirstByCreatedAt) {
    auto clips = save_many(3, "needle haystack ");
    save_many(2, "other words ");
    // Moves the oldest match to the front, so the expected order 0, 2, 1 differs from the order of
    // saving.
    bump_clip_timestamp(db(), clips[0].id);
    auto hits = get_clips(db(), std::string("needle"), std::nullopt);
    ASSERT_TRUE(hits) << hits.error();
    ASSERT_EQ(hits->size(), 3u);
    EXPECT_EQ((*hits)[0].id, clips[0].id);
    EXPECT_EQ((*hits)[1].id, clips[2].id);
    EXPECT_EQ((*hits)[2].id, clips[1].id);
    // "needle" begins with this letter, yet a query of one letter finds nothing.
    EXPECT_TRUE(get_clips(db(), std::string("n"), std::nullopt)->empty());
    EXPECT_TRUE(get_clips(db(), std::string(""), std::nullopt)->empty());
}

TEST_F(ListingTest, SearchSkipsAnUnreadableHitAsTheListingDoes) {
    // Valid JSON whose content holds the search word, but not a readable clip. The search has to
    // leave it out without failing as a whole.
    put_raw("clips", "clip_bad", R"({"content":"needle in a bad body","isPinned":false,"createdAt":"x"})");
    auto hits = get_clips(db(), std::string("needle"), std::nullopt);
    ASSERT_TRUE(hits) << hits.error();
    EXPECT_TRUE(hits->empty());
    EXPECT_TRUE(get_clips(db(), std::nullopt, std::nullopt)->empty());
}

TEST_F(ListingTest, SearchWordsAreNeverQuerySyntax) {
    save_many(1, "cats and dogs ");
    // Each query holds something a full-text query language could take as an operator or an
    // unfinished expression. Read as plain words they all match, because "cats", "and" and "dogs"
    // are all in the clip, in any letter case.
    for (const std::string query : {"cats AND dogs", "dogs AND", "\"cats", "(cats)", "cats*:"}) {
        SCOPED_TRACE(query);
        auto hits = get_clips(db(), query, std::nullopt);
        ASSERT_TRUE(hits) << hits.error();
        EXPECT_EQ(hits->size(), 1u);
    }
}

// The store is opened as the program opens it: a clip is found by its content and its source
// application, never by the record's member names or other values.
TEST_F(ListingTest, SearchFindsContentAndSourceAppOnly) {
    ASSERT_TRUE(save_clip(db(), "quarterly figures", "text", std::string("LibreOffice Calc")));
    auto pinned = save_clip(db(), "https://example.org/a", "link", std::string("Firefox"));
    ASSERT_TRUE(pinned);
    // Pins one of the two clips, so that the stored records hold both values of the flag while
    // "true" and "false" must still find nothing.
    ASSERT_TRUE(toggle_pin(db(), pinned->id));
    // "calc" finds "Calc" and "example org" finds the address, so letter case is ignored and
    // punctuation separates words. The queries expected to find nothing include the types the two
    // clips were saved with.
    const std::vector<std::pair<std::string, std::size_t>> cases = {
        {"quarterly", 1}, {"calc", 1},   {"firefox", 1}, {"example org", 1}, {"text", 0},    {"link", 0},
        {"true", 0},      {"false", 0},  {"2026", 0},    {"created", 0},     {"content", 0}, {"clip", 0},
        {"pinned", 0},    {"source", 0}, {"bytesize", 0},
    };
    for (const auto& [query, count] : cases) {
        SCOPED_TRACE(query);
        auto hits = get_clips(db(), query, std::nullopt);
        ASSERT_TRUE(hits) << hits.error();
        EXPECT_EQ(hits->size(), count);
    }
}

class EditsTest : public HistoryLimitTest {};

TEST_F(EditsTest, MissingClipsAnswerClipNotFound) {
    const std::string id = "clip_000000000000";
    FakeClipboard clipboard;
    EXPECT_EQ(get_clip_content(db(), id).error(), "Clip not found: " + id);
    EXPECT_EQ(toggle_pin(db(), id).error(), "Clip not found: " + id);
    EXPECT_EQ(delete_clip(db(), id).error(), "Clip not found: " + id);
    EXPECT_EQ(copy_clip(db(), clipboard, id).error(), "Clip not found: " + id);
    // The clip is looked up before the clipboard is touched, so a wrong id does not overwrite what
    // the user had copied.
    EXPECT_FALSE(clipboard.contents);
}

TEST_F(EditsTest, ToggleTwiceRestoresPinAndKeepsCreatedAt) {
    auto clip = *save_clip(db(), "pin me", "text", std::nullopt);
    clear_log();
    auto pinned = toggle_pin(db(), clip.id);
    ASSERT_TRUE(pinned);
    EXPECT_TRUE(pinned->is_pinned);
    EXPECT_TRUE(logged(" INFO Toggle pin clip_id=" + clip.id + " is_pinned=true"));
    auto unpinned = toggle_pin(db(), clip.id);
    EXPECT_FALSE(unpinned->is_pinned);
    // Pinning does not count as a use: the time stays the same, so the clip keeps its place in the
    // order once it is unpinned.
    EXPECT_EQ(unpinned->created_at, clip.created_at);
    EXPECT_EQ(get_clip_content(db(), clip.id).value(), "pin me");
}

TEST_F(EditsTest, DeleteWorksOnUnreadableBodiesAndOnlyOnce) {
    put_raw("clips", "clip_bad", "{");
    // Deleting doesn't need to read the body, so a clip that the other functions can't deserialize
    // can still be removed.
    EXPECT_EQ(delete_clip(db(), "clip_bad").value(), "Deleted");
    EXPECT_EQ(delete_clip(db(), "clip_bad").error(), "Clip not found: clip_bad");
    EXPECT_EQ(toggle_pin(db(), "clip_bad").error(), "Clip not found: clip_bad");
}

TEST_F(EditsTest, ClearHistoryDeletesReadableClipsPinnedIncluded) {
    auto clips = save_many(3);
    ASSERT_TRUE(toggle_pin(db(), clips[0].id));
    // 151 characters, longer than the preview in the log, so the check below can see the cut after
    // 100.
    std::string long_body = "{" + std::string(150, 'x');
    put_raw("clips", "clip_bad", long_body);
    // Also stores a settings object, which matters for the count of what remains.
    set_history_size(100);
    clear_log();
    EXPECT_EQ(clear_history(db()).value(), "History cleared");
    EXPECT_TRUE(logged(" INFO clear_history: objects in DB count=4"));
    EXPECT_TRUE(logged(" INFO Clearing clips count=3"));
    // The first count covers the four clips, readable or not. What remains is the unreadable clip
    // and the settings object, hence 2, while `count_clips` below gives 1.
    EXPECT_TRUE(logged(" INFO Cleared clips deleted=3 remaining=2"));
    bool warned = false;
    for (const auto& line : log_lines()) {
        // The parser's own message stands in the middle of the line, so only the start and the end
        // are compared.
        if (line.starts_with(" WARN Failed to deserialize clip error=Failed to deserialize clip: ")) {
            warned = true;
            EXPECT_TRUE(line.ends_with(" body_preview=" + long_body.substr(0, 100))) << line;
        }
    }
    EXPECT_TRUE(warned);
    EXPECT_EQ(count_clips(), 1u);
}

TEST_F(EditsTest, ClearingAnEmptyHistoryLogsOnlyTheCount) {
    EXPECT_EQ(clear_history(db()).value(), "History cleared");
    EXPECT_EQ(log_lines(), std::vector<std::string>{" INFO clear_history: objects in DB count=0"});
}

class SettingsTest : public HistoryLimitTest {};

TEST_F(SettingsTest, FreshDatabaseAnswersDefaultsWithoutWritingThem) {
    // Read twice, so a first call that stored something would be noticed by the second or by the
    // raw check below.
    for (int i = 0; i < 2; ++i) EXPECT_EQ(get_settings(db()).value(), Settings::defaults());
    EXPECT_FALSE(raw_body("settings", "user"));
}

TEST_F(SettingsTest, UpdateStoresUnderUserAndAppliesTheLimit) {
    save_many(15);
    auto settings = Settings::defaults();
    // The settings' own id does not decide where they are stored: `get_settings` finds them again
    // although the id is "someone".
    settings.id = "someone";
    settings.history_size = 10;
    settings.api_token = "t";
    clear_log();
    auto answer = update_settings(db(), settings);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, settings);
    EXPECT_EQ(get_settings(db()).value(), settings);
    EXPECT_EQ(get_clips(db(), std::nullopt, std::nullopt)->size(), 10u);
    // Fifteen clips against a limit of 10 leaves five to delete, and that has happened by the time
    // `update_settings` returns.
    EXPECT_TRUE(logged(" INFO History limit enforced deleted=5 max=10"));
}

TEST_F(SettingsTest, UnreadableStoredSettingsFailUntilReplaced) {
    put_raw("settings", "user", R"({"id":"user","hotkey":"x"})");
    auto read = get_settings(db());
    ASSERT_FALSE(read);
    EXPECT_TRUE(read.error().starts_with("Failed to deserialize settings: ")) << read.error();
    EXPECT_EQ(raw_body("settings", "user"), R"({"id":"user","hotkey":"x"})");
    // Replacing the settings works even though the old ones can't be read, which makes this the
    // way out of the failing state.
    ASSERT_TRUE(update_settings(db(), Settings::defaults()));
    EXPECT_EQ(get_settings(db()).value(), Settings::defaults());
}

class CopyPasteTest : public HistoryLimitTest {
protected:
    // Declared before the fakes that point to it, so it is built first and destroyed last. Sharing
    // one journal puts the steps of the clipboard, the panel and the keys in a single order.
    Journal journal;
    FakeClipboard clipboard{&journal};
    FakeKeys keys{&journal};
    FakePanel panel{&journal};
};

TEST_F(CopyPasteTest, CopyPutsTheTextOnTheClipboardAndRefreshesTheClip) {
    auto clip = *save_clip(db(), "copy me", "text", std::nullopt);
    ASSERT_TRUE(toggle_pin(db(), clip.id));
    clear_log();
    EXPECT_EQ(copy_clip(db(), clipboard, clip.id).value(), "Copied");
    EXPECT_EQ(clipboard.contents, "copy me");
    // `copy_clip` answers only "Copied", so the effect on the clip has to be read from the store.
    auto after = deserialize_clip(*raw_body("clips", clip.id)).value();
    EXPECT_TRUE(after.is_pinned);
    EXPECT_GT(after.created_at, clip.created_at);
    EXPECT_TRUE(logged(" INFO Copying clip to clipboard clip_id=" + clip.id));
}

TEST_F(CopyPasteTest, ClipboardFailureIsAnsweredAndLeavesTheClipAlone) {
    auto clip = *save_clip(db(), "copy me", "text", std::nullopt);
    clipboard.fail_with = "clipboard unavailable";
    EXPECT_EQ(copy_clip(db(), clipboard, clip.id).error(), "clipboard unavailable");
    EXPECT_EQ(paste_clip(db(), clipboard, keys, &panel, clip.id).error(), "clipboard unavailable");
    // Neither failed attempt moved the time: a clip counts as used only after the clipboard has
    // accepted it.
    EXPECT_EQ(deserialize_clip(*raw_body("clips", clip.id))->created_at, clip.created_at);
}

TEST_F(CopyPasteTest, PasteHandsBackTheFocusThenTypesTheKeystroke) {
    auto clip = *save_clip(db(), "paste me", "text", std::nullopt);
    auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(paste_clip(db(), clipboard, keys, &panel, clip.id).value(), "Pasted");
    // Without a delay argument the paste takes at least 50 ms. The steady clock keeps a change of
    // the system time from upsetting the measurement.
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(50));
    // The text is on the clipboard and the focus is given back before any key is sent. The
    // modifier is pressed before the v and released after it.
    EXPECT_EQ(journal.steps, (std::vector<std::string>{"clipboard:paste me", "yield-focus", "create", "press",
                                                       "click-v", "release"}));
    EXPECT_GT(deserialize_clip(*raw_body("clips", clip.id))->created_at, clip.created_at);
}

TEST_F(CopyPasteTest, KeyFailuresAnswerTheirTextAndReleaseTheModifier) {
    auto clip = *save_clip(db(), "paste me", "text", std::nullopt);
    keys.fail_create = "not allowed to post events";
    // A null panel is accepted and simply leaves out the focus step, and a delay of zero keeps the
    // test fast.
    EXPECT_EQ(paste_clip(db(), clipboard, keys, nullptr, clip.id, std::chrono::milliseconds(0)).error(),
              "not allowed to post events");
    // The clipboard is filled before the keys are created, so after this failure the user can
    // still paste by hand.
    EXPECT_EQ(clipboard.contents, "paste me");

    keys.fail_create.reset();
    keys.fail_step = "click-v";
    journal.steps.clear();
    EXPECT_EQ(paste_clip(db(), clipboard, keys, nullptr, clip.id, std::chrono::milliseconds(0)).error(),
              "cannot post click-v");
    // The click fails after the press, so the normal release is never reached. The modifier is let
    // go when the key object is destroyed, otherwise it would stay held down.
    EXPECT_EQ(journal.steps, (std::vector<std::string>{"clipboard:paste me", "create", "press", "release-on-drop"}));
    // A paste whose keystroke failed does not count as a use either, although the text did reach
    // the clipboard.
    EXPECT_EQ(deserialize_clip(*raw_body("clips", clip.id))->created_at, clip.created_at);
}

TEST_F(CopyPasteTest, BumpOfAMissingOrUnreadableClipOnlyLogs) {
    bump_clip_timestamp(db(), "clip_missing");
    EXPECT_TRUE(log_lines().empty());
    // Valid JSON but not an object, so it exists and can't be read as a clip. That gives one
    // warning, while the missing clip above is passed over silently.
    put_raw("clips", "clip_bad", "[]");
    bump_clip_timestamp(db(), "clip_bad");
    EXPECT_EQ(count_logged_with_prefix(" WARN bump_clip_timestamp deserialize failed error=Failed to deserialize clip: "),
              1u);
}

}  // namespace
}  // namespace vessly::test
