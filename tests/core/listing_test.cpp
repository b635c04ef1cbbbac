// The listing by last use, keyset paging, search over the whole history, counts and previews, on a
// real database file.

#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <set>

#include "support/test_support.hpp"
#include "vessly/core/commands.hpp"
#include "vessly/core/dispatch.hpp"
#include "vessly/core/expiry.hpp"

namespace vessly::test {
namespace {

using namespace core;

// A time of this program's own form, `seconds` after a fixed start, so that tests order clips
// without sleeping.
std::string at(int seconds) { return format_rfc3339(std::int64_t{1'700'000'000 + seconds} * 1'000'000'000); }

// Fixture that writes clip bodies straight into the store, so a test chooses each last use itself
// instead of getting the present time that a real save would stamp. The helpers build on one
// another: plant_many calls plant, ids turns pages into comparable lists, and end_of yields the
// position from which the next page continues.
class ListingByLastUseTest : public StoreTest {
protected:
    // Stores a clip with the given text and last use, as a save at that time would have.
    ClipEntry plant(const std::string& content, int seconds, bool pinned = false) {
        // The id is derived from the hash of the text, so equal text means an equal id, and
        // planting the same content twice would write to the same key. Tests that need distinct
        // clips must therefore use distinct texts.
        ClipEntry clip;
        clip.content_hash = sha256_hex(content);
        clip.id = clip_id_for_hash(clip.content_hash);
        clip.content = content;
        clip.byte_size = content.size();
        clip.is_pinned = pinned;
        // createdAt is the member the listing orders by; a later use of the clip overwrites it, so
        // it holds the last use rather than the first save.
        clip.created_at = at(seconds);
        put_raw("clips", clip.id, serialize_clip(clip).value());
        return clip;
    }
    // Clip i is used i seconds after the start, so the returned vector runs from oldest to newest,
    // the reverse of the listing: clips[0] is the last one a walk reaches.
    std::vector<ClipEntry> plant_many(int n, const std::string& prefix = "clip number ") {
        std::vector<ClipEntry> clips;
        for (int i = 0; i < n; ++i) clips.push_back(plant(prefix + std::to_string(i), i));
        return clips;
    }
    static std::vector<std::string> ids(const std::vector<ClipEntry>& clips) {
        std::vector<std::string> out;
        for (const auto& clip : clips) out.push_back(clip.id);
        return out;
    }
    // The position is the last use together with the id, because the time alone cannot tell apart
    // clips that share it. The page must not be empty, since back() on an empty vector is
    // undefined; callers check the size first or know it.
    static std::optional<ClipPosition> end_of(const std::vector<ClipEntry>& page) {
        return ClipPosition{page.back().created_at, page.back().id};
    }
};

TEST_F(ListingByLastUseTest, AClipUsedAgainLeadsTheFirstPageEvenFromBeyondIt) {
    struct Case {
        const char* use;
        std::function<void(DbState&, const ClipEntry&)> act;
        // The pin state expected after the use, not before it.
        bool pinned;
    };
    // All cases run in turn on one database, so their order matters. Pinning comes last: a pinned
    // clip is added on top of the limit on the first page, which would break the size check of 5
    // at the start of any later round.
    const std::vector<Case> cases = {
        {"saved again", [](DbState& db, const ClipEntry& c) { ASSERT_TRUE(save_clip(db, c.content, "text", {})); },
         false},
        {"copied",
         [](DbState& db, const ClipEntry& c) {
             FakeClipboard clipboard;
             ASSERT_TRUE(copy_clip(db, clipboard, c.id));
         },
         false},
        {"pasted",
         [](DbState& db, const ClipEntry& c) {
             Journal journal;
             FakeClipboard clipboard;
             FakeKeys keys(&journal);
             FakePanel panel;
             ASSERT_TRUE(paste_clip(db, clipboard, keys, &panel, c.id, std::chrono::milliseconds(0)));
         },
         false},
        {"pinned", [](DbState& db, const ClipEntry& c) { ASSERT_TRUE(toggle_pin(db, c.id)); }, true},
    };
    // Times in the past: every use stamps the present, later than all of them.
    auto clips = plant_many(12);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.use);
        auto before = get_clips(db(), std::nullopt, 5);
        ASSERT_TRUE(before) << before.error();
        ASSERT_EQ(before->size(), 5u);
        // The oldest unpinned clip, on no page before the last.
        auto last = get_clips(db(), std::nullopt, 100, end_of(*before));
        ASSERT_TRUE(last);
        // Copied before the use changes the stored clip. Each round moves its clip to the top, so
        // the next round finds another one at the end: clips 0, 1, 2 and 3 in turn.
        const ClipEntry old = last->back();
        c.act(db(), old);

        auto first = get_clips(db(), std::nullopt, 5);
        ASSERT_TRUE(first) << first.error();
        ASSERT_FALSE(first->empty());
        EXPECT_EQ(first->front().id, old.id);
        EXPECT_EQ(first->front().is_pinned, c.pinned);
        // Pinned or not, it is listed once in the whole walk.
        std::vector<ClipEntry> all = *first;
        // The two pages must add up to 12 whichever use was made. An unpinned clip gives 5 and
        // then 7; the pinned one gives 1 + 5 on the first page and then the other 6.
        auto rest = get_clips(db(), std::nullopt, 100, end_of(*first));
        ASSERT_TRUE(rest);
        all.insert(all.end(), rest->begin(), rest->end());
        EXPECT_EQ(std::ranges::count(all, old.id, &ClipEntry::id), 1);
        EXPECT_EQ(all.size(), 12u);
    }
}

TEST_F(ListingByLastUseTest, PinnedClipsComeFirstOnlyOnTheFirstPage) {
    auto clips = plant_many(8);
    plant("pinned old", -100, true);
    plant("pinned new", 100, true);
    auto first = get_clips(db(), std::nullopt, 3);
    ASSERT_TRUE(first) << first.error();
    // The limit counts unpinned clips only: with a limit of 3 the page holds the two pinned clips
    // plus clips 7, 6 and 5. Pinned clips are ordered by last use among themselves.
    ASSERT_EQ(first->size(), 5u);
    EXPECT_EQ((*first)[0].content, "pinned new");
    EXPECT_EQ((*first)[1].content, "pinned old");
    EXPECT_EQ((*first)[2].id, clips[7].id);
    EXPECT_EQ((*first)[4].id, clips[5].id);
    // A position makes this a later page, so the pinned clips are left out, although "pinned old"
    // was last used before every clip still to come and would otherwise turn up at the end.
    auto second = get_clips(db(), std::nullopt, 3, end_of(*first));
    ASSERT_TRUE(second);
    EXPECT_EQ(ids(*second), (std::vector{clips[4].id, clips[3].id, clips[2].id}));
    auto last = get_clips(db(), std::nullopt, 3, end_of(*second));
    ASSERT_TRUE(last);
    EXPECT_EQ(ids(*last), (std::vector{clips[1].id, clips[0].id}));  // shorter than the limit: the end
}

TEST_F(ListingByLastUseTest, PagingNeitherSkipsNorRepeatsWhileClipsAreAdded) {
    auto clips = plant_many(25);
    // Two clips share one last use: the id decides between them, also across a page boundary.
    plant("same time a", 9);
    // Clip 9 of plant_many carries this time as well, so three clips are tied. They stand at
    // places 16 to 18 of the walk, after clips 24 to 10, and pages of 4 end at place 16: the
    // boundary falls inside the tie.
    plant("same time b", 9);
    std::set<std::string> expected;
    for (const auto& clip : clips) expected.insert(clip.id);
    expected.insert(clip_id_for_hash(sha256_hex("same time a")));
    expected.insert(clip_id_for_hash(sha256_hex("same time b")));

    std::vector<std::string> seen;
    auto page = get_clips(db(), std::nullopt, 4);
    ASSERT_TRUE(page);
    for (int round = 0; !page->empty(); ++round) {
        for (const auto& clip : *page) seen.push_back(clip.id);
        // A page shorter than the limit is the last one. The 27 clips make six full pages and one
        // of 3; the loop condition covers a history whose size is a multiple of 4, where the final
        // page is empty.
        if (page->size() < 4) break;
        // New clips arrive at the top while the user scrolls.
        ASSERT_TRUE(save_clip(db(), "arrived meanwhile " + std::to_string(round), "text", {}));
        page = get_clips(db(), std::nullopt, 4, end_of(*page));
        ASSERT_TRUE(page) << page.error();
    }
    // Both checks are needed: the set alone would hide a clip that was listed twice, and the count
    // alone would hide a skipped clip made up for by a repeated one or by a new arrival.
    EXPECT_EQ(seen.size(), expected.size());
    EXPECT_EQ(std::set<std::string>(seen.begin(), seen.end()), expected);
}

TEST_F(ListingByLastUseTest, UnreadableBodiesNeitherShortenAPageNorEndTheWalk) {
    auto clips = plant_many(6);
    // JSON bodies that carry the ordering members but do not read as clips, between the readable.
    put_raw("clips", "clip_bad1", R"({"isPinned":false,"createdAt":")" + at(4) + R"("})");
    // Here the id is a number instead of text, so the body is valid JSON with a usable place in
    // the order and fails only when it is read as a clip.
    put_raw("clips", "clip_bad2", R"({"isPinned":false,"createdAt":")" + at(3) + R"(","id":7})");
    put_raw("clips", "clip_text", "not json");
    auto first = get_clips(db(), std::nullopt, 3);
    ASSERT_TRUE(first);
    // The limit counts clips that could be read, not rows visited. Three rows from the top would
    // be clip 5 and the two rows at second 4, of which one is damaged; a page of two would look
    // like the end to a caller that stops at a short page.
    EXPECT_EQ(ids(*first), (std::vector{clips[5].id, clips[4].id, clips[3].id}));
    auto second = get_clips(db(), std::nullopt, 3, end_of(*first));
    ASSERT_TRUE(second);
    EXPECT_EQ(ids(*second), (std::vector{clips[2].id, clips[1].id, clips[0].id}));
}

TEST_F(ListingByLastUseTest, SearchReachesTheWholeHistoryWithItsTotal) {
    // 450 matches, far more than one answer holds; the oldest holds the whole phrase.
    plant("red apple in the oldest clip", -1000);
    // These hold both words but not side by side, so they match the query and rank below the clips
    // with the whole phrase. i is also the last use, which makes number 449 the first of them.
    for (int i = 0; i < 450; ++i) plant("apple number " + std::to_string(i) + " is red", i);
    plant("red apples pinned long ago", -2000, true);
    plant("pears only", 500);
    plant("a red apple, recent", 460);

    auto found = search_clips(db(), "red apple", 200);
    ASSERT_TRUE(found) << found.error();
    // The total counts all matches and not just the 200 returned: 450 numbered clips, the oldest,
    // the pinned and the recent one. "pears only" does not match, while "apples" does match the
    // word apple.
    EXPECT_EQ(found->total, 453u);
    ASSERT_EQ(found->clips.size(), 200u);
    EXPECT_EQ(found->clips[0].content, "red apples pinned long ago");  // pinned matches first
    EXPECT_EQ(found->clips[1].content, "a red apple, recent");          // then the whole phrase
    EXPECT_EQ(found->clips[2].content, "red apple in the oldest clip");
    EXPECT_EQ(found->clips[3].content, "apple number 449 is red");      // then the words, by last use
    // Places 0 to 2 are taken by the pinned clip and the two phrase matches, so place k holds
    // number 449 - (k - 3), which is 253 for k = 199.
    EXPECT_EQ(found->clips[199].content, "apple number 253 is red");

    // A word only the oldest clip has, and the cap.
    auto oldest = search_clips(db(), "OLDEST", std::nullopt);
    ASSERT_TRUE(oldest);
    // The query is in capitals and the clip in small letters, so the match ignores case.
    EXPECT_EQ(oldest->total, 1u);
    ASSERT_EQ(oldest->clips.size(), 1u);
    EXPECT_EQ(oldest->clips[0].content, "red apple in the oldest clip");
    auto capped = search_clips(db(), "apple", 5000);
    ASSERT_TRUE(capped);
    EXPECT_EQ(capped->clips.size(), 453u);
    EXPECT_EQ(capped->total, 453u);

    // None of these finds anything, and none is an error. The single letter "a" occurs in many
    // clips yet gives no answer, and operators of a query language have no effect: if NOT were
    // one, "pears only" would be found.
    for (const std::string query : {"", "   ", "a", "*", "\"(", "NOT apple"}) {
        SCOPED_TRACE(query);
        auto none = search_clips(db(), query, std::nullopt);
        ASSERT_TRUE(none) << none.error();
        EXPECT_TRUE(none->clips.empty());
        EXPECT_EQ(none->total, 0u);
    }
    // get_clips with a search answers the same clips.
    auto listed = get_clips(db(), std::string("red apple"), 3);
    ASSERT_TRUE(listed);
    // The first of the three is the pinned clip, so in a search pinned matches count against the
    // limit, unlike on the first page of a plain listing.
    EXPECT_EQ(ids(*listed), (std::vector{found->clips[0].id, found->clips[1].id, found->clips[2].id}));
}

TEST_F(ListingByLastUseTest, CountsComeFromTheIndexes) {
    plant_many(7);
    plant("pinned", 50, true);
    auto counted = core::count_clips(db());
    ASSERT_TRUE(counted) << counted.error();
    // The total includes the pinned clip: 7 + 1.
    EXPECT_EQ(counted->total, 8u);
    EXPECT_EQ(counted->pinned, 1u);
}

TEST_F(ListingByLastUseTest, HistoryLimitAndExpiryRemoveTheLeastRecentlyUsed) {
    auto clips = plant_many(6);
    ASSERT_TRUE(toggle_pin(db(), clips[0].id));  // pinned: kept
    FakeClipboard clipboard;
    ASSERT_TRUE(copy_clip(db(), clipboard, clips[1].id));  // used now: kept
    auto settings = Settings::defaults();
    // Pinned clips count towards the limit but are not removed by it. Of 6 clips 2 must go, and
    // the least recently used unpinned ones are 2 and 3, since clip 1 was just copied. If only
    // unpinned clips counted, a single removal would do.
    settings.history_size = 4;
    ASSERT_TRUE(update_settings(db(), settings));
    EXPECT_FALSE(raw_body("clips", clips[2].id));
    EXPECT_FALSE(raw_body("clips", clips[3].id));
    for (int i : {0, 1, 4, 5}) EXPECT_TRUE(raw_body("clips", clips[i].id)) << i;

    // Forget what was unused for a day: clip 4 and 5 (planted in 2023) go, the used and pinned stay.
    settings.forget_after_seconds = 86400;
    ASSERT_TRUE(update_settings(db(), settings));
    auto expired = expire_clips(db(), std::chrono::system_clock::now());
    ASSERT_TRUE(expired) << expired.error();
    // Both clips are still there to be removed at this point, so saving the new setting did not
    // expire them by itself; that is the work of expire_clips, which returns how many it removed.
    EXPECT_EQ(*expired, 2u);
    EXPECT_TRUE(raw_body("clips", clips[0].id));
    EXPECT_TRUE(raw_body("clips", clips[1].id));
}

TEST(PreviewTest, CutsAtACharacterBoundaryAndSaysWhetherItCut) {
    struct Case {
        const char* name;
        std::string unit;  // one character
        std::size_t count;
    };
    // The limit is in characters, not bytes. 2000 four-byte characters are 8000 bytes and stay
    // whole, while 2001 of them keep 8000 of their 8004 bytes and are marked as truncated.
    const std::vector<Case> cases = {
        {"ascii short", "a", 1999},        {"ascii exact", "a", 2000},         {"ascii over", "a", 2001},
        {"two bytes exact", "\u00e9", 2000}, {"two bytes over", "\u00e9", 2001}, {"three bytes over", "\u20ac", 2500},
        {"four bytes exact", "\U0001F600", 2000}, {"four bytes over", "\U0001F600", 2001}, {"empty", "", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ClipEntry clip;
        clip.id = "clip_x";
        for (std::size_t i = 0; i < c.count; ++i) clip.content += c.unit;
        clip.byte_size = clip.content.size();
        const auto preview = preview_json(clip);
        const std::string shown = preview["content"].get<std::string>();
        const std::size_t kept = std::min<std::size_t>(c.count, kPreviewChars);
        EXPECT_EQ(shown.size(), kept * c.unit.size());
        EXPECT_EQ(preview["truncated"].get<bool>(), c.count > kPreviewChars);
        // byteSize describes the whole content even when the text is cut, so a reader of the
        // preview can tell how large the clip really is.
        EXPECT_EQ(preview["byteSize"].get<std::uint64_t>(), clip.content.size());
        // The cut text is whole characters: it is what the start of the content was.
        EXPECT_TRUE(clip.content.starts_with(shown));
        // dump() throws on text that is not valid UTF-8, so a cut inside a multi-byte character
        // would show up here.
        EXPECT_NO_THROW((void)nlohmann::json(shown).dump());
    }
    // Mixed widths: 1,999 ASCII letters then a four-byte character end exactly at the limit.
    ClipEntry mixed;
    mixed.content = std::string(1999, 'x') + "\U0001F600" + "tail";
    const auto preview = preview_json(mixed);
    EXPECT_EQ(preview["content"].get<std::string>(), std::string(1999, 'x') + "\U0001F600");
    EXPECT_TRUE(preview["truncated"].get<bool>());
}

TEST_F(ListingByLastUseTest, AnswersCarryPreviewsAndContentStaysWhole) {
    const std::string big(3 * 1024 * 1024, 'z');
    auto saved = save_clip(db(), big, "text", {});
    ASSERT_TRUE(saved);
    // No ports are given: the commands called below need only the database.
    Dispatcher dispatcher(db(), Ports{});
    // Sends a command and waits for its answer. The promise carries the result out of the
    // callback, whether that runs at once or on another thread.
    auto call = [&](std::string_view command, nlohmann::json args) {
        std::promise<Result<JsonAnswer>> promise;
        auto future = promise.get_future();
        EXPECT_TRUE(dispatcher.dispatch(command, std::move(args),
                                        [&promise](Result<JsonAnswer> answer) { promise.set_value(std::move(answer)); }));
        return future.get();
    };
    auto listed = call("get_clips", nlohmann::json::object());
    ASSERT_TRUE(listed) << listed.error();
    ASSERT_EQ(listed->size(), 1u);
    EXPECT_EQ((*listed)[0]["content"].get<std::string>().size(), kPreviewChars);
    EXPECT_TRUE((*listed)[0]["truncated"].get<bool>());
    EXPECT_EQ((*listed)[0]["byteSize"].get<std::uint64_t>(), big.size());
    // A command that returns a single clip answers with a preview too, not with the whole 3 MiB.
    auto pinned = call("toggle_pin", {{"clipId", saved->id}});
    ASSERT_TRUE(pinned);
    EXPECT_TRUE((*pinned)["truncated"].get<bool>());
    auto searched = call("search_clips", {{"query", "zzz"}, {"limit", 10}});
    ASSERT_TRUE(searched) << searched.error();
    EXPECT_EQ((*searched)["total"], 1);
    EXPECT_EQ((*searched)["clips"][0]["content"].get<std::string>().size(), kPreviewChars);
    auto counted = call("count_clips", nlohmann::json::object());
    ASSERT_TRUE(counted);
    // The text is compared as a whole, so the order of the keys is part of the answer. A sorted
    // object would put "pinned" before "total".
    EXPECT_EQ(counted->dump(), R"({"total":1,"pinned":1})");
    auto whole = call("get_clip_content", {{"clipId", saved->id}});
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->get<std::string>(), big);

    // The page's position travels back as it came.
    auto after = call("get_clips", {{"before", {{"createdAt", (*listed)[0]["createdAt"]}, {"id", saved->id}}}});
    ASSERT_TRUE(after) << after.error();
    // The only clip is pinned by now, and pages after a position leave pinned clips out, so
    // nothing remains.
    EXPECT_TRUE(after->empty());
    // A value that is no object, one without createdAt and one with a createdAt that is not text
    // are all refused by name, rather than taken as a request for the first page.
    for (const char* bad : {R"({"before":5})", R"({"before":{"id":"x"}})", R"({"before":{"createdAt":1,"id":"x"}})"}) {
        SCOPED_TRACE(bad);
        auto refused = call("get_clips", nlohmann::json::parse(bad));
        ASSERT_FALSE(refused);
        EXPECT_TRUE(refused.error().starts_with("invalid args `before` for command `get_clips`: ")) << refused.error();
    }
    EXPECT_FALSE(call("search_clips", nlohmann::json::object()));
}

// Builds a database without the index, opens the same file with the current options, and checks
// that the stored objects and the walk through them are complete.
TEST(ListingMigrationTest, ADatabaseOfThePreviousSchemaKeepsEveryClipAndGainsTheIndex) {
    TempDir dir;
    const auto path = dir.path() / "vessly.db";
    std::vector<std::string> saved;
    {
        // The previous program opened the store without the last-use index.
        auto options = store_open_options();
        options.body_indexes.clear();
        auto store = stashd::SqliteStashStore::open(path, options);
        ASSERT_TRUE(store);
        DbState db(std::move(*store));
        for (int i = 0; i < 30; ++i) saved.push_back(save_clip(db, "old clip " + std::to_string(i), "text", {})->id);
        ASSERT_TRUE(toggle_pin(db, saved[3]));
        // Without the index the listing still answers, by last use.
        auto listed = get_clips(db, std::nullopt, 5);
        ASSERT_TRUE(listed);
        EXPECT_EQ(listed->front().id, saved[3]);
    }
    // The block above has ended, so its DbState is gone before the same file is opened again.
    auto store = open_store(path);
    ASSERT_TRUE(store) << store.error().display();
    DbState db(std::move(*store));
    {
        // The lock is held for this block only and is released before get_clips works on the same
        // db.
        auto guard = db.lock();
        auto objects = guard->store().list_objects(std::vector<std::string>{"clips"}, {});
        ASSERT_TRUE(objects);
        EXPECT_EQ(objects->size(), 30u);
    }
    std::vector<std::string> walked;
    auto page = get_clips(db, std::nullopt, 7);
    ASSERT_TRUE(page);
    EXPECT_EQ(page->front().id, saved[3]);
    EXPECT_EQ((*page)[1].id, saved[29]);
    while (true) {
        for (const auto& clip : *page) walked.push_back(clip.id);
        // The first page has 8 clips, the pinned one and 7 others. The remaining 22 come as 7, 7,
        // 7 and 1, and the single clip ends the walk.
        if (page->size() < 7) break;
        page = get_clips(db, std::nullopt, 7, ClipPosition{page->back().created_at, page->back().id});
        ASSERT_TRUE(page);
    }
    EXPECT_EQ(std::set<std::string>(walked.begin(), walked.end()), std::set<std::string>(saved.begin(), saved.end()));
    EXPECT_EQ(walked.size(), 30u);
}

}  // namespace
}  // namespace vessly::test
