// Forgetting clips after a while, with a fixed "now" in place of the clock: which clips go and
// which stay.

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "support/test_support.hpp"
#include "vessly/core/commands.hpp"
#include "vessly/core/expiry.hpp"

namespace vessly::test {
namespace {

using namespace core;
using namespace std::chrono_literals;
using SysClock = std::chrono::system_clock;

// 2026-12-16T12:00:00Z
const SysClock::time_point kNow = SysClock::time_point(std::chrono::seconds(1797422400));

// Writes a time in the store's own text form, so clips can be given a chosen age. The formatter
// takes nanoseconds since the epoch, hence the conversion.
std::string stamp(SysClock::time_point at) {
    return format_rfc3339(std::chrono::duration_cast<std::chrono::nanoseconds>(at.time_since_epoch()).count());
}

class ExpiryTest : public StoreTest {
protected:
    // Stores the serialized clip directly instead of going through save_clip, so the test decides
    // the creation time and the pinned flag. The text "content of" is in each of these clips,
    // which the search and log checks rely on.
    void put_clip(const std::string& id, const std::string& created_at, bool pinned = false) {
        ClipEntry clip;
        clip.id = id;
        clip.content = "content of " + id;
        clip.content_hash = "h" + id;
        clip.byte_size = clip.content.size();
        clip.created_at = created_at;
        clip.is_pinned = pinned;
        put_raw("clips", id, *serialize_clip(clip));
    }
    // A failed ASSERT in a helper returns only from the helper: the test is marked as failed but
    // goes on running.
    void forget_after(std::uint64_t seconds) {
        auto settings = Settings::defaults();
        settings.forget_after_seconds = seconds;
        ASSERT_TRUE(update_settings(db(), settings));
    }
    // Looks at the raw record without parsing it, so it also works for the clip whose body isn't
    // valid JSON.
    bool exists(const std::string& id) { return raw_body("clips", id).has_value(); }
};

// With a limit of 3,600 seconds the cutoff is kNow minus one hour: a clip 1 ms beyond it goes, and
// one 59 minutes old stays. Pinned clips stay at any age, and a clip whose date or body can't be
// read is kept rather than guessed to be old.
TEST_F(ExpiryTest, ForgetsUnpinnedClipsUnusedForLongerThanTheSetting) {
    forget_after(3600);
    put_clip("old", stamp(kNow - 2h));
    put_clip("just-past", stamp(kNow - 1h - 1ms));
    put_clip("old-pinned", stamp(kNow - 48h), /*pinned=*/true);
    put_clip("recent", stamp(kNow - 59min));
    put_clip("future", stamp(kNow + 1h));  // a clock set back since: not expired
    put_clip("undated", "yesterday");
    put_raw("clips", "unreadable", "{not json");
    // Empties the log after the setup, so the checks below see only what the expiry wrote.
    clear_log();

    auto deleted = expire_clips(db(), kNow);
    ASSERT_TRUE(deleted) << deleted.error();
    EXPECT_EQ(*deleted, 2U);
    EXPECT_FALSE(exists("old"));
    EXPECT_FALSE(exists("just-past"));
    for (const char* kept : {"old-pinned", "recent", "future", "undated", "unreadable"}) {
        EXPECT_TRUE(exists(kept)) << kept;
    }
    EXPECT_TRUE(logged(" INFO Expired clips deleted=2 forget_after_seconds=3600"));
    // The log may state how many clips went, but must not contain their text.
    EXPECT_FALSE(logged("content of"));
}

// The search before the expiry proves that the clip could be found at all. Without it, the empty
// result afterwards would prove nothing.
TEST_F(ExpiryTest, ExpiredClipsLeaveTheSearchIndexToo) {
    forget_after(60);
    put_clip("old", stamp(kNow - 2min));
    auto before = get_clips(db(), std::string("content"), std::nullopt);
    ASSERT_TRUE(before);
    ASSERT_EQ(before->size(), 1U);
    ASSERT_TRUE(expire_clips(db(), kNow));
    auto after = get_clips(db(), std::string("content"), std::nullopt);
    ASSERT_TRUE(after);
    EXPECT_TRUE(after->empty());
}

// Deleting a row in SQLite can leave its bytes in free pages or in the write-ahead log. This test
// therefore searches the raw database files for a made-up word that no other clip contains.
TEST_F(ExpiryTest, ExpiredTextIsInNoDatabaseFile) {
    constexpr const char* kMarker = "zqxjvkexpiredplumbus";
    forget_after(60);
    for (int i = 0; i < 20; ++i) ASSERT_TRUE(save_clip(db(), "ordinary clip " + std::to_string(i), "text", std::nullopt));
    auto old = save_clip(db(), std::string("one-time code ") + kMarker, "text", std::nullopt);
    ASSERT_TRUE(old);
    // save_clip has just stored this clip as new, so it is written back under the same id with a
    // date one hour ago, well past the 60-second limit.
    old->created_at = stamp(SysClock::now() - 1h);
    put_raw("clips", old->id, *serialize_clip(*old));

    auto deleted = expire_clips(db(), SysClock::now());
    ASSERT_TRUE(deleted) << deleted.error();
    EXPECT_EQ(*deleted, 1U);
    // Has to come before the files are read, since the check is about what they hold once the
    // database has settled.
    EXPECT_TRUE(db().settle());
    for (const auto* suffix : {"", "-wal"}) {
        // A missing -wal file reads as empty and passes, as there is then no log that could hold
        // the text.
        std::ifstream in(dir() / (std::string("vessly.db") + suffix), std::ios::binary);
        const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        EXPECT_EQ(bytes.find(kMarker), std::string::npos) << suffix;
    }
}

// No setting is stored here, so the defaults apply, and they must keep even a clip ten years old.
TEST_F(ExpiryTest, NothingExpiresWhenTheSettingIsNever) {
    put_clip("ancient", stamp(kNow - 24h * 3650));
    auto deleted = expire_clips(db(), kNow);
    ASSERT_TRUE(deleted) << deleted.error();
    EXPECT_EQ(*deleted, 0U);
    EXPECT_TRUE(exists("ancient"));
}

TEST_F(ExpiryTest, LastUseCountsNotFirstSave) {
    // Copying a clip's text again moves its createdAt to that moment, so it starts a new term.
    forget_after(3600);
    const auto real_now = SysClock::now();
    auto used = save_clip(db(), "copied again today", "text", std::nullopt);
    auto unused = save_clip(db(), "copied once long ago", "text", std::nullopt);
    ASSERT_TRUE(used && unused);
    // Both clips are moved two hours back, so either would expire under the one-hour limit. Only
    // the second save below sets them apart.
    for (ClipEntry clip : {*used, *unused}) {
        clip.created_at = stamp(real_now - 2h);
        put_raw("clips", clip.id, *serialize_clip(clip));
    }
    ASSERT_TRUE(save_clip(db(), "copied again today", "text", std::nullopt));

    // One minute is added because the second save happened slightly after real_now. Seen from
    // there, the reused clip is about a minute old and the other two hours and one minute.
    auto deleted = expire_clips(db(), real_now + 1min);
    ASSERT_TRUE(deleted) << deleted.error();
    EXPECT_EQ(*deleted, 1U);
    EXPECT_TRUE(exists(used->id));
    EXPECT_FALSE(exists(unused->id));
}

// Without readable settings the limit is unknown, so the call must fail before it deletes
// anything.
TEST_F(ExpiryTest, UnreadableSettingsAreAnErrorAndDeleteNothing) {
    put_clip("old", stamp(kNow - 24h));
    put_raw("settings", "user", "{broken");
    auto deleted = expire_clips(db(), kNow);
    ASSERT_FALSE(deleted);
    EXPECT_TRUE(deleted.error().starts_with("Failed to deserialize settings")) << deleted.error();
    EXPECT_TRUE(exists("old"));
}

TEST(ParseRfc3339, ReadsTheStampsTheStoreWritesAndRejectsOthers) {
    const auto base = SysClock::time_point(std::chrono::seconds(1769850902));  // 2026-01-31T09:15:02Z
    struct Case {
        const char* text;
        std::optional<SysClock::time_point> at;
    };
    // Offsets are converted to UTC: 11:15:02+02:00 and 04:45:02-04:30 both mean 09:15:02Z. Refused
    // are impossible dates and hours, a missing zone, a dot without digits, an offset without its
    // colon and trailing text.
    for (const Case& c : std::initializer_list<Case>{
             {"2026-01-31T09:15:02+00:00", base},
             {"2026-01-31T09:15:02Z", base},
             {"2026-01-31T09:15:02.417+00:00", base + 417ms},
             {"2026-01-31T09:15:02.000001+00:00", base + 1us},
             {"2026-01-31T11:15:02+02:00", base},
             {"2026-01-31T04:45:02-04:30", base},
             {"2026-01-31", std::nullopt},
             {"2026-02-30T09:15:02Z", std::nullopt},
             {"2026-01-31T25:15:02Z", std::nullopt},
             {"2026-01-31T09:15:02", std::nullopt},
             {"2026-01-31T09:15:02.Z", std::nullopt},
             {"2026-01-31T09:15:02+0000", std::nullopt},
             {"2026-01-31T09:15:02Zjunk", std::nullopt},
             {"", std::nullopt},
         }) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parse_rfc3339(c.text), c.at);
    }
    // A round trip ties the parser to the formatter that writes the stamps.
    EXPECT_EQ(parse_rfc3339(stamp(kNow)), kNow);
}

}  // namespace
}  // namespace vessly::test
