/*
 * Checks how the lock around the clip store behaves when work under it goes wrong. An error that
 * the work returns leaves the lock usable, while an exception that unwinds through it poisons it,
 * and later lock attempts then answer one fixed text. A closed store is a separate state with its
 * own text and does not count as poisoned. The tests break or close the store first, then call the
 * core commands directly and compare their error strings or the log.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "support/test_support.hpp"
#include "vessly/core/commands.hpp"

namespace vessly::test {
namespace {

using core::kPoisonedLockText;

class DbStateTest : public StoreTest {
protected:
    // Fails inside a critical section, as an unexpected failure in store work would.
    void fail_inside_the_lock() {
        // The lambda throws instead of returning an error, so the exception leaves with_store
        // while the lock is held. EXPECT_THROW swallows it here, and the calling test goes on with
        // a poisoned lock.
        EXPECT_THROW(db().with_store([](const stashd::SqliteStashStore&) -> core::Result<int> {
            throw std::runtime_error("boom");
        }),
                     std::runtime_error);
    }
};

TEST_F(DbStateTest, AnOrdinaryErrorLeavesTheLockUsable) {
    auto answer = db().with_store([](const stashd::SqliteStashStore&) -> core::Result<int> {
        return std::unexpected(std::string("plain error"));
    });
    EXPECT_EQ(answer.error(), "plain error");
    EXPECT_FALSE(db().is_poisoned());
    EXPECT_TRUE(db().lock());
}

TEST_F(DbStateTest, AFailureThatUnwindsThroughTheLockBreaksItForGood) {
    fail_inside_the_lock();
    EXPECT_TRUE(db().is_poisoned());
    // The second attempt shows that a refused lock() does not clear the poison.
    for (int attempt = 0; attempt < 2; ++attempt) {
        auto guard = db().lock();
        ASSERT_FALSE(guard);
        EXPECT_EQ(guard.error(), kPoisonedLockText);
    }
}

TEST_F(DbStateTest, AGuardDroppedDuringUnwindingBreaksTheLock) {
    try {
        // The guard belongs to the try block, so unwinding destroys it before the catch clause is
        // entered.
        auto guard = db().lock();
        ASSERT_TRUE(guard);
        throw std::logic_error("unexpected");
    } catch (const std::logic_error&) {
    }
    EXPECT_TRUE(db().is_poisoned());
}

TEST_F(DbStateTest, EveryStoreCommandAnswersThePoisonText) {
    // Saved while the lock still works, so the commands below get the id of a clip that exists and
    // have no reason to answer "not found".
    auto saved = core::save_clip(db(), "abc", "text", std::nullopt);
    ASSERT_TRUE(saved);
    fail_inside_the_lock();

    FakeClipboard clipboard;
    Journal journal;
    FakeKeys keys(&journal);
    std::vector<std::pair<const char*, std::string>> answers = {
        {"save_clip", core::save_clip(db(), "x", "text", std::nullopt).error()},
        {"get_clips", core::get_clips(db(), std::nullopt, std::nullopt).error()},
        {"get_clip_content", core::get_clip_content(db(), saved->id).error()},
        {"toggle_pin", core::toggle_pin(db(), saved->id).error()},
        {"delete_clip", core::delete_clip(db(), saved->id).error()},
        {"clear_history", core::clear_history(db()).error()},
        {"get_settings", core::get_settings(db()).error()},
        {"update_settings", core::update_settings(db(), core::Settings::defaults()).error()},
        {"copy_clip", core::copy_clip(db(), clipboard, saved->id).error()},
        {"paste_clip", core::paste_clip(db(), clipboard, keys, nullptr, saved->id).error()},
    };
    for (const auto& [name, error] : answers) {
        SCOPED_TRACE(name);
        EXPECT_EQ(error, kPoisonedLockText);
    }
    // copy_clip and paste_clip must fail before they touch the clipboard.
    EXPECT_FALSE(clipboard.contents);
}

TEST_F(DbStateTest, AClosedStoreAnswersEveryLockAttemptWithoutCrashing) {
    auto saved = core::save_clip(db(), "abc", "text", std::nullopt);
    ASSERT_TRUE(saved);
    db().close();
    // The second close is deliberate: closing a closed store must change nothing.
    db().close();
    EXPECT_EQ(db().lock().error(), core::kStoreClosedText);
    EXPECT_EQ(core::save_clip(db(), "x", "text", std::nullopt).error(), core::kStoreClosedText);
    FakeClipboard clipboard;
    EXPECT_EQ(core::copy_clip(db(), clipboard, saved->id).error(), core::kStoreClosedText);
    EXPECT_FALSE(db().is_poisoned());
}

TEST_F(DbStateTest, BackgroundTasksLogWarningsOnABrokenLock) {
    fail_inside_the_lock();
    core::bump_clip_timestamp(db(), "clip_x");
    EXPECT_TRUE(logged(" WARN bump_clip_timestamp lock failed error=poisoned lock: another task failed inside"));
    core::spawn_enforce_history_limit(db());
    // The spawned pass may log after the call returns, so this line is waited for, unlike the one
    // from bump_clip_timestamp.
    EXPECT_TRUE(wait_for_log_prefix(" WARN enforce_history_limit lock failed"));
    EXPECT_TRUE(logged(" WARN enforce_history_limit lock failed error=poisoned lock: another task failed inside"));
}

}  // namespace
}  // namespace vessly::test
