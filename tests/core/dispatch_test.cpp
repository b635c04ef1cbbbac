/*
 * Drives the dispatcher as the page does: a command name and JSON arguments go in, and the answer
 * comes back through a callback, on whatever thread finished the work. Store commands queue on one
 * worker, window commands are answered inside dispatch itself, and copy and paste run their
 * desktop steps on the main loop. The fixture plugs fakes into the ports, and its call() turns the
 * callback back into one string. Tests about order or threads collect answers in an AnswerLog
 * instead, and some hold the store's lock so that commands pile up behind it.
 */
#include <gtest/gtest.h>

#include <future>

#include "support/http_server.hpp"
#include "support/test_support.hpp"
#include "vessly/core/commands.hpp"
#include "vessly/core/dispatch.hpp"
#include "vessly/core/records.hpp"

namespace vessly::test {
namespace {

using namespace core;
using nlohmann::json;

// Kept outside the fixture because the port is given a free function, which has no fixture object
// to read from. SetUp points it into the test's own directory, and an empty value means that no
// downloads folder can be found.
std::optional<std::filesystem::path> g_downloads;
std::optional<std::filesystem::path> test_downloads_dir() { return g_downloads; }

class DispatchTest : public StoreTest {
protected:
    // The base set-up has to run first, because dir() and db() are used right after it. The
    // dispatcher comes last, once the ports it is given are filled in.
    void SetUp() override {
        StoreTest::SetUp();
        g_downloads = dir() / "Downloads";
        std::filesystem::create_directories(*g_downloads);
        m_ports.events = &events;
        m_ports.clipboard = &clipboard;
        m_ports.keys = &keys;
        m_ports.panel = &panel;
        m_ports.main = &main_loop;
        m_ports.downloads_dir = &test_downloads_dir;
        m_dispatcher = std::make_unique<Dispatcher>(db(), m_ports);
    }

    // Sends a command as the page does (its arguments as JSON text) and waits for the answer.
    // The answer as the page receives it: "ok:" + JSON text, or "err:" + error text.
    std::string call(std::string_view command, std::string_view args_text = "{}", Dispatcher* dispatcher = nullptr) {
        // The callback shares ownership of the promise, so an answer that arrives after the wait
        // below has timed out still has a live object to write to.
        auto promise = std::make_shared<std::promise<Result<JsonAnswer>>>();
        auto future = promise->get_future();
        bool known = (dispatcher ? dispatcher : m_dispatcher.get())
                         ->dispatch(command, json::parse(args_text), [promise](Result<JsonAnswer> answer) {
                             promise->set_value(std::move(answer));
                         });
        // False means that the name is unknown and no answer will come, so waiting would be
        // pointless. Bad arguments are different: dispatch returns true for them and the error
        // arrives through the callback.
        if (!known) return "not found:" + command_not_found_text(command);
        // The limit matters only when something hangs: the test then fails on the text "no answer"
        // instead of blocking forever.
        if (future.wait_for(std::chrono::seconds(30)) != std::future_status::ready) return "no answer";
        auto answer = future.get();
        return answer ? "ok:" + answer->dump() : "err:" + answer.error();
    }

    FakeEvents events;
    Journal journal;
    FakeClipboard clipboard{&journal};
    FakeKeys keys{&journal};
    FakePanel panel{&journal};
    FakeMainLoop main_loop;
    Ports m_ports;
    // Declared after the fakes, so it is destroyed before them: members go in reverse order, and
    // the ports given to the dispatcher point at those fakes.
    std::unique_ptr<Dispatcher> m_dispatcher;
};

// Names must match exactly. Another case, a trailing space and an empty name are all unknown, and
// the text repeats the name as it was given.
TEST_F(DispatchTest, UnknownNamesAreLeftToTheCaller) {
    for (const char* name : {"nope", "Get_clips", "get_clips ", ""}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(call(name), std::string("not found:Command ") + name + " not found");
    }
}

// Errors name the argument in the page's camelCase spelling. A near miss such as clip_id for
// clipId, or URL for url, is not accepted and is reported as a missing key.
TEST_F(DispatchTest, BadArgumentsAreRejectedBeforeTheCommandRuns) {
    const std::vector<std::tuple<const char*, const char*, std::string>> cases = {
        {"get_clips", R"({"limit":-1})",
         "invalid args `limit` for command `get_clips`: invalid type: integer `-1`, expected an unsigned 64-bit integer"},
        {"get_clips", R"({"limit":2.5})",
         "invalid args `limit` for command `get_clips`: invalid type: floating point `2.5`, expected an unsigned 64-bit integer"},
        {"get_clips", R"({"search":5})",
         "invalid args `search` for command `get_clips`: invalid type: integer `5`, expected a string"},
        {"save_clip", R"({"content":"x"})",
         "invalid args `contentType` for command `save_clip`: command save_clip missing required key contentType"},
        {"save_clip", R"({"content":null,"contentType":"text"})",
         "invalid args `content` for command `save_clip`: invalid type: null, expected a string"},
        {"save_clip", R"({"content":"x","contentType":"text","sourceApp":[]})",
         "invalid args `sourceApp` for command `save_clip`: invalid type: sequence, expected a string"},
        {"copy_clip", R"({"clip_id":"clip_x"})",
         "invalid args `clipId` for command `copy_clip`: command copy_clip missing required key clipId"},
        {"paste_clip", R"({})",
         "invalid args `clipId` for command `paste_clip`: command paste_clip missing required key clipId"},
        {"get_clip_content", R"({"clipId":1})",
         "invalid args `clipId` for command `get_clip_content`: invalid type: integer `1`, expected a string"},
        {"delete_clip", R"({})",
         "invalid args `clipId` for command `delete_clip`: command delete_clip missing required key clipId"},
        {"toggle_pin", R"({"clipId":true})",
         "invalid args `clipId` for command `toggle_pin`: invalid type: boolean `true`, expected a string"},
        {"update_settings", R"({})",
         "invalid args `newSettings` for command `update_settings`: command update_settings missing required key newSettings"},
        {"update_settings",
         R"({"newSettings":{"id":"user","hotkey":"a","historySize":1,"ignoredApps":[],"pasteWithoutFormatting":false}})",
         "invalid args `newSettings` for command `update_settings`: missing field `theme`"},
        {"download_update", R"({"URL":"http://x/y"})",
         "invalid args `url` for command `download_update`: command download_update missing required key url"},
    };
    for (const auto& [command, args, expected] : cases) {
        SCOPED_TRACE(std::string(command) + " " + args);
        EXPECT_EQ(call(command, args), "err:" + expected);
    }
    // Looks at the store after all the cases: no rejected save_clip left a clip behind, and no
    // rejected update_settings changed a setting.
    EXPECT_EQ(count_clips(), 0u);
    EXPECT_EQ(call("get_settings"), "ok:" + to_json(Settings::defaults()).dump());
}

TEST_F(DispatchTest, ClipCommandsAnswerAsThePageExpects) {
    // The surplus key "extra" is ignored, not rejected.
    std::string saved = call("save_clip", R"({"content":"abc","contentType":"text","extra":1})");
    ASSERT_TRUE(saved.starts_with("ok:")) << saved;
    auto clip = json::parse(saved.substr(3));
    // The id depends on the content alone: it is "clip_" and the first 12 hex digits of the
    // SHA-256 of "abc". That is why other tests can write this id down before the clip is saved.
    EXPECT_EQ(clip["id"], "clip_ba7816bf8f01");
    EXPECT_TRUE(clip["sourceApp"].is_null());
    const std::string id = clip["id"];

    EXPECT_EQ(call("get_clip_content", R"({"clipId":")" + id + R"("})"), R"(ok:"abc")");
    // A null optional argument counts as not given. Only the first 10 characters are compared,
    // enough to show a list that holds at least one clip.
    EXPECT_EQ(call("get_clips", R"({"limit":null,"search":null})").substr(0, 10), R"(ok:[{"id":)");
    auto pinned = call("toggle_pin", R"({"clipId":")" + id + R"("})");
    EXPECT_NE(pinned.find(R"("isPinned":true)"), std::string::npos) << pinned;
    EXPECT_EQ(call("copy_clip", R"({"clipId":")" + id + R"("})"), R"(ok:"Copied")");
    EXPECT_EQ(clipboard.contents, "abc");
    EXPECT_EQ(call("paste_clip", R"({"clipId":")" + id + R"("})"), R"(ok:"Pasted")");
    // The clip was pinned above, and delete_clip removes it all the same. A second delete of the
    // same id is an error, while clear_history succeeds on the store that is now empty.
    EXPECT_EQ(call("delete_clip", R"({"clipId":")" + id + R"("})"), R"(ok:"Deleted")");
    EXPECT_EQ(call("delete_clip", R"({"clipId":")" + id + R"("})"), "err:Clip not found: " + id);
    EXPECT_EQ(call("clear_history"), R"(ok:"History cleared")");
    EXPECT_EQ(call("get_clips"), "ok:[]");
}

TEST_F(DispatchTest, UpdateSettingsAnswersTheSettingsAsRead) {
    // Inside newSettings the spelling history_size is accepted for historySize, and an unknown key
    // is dropped. Settings that were not sent are filled in for the answer, for example
    // maxClipBytes with 10485760, which is 10 * 1024 * 1024.
    auto answer = call("update_settings",
                       R"({"newSettings":{"id":"x","hotkey":"Alt+V","history_size":7,"ignoredApps":["A"],"theme":"dark",)"
                       R"("pasteWithoutFormatting":true,"apiUrl":null,"unknown":{}}})");
    // Compared as text, so the order of the keys is fixed as well as their values.
    EXPECT_EQ(answer,
              R"(ok:{"id":"x","hotkey":"Alt+V","historySize":7,"ignoredApps":["A"],"theme":"dark","pasteWithoutFormatting":true,"apiUrl":null,"apiToken":null,"email":null,"maxClipBytes":10485760,"forgetAfterSeconds":0,"keepSecretsOut":true,"ignoreNextCopyHotkey":"","startAtLogin":false})");
    EXPECT_EQ(call("get_settings"), answer);
}

TEST_F(DispatchTest, WindowCommandsGoToThePanel) {
    EXPECT_EQ(call("toggle_window"), "ok:null");
    EXPECT_TRUE(panel.shown);
    // The panel's own error text has to reach the page unchanged, quotes included.
    panel.fail_toggle = "window \"main\" cannot be shown";
    EXPECT_EQ(call("toggle_window"), "err:window \"main\" cannot be shown");
    EXPECT_EQ(call("quit_app"), "ok:null");
    EXPECT_EQ(panel.quit_status, 0);
    EXPECT_TRUE(logged(" INFO Quitting..."));
}

TEST_F(DispatchTest, DesktopCommandsAnswerAnErrorWithoutTheirPorts) {
    Dispatcher bare(db(), Ports{});
    // With this clip stored, copy_clip and paste_clip get past the lookup, so the error they
    // answer is about the missing port and not about a missing clip.
    ASSERT_TRUE(save_clip(db(), "abc", "text", std::nullopt));
    for (const char* command : {"toggle_window", "quit_app", "copy_clip", "paste_clip"}) {
        SCOPED_TRACE(command);
        auto answer = call(command, R"({"clipId":"clip_ba7816bf8f01"})", &bare);
        EXPECT_TRUE(answer.starts_with("err:") && answer.find("not available") != std::string::npos) << answer;
    }
}

// Answers in the order they arrive, with the thread each one arrived on.
struct AnswerLog {
    // Guards answers, because responders may run on the worker, on the main loop or inside
    // dispatch on the test's thread.
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::pair<std::string, std::thread::id>> answers;

    // The returned callback keeps a pointer to this log, so the log has to live until each command
    // that was given a responder has answered. The label tells the answers apart once they are
    // mixed in one list.
    Responder responder(std::string label) {
        return [this, label = std::move(label)](Result<JsonAnswer> answer) {
            std::lock_guard lock(mutex);
            answers.emplace_back(label + (answer ? " ok:" + answer->dump() : " err:" + answer.error()),
                                 std::this_thread::get_id());
            changed.notify_all();
        };
    }
    // Returns true as soon as at least count answers are in, and false after 30 seconds. Surplus
    // answers pass here, so a test that needs an exact number compares the size of texts() as
    // well.
    bool wait_for(std::size_t count) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(30), [&] { return answers.size() >= count; });
    }
    // Returns a copy made under the lock, so the caller can compare it while further answers
    // arrive.
    std::vector<std::string> texts() {
        std::lock_guard lock(mutex);
        std::vector<std::string> out;
        for (const auto& [text, thread] : answers) out.push_back(text);
        return out;
    }
};

TEST_F(DispatchTest, StoreCommandsRunOnTheWorkerInTheOrderTheyCame) {
    AnswerLog log;
    const std::string id = "clip_ba7816bf8f01";
    const std::string by_id = R"({"clipId":")" + id + R"("})";
    // Each command depends on the one before it: any reordering changes an answer.
    const std::vector<std::pair<const char*, std::string>> commands = {
        {"delete_clip", by_id},
        {"save_clip", R"({"content":"abc","contentType":"text"})"},
        {"toggle_pin", by_id},
        {"get_clip_content", by_id},
        {"delete_clip", by_id},
        {"get_clip_content", by_id},
        {"get_clips", R"({"limit":"x"})"},
        {"clear_history", "{}"},
    };
    // Nothing waits between the commands, so the whole row can be queued before the first one has
    // finished.
    for (const auto& [command, args] : commands) {
        ASSERT_TRUE(m_dispatcher->dispatch(command, json::parse(args), log.responder(command)));
    }
    ASSERT_TRUE(log.wait_for(commands.size()));
    auto texts = log.texts();
    ASSERT_EQ(texts.size(), commands.size());
    // The delete that comes first finds nothing because the save is still behind it. The second
    // read fails because the delete just before it has already run.
    EXPECT_EQ(texts[0], "delete_clip err:Clip not found: " + id);
    EXPECT_TRUE(texts[1].starts_with(R"(save_clip ok:{"id":")" + id)) << texts[1];
    EXPECT_NE(texts[2].find(R"("isPinned":true)"), std::string::npos) << texts[2];
    EXPECT_EQ(texts[3], R"(get_clip_content ok:"abc")");
    EXPECT_EQ(texts[4], R"(delete_clip ok:"Deleted")");
    EXPECT_EQ(texts[5], "get_clip_content err:Clip not found: " + id);
    // A store command with bad arguments is answered in its turn too, not straight from dispatch:
    // it stays seventh, and the thread check below covers it as well.
    EXPECT_TRUE(texts[6].starts_with("get_clips err:invalid args `limit` for command `get_clips`: invalid type:"))
        << texts[6];
    EXPECT_EQ(texts[7], R"(clear_history ok:"History cleared")");
    // Taken only after the last call to texts(), which locks the same mutex: std::mutex is not
    // recursive, so calling it from here on would deadlock.
    std::lock_guard lock(log.mutex);
    const auto worker = log.answers.front().second;
    EXPECT_NE(worker, std::this_thread::get_id());
    EXPECT_NE(worker, main_loop.thread_id());
    for (const auto& [text, thread] : log.answers) EXPECT_EQ(thread, worker) << text;
}

TEST_F(DispatchTest, ASlowStoreJobDoesNotHoldUpWindowCommands) {
    AnswerLog log;
    {
        // Another holder of the store keeps the worker waiting inside its first job.
        auto held = db().lock();
        ASSERT_TRUE(held);
        // The content is 1 << 20 = 1048576 characters, well under the default maxClipBytes of
        // 10485760, so the save succeeds once the store is free.
        ASSERT_TRUE(m_dispatcher->dispatch("save_clip", json{{"content", std::string(1 << 20, 'x')}, {"contentType", "text"}},
                                           log.responder("save_clip")));
        ASSERT_TRUE(m_dispatcher->dispatch("get_clips", json::object(), log.responder("get_clips")));
        ASSERT_TRUE(m_dispatcher->dispatch("toggle_window", json::object(), log.responder("toggle_window")));
        ASSERT_TRUE(m_dispatcher->dispatch("quit_app", json::object(), log.responder("quit_app")));
        // There is no wait before this check, so both window commands must have answered before
        // dispatch returned. The two store commands were sent earlier and are still stuck behind
        // the held lock.
        EXPECT_EQ(log.texts(), (std::vector<std::string>{"toggle_window ok:null", "quit_app ok:null"}));
        EXPECT_TRUE(panel.shown);
        EXPECT_EQ(panel.quit_status, 0);
    }
    // The guard went out of scope at the brace above. Waiting for all four answers inside that
    // block would only time out, since the worker could not get the store.
    ASSERT_TRUE(log.wait_for(4));
    auto texts = log.texts();
    // The store commands answer third and fourth although they were sent first, and still in their
    // own order: the list already holds the saved clip.
    EXPECT_TRUE(texts[2].starts_with("save_clip ok:")) << texts[2];
    EXPECT_TRUE(texts[3].starts_with("get_clips ok:[{")) << texts[3];
}

TEST_F(DispatchTest, PasteRunsItsDesktopStepsOnTheMainLoopWithoutBlockingIt) {
    auto clip = *save_clip(db(), "paste me", "text", std::nullopt);
    AnswerLog log;
    const auto started = std::chrono::steady_clock::now();
    // Work the main loop gets during the paste delay runs before the keystroke: the delay is a
    // timer, not a pause of the loop.
    panel.on_yield = [this] { main_loop.post([this] { journal.add("other main-loop work"); }); };
    ASSERT_TRUE(m_dispatcher->dispatch("paste_clip", json{{"clipId", clip.id}}, log.responder("paste_clip")));
    ASSERT_TRUE(log.wait_for(1));
    // The paste has to leave at least 50 ms between giving up the focus and the keystroke, so the
    // whole command cannot take less.
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(50));
    EXPECT_EQ(log.texts(), std::vector<std::string>{R"(paste_clip ok:"Pasted")"});
    // The text must be on the clipboard before the focus moves, and the keystroke comes last. The
    // posted work sits between "yield-focus" and "create", which it could not do if the delay
    // blocked the loop.
    EXPECT_EQ(journal.steps, (std::vector<std::string>{"clipboard:paste me", "yield-focus", "other main-loop work",
                                                       "create", "press", "click-v", "release"}));
    for (auto thread : journal.threads) EXPECT_EQ(thread, main_loop.thread_id());
    {
        std::lock_guard lock(log.mutex);
        // Only the desktop steps belong to the main loop; the final answer comes from another
        // thread.
        EXPECT_NE(log.answers[0].second, main_loop.thread_id());
    }
    // A paste that worked moves the stored created_at forward. The body is read straight from the
    // store, past the commands.
    EXPECT_GT(deserialize_clip(*raw_body("clips", clip.id))->created_at, clip.created_at);
}

TEST_F(DispatchTest, DesktopFailuresOfCopyAndPasteAreAnsweredFromTheMainLoop) {
    auto clip = *save_clip(db(), "copy me", "text", std::nullopt);
    const std::string by_id = json{{"clipId", clip.id}}.dump();
    clipboard.fail_with = "clipboard unavailable";
    EXPECT_EQ(call("copy_clip", by_id), "err:clipboard unavailable");
    // Cleared so that the paste gets past its clipboard step and fails at the keystroke instead.
    clipboard.fail_with.reset();
    keys.fail_step = "click-v";
    EXPECT_EQ(call("paste_clip", by_id), "err:cannot post click-v");
    // The failure comes after "press", so the held key still has to be let go. Here that happens
    // when the key object is dropped, not through the normal "release" step.
    EXPECT_EQ(journal.steps.back(), "release-on-drop");
    // Neither the failed copy nor the failed paste may count as a use of the clip, so created_at
    // is the one from the save.
    EXPECT_EQ(deserialize_clip(*raw_body("clips", clip.id))->created_at, clip.created_at);
    EXPECT_EQ(call("copy_clip", R"({"clipId":"clip_gone"})"), "err:Clip not found: clip_gone");
}

TEST_F(DispatchTest, DrainRunsWhatIsQueuedAndLaterCommandsStillAnswer) {
    AnswerLog log;
    {
        // Holding the store makes the five saves pile up on the worker, so that drain has
        // something left to run.
        auto held = db().lock();
        ASSERT_TRUE(held);
        for (int i = 0; i < 5; ++i) {
            ASSERT_TRUE(m_dispatcher->dispatch("save_clip", json{{"content", "text " + std::to_string(i)}, {"contentType", "text"}},
                                               log.responder("save_clip")));
        }
    }
    // Must come after the guard is gone: the worker needs the store to finish the saves, and drain
    // waits for the worker. The answers are counted right after it without a wait, because drain
    // returns only when the queued commands have run.
    m_dispatcher->drain();
    EXPECT_EQ(log.texts().size(), 5u);
    EXPECT_EQ(count_clips(), 5u);
    db().close();
    // The worker still takes commands after a drain, even with the store closed; the command then
    // gets the closed text as its answer.
    EXPECT_EQ(call("get_clips"), "err:" + std::string(kStoreClosedText));
}

// Deletes answer without merging the full-text index; the worker merges once, after the last of a
// row of deletes, when no command came for a while.
TEST_F(DispatchTest, DeletesAnswerAtOnceAndSettleOnceWhenTheWorkerIsIdle) {
    constexpr std::string_view kMarker = "zqxjvksettleplumbus";
    // A dispatcher of its own, with an idle time of 100 ms before it settles the store, so that
    // the test does not depend on the default.
    Dispatcher dispatcher(db(), m_ports, std::chrono::milliseconds(100));
    std::vector<std::string> ids;
    for (int i = 0; i < 3; ++i) {
        auto saved = save_clip(db(), "note " + std::string(kMarker) + std::to_string(i), "text", std::nullopt);
        ASSERT_TRUE(saved);
        ids.push_back(saved->id);
    }
    // Drops what the saves logged, so the count at the end covers only settles from here on.
    clear_log();
    std::mutex mutex;
    std::vector<bool> unsettled_at_answer;
    AnswerLog log;
    {
        // Held, so that the three deletes queue up and run back to back.
        auto held = db().lock();
        ASSERT_TRUE(held);
        for (const auto& id : ids) {
            auto respond = log.responder("delete_clip");
            // The responder is captured by value because the loop variable is gone when the worker
            // calls back. The flag is recorded before the answer is passed on, so once wait_for(3)
            // returns all three flags are in place and can be read without the mutex.
            ASSERT_TRUE(dispatcher.dispatch("delete_clip", json{{"clipId", id}}, [&, respond](Result<JsonAnswer> answer) {
                {
                    std::lock_guard lock(mutex);
                    unsettled_at_answer.push_back(db().needs_settling());
                }
                respond(std::move(answer));
            }));
        }
    }
    ASSERT_TRUE(log.wait_for(3));
    EXPECT_EQ(log.texts(), std::vector<std::string>(3, R"(delete_clip ok:"Deleted")"));
    // Each delete answered while its text was still waiting for the merge; a delete that settled
    // by itself would give false here.
    EXPECT_EQ(unsettled_at_answer, std::vector<bool>(3, true));
    ASSERT_TRUE(wait_for_log_prefix(" INFO Store settled"));
    // A later command delays nothing that is due and settles nothing new.
    EXPECT_EQ(call("count_clips", "{}", &dispatcher), R"(ok:{"total":0,"pinned":0})");
    // Drained before counting, so work still queued on the worker cannot change the count
    // afterwards. Three deletes must add up to a single settle.
    dispatcher.drain();
    EXPECT_EQ(count_logged_with_prefix(" INFO Store settled"), 1u);
    EXPECT_FALSE(db().needs_settling());
    // The store is still open here, so it is the settle and not a close that took the text out of
    // the database file and its log.
    for (const auto* suffix : {"", "-wal"}) {
        EXPECT_EQ(slurp(dir() / (std::string("vessly.db") + suffix)).find(kMarker), std::string::npos) << suffix;
    }
}

// The expiry pass may run every second: passes in the background never put the settle off.
TEST_F(DispatchTest, BackgroundPassesDoNotPutTheSettleOff) {
    Dispatcher dispatcher(db(), m_ports, std::chrono::milliseconds(200));
    auto saved = save_clip(db(), "a clip to delete", "text", std::nullopt);
    ASSERT_TRUE(saved);
    clear_log();
    EXPECT_EQ(call("delete_clip", json{{"clipId", saved->id}}.dump(), &dispatcher), R"(ok:"Deleted")");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // A wait of zero seconds only looks at the log. Passes are queued about every 20 ms, some ten
    // times within the idle time of 200 ms: if each one restarted that time, the settle would not
    // come before the deadline and the count below would be 0.
    while (!wait_for_log_prefix(" INFO Store settled", std::chrono::seconds(0)) &&
           std::chrono::steady_clock::now() < deadline) {
        dispatcher.expire_clips_later();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(count_logged_with_prefix(" INFO Store settled"), 1u);
}

// The program starts with the store still opening on the worker: commands and other threads wait
// for the open, and a failed open is every command's answer.
TEST(DispatcherOpenTest, CommandsWaitForTheOpenOnTheWorkerAndAFailedOpenAnswersThemAll) {
    for (const bool fails : {false, true}) {
        SCOPED_TRACE(fails ? "failed open" : "open");
        TempDir dir;
        // A directory where the database file should be cannot be opened.
        const auto path = dir.path() / "vessly.db";
        if (fails) std::filesystem::create_directories(path);
        // Starts without a store; open_store_later supplies one from the worker, or the error that
        // takes its place.
        DbState db;
        Dispatcher dispatcher(db, Ports{});
        std::promise<std::string> failure;
        dispatcher.open_store_later(path, [&](const std::string& error) { failure.set_value(error); });
        // Another thread that reaches the store directly, as capture does, waits too.
        auto direct = std::async(std::launch::async, [&] { return get_settings(db); });
        AnswerLog log;
        // Sent without waiting for the open, which may still be running. Both commands have to
        // queue behind it instead of failing for lack of a store.
        ASSERT_TRUE(dispatcher.dispatch("save_clip", json{{"content", "saved while opening"}, {"contentType", "text"}},
                                        log.responder("save_clip")));
        ASSERT_TRUE(dispatcher.dispatch("count_clips", json::object(), log.responder("count_clips")));
        ASSERT_TRUE(log.wait_for(2));
        ASSERT_EQ(direct.wait_for(std::chrono::seconds(30)), std::future_status::ready);
        const auto settings = direct.get();
        if (!fails) {
            EXPECT_TRUE(settings);
            const auto texts = log.texts();
            EXPECT_TRUE(texts[0].starts_with("save_clip ok:")) << texts[0];
            // A total of 1 shows that the count ran after the save, so the order also holds for
            // commands sent during the open.
            EXPECT_EQ(texts[1], R"(count_clips ok:{"total":1,"pinned":0})");
        } else {
            auto future = failure.get_future();
            ASSERT_EQ(future.wait_for(std::chrono::seconds(30)), std::future_status::ready);
            const std::string error = future.get();
            EXPECT_FALSE(error.empty());
            // The thread that went around the dispatcher gets the same text as the failure handler
            // and both commands, so a failed open has one wording everywhere.
            EXPECT_EQ(settings.error(), error);
            EXPECT_EQ(log.texts(), (std::vector<std::string>{"save_clip err:" + error, "count_clips err:" + error}));
        }
    }
}

TEST_F(DispatchTest, DownloadUpdateAnswersThePathFromAWorker) {
    // Serves the same 100,000 bytes for every request, so the size of the saved file can be
    // checked exactly.
    HttpServer server([](const std::string&) {
        ScriptedResponse response;
        response.body = std::string(100'000, 'x');
        return response;
    });
    auto answer = call("download_update", json{{"url", server.url("/files/vessly.deb")}}.dump());
    // The file takes its name from the last part of the URL path: "/files/vessly.deb" becomes
    // "vessly.deb" in the downloads folder. The expected path goes through json so that it is
    // quoted and escaped like the answer.
    EXPECT_EQ(answer, "ok:" + json((*g_downloads / "vessly.deb").string()).dump());
    EXPECT_EQ(std::filesystem::file_size(*g_downloads / "vessly.deb"), 100'000u);
    auto sent = events.events();
    ASSERT_FALSE(sent.empty());
    // Only the last event is checked, since the number of steps before it is not fixed; it has to
    // report exactly 100 percent.
    EXPECT_EQ(sent.back().first, "download-progress");
    EXPECT_EQ(sent.back().second, (json{{"percent", 100.0}}));
}

TEST_F(DispatchTest, DownloadUpdatePassesTheChecksumOn) {
    const std::string body(1'000, 'y');
    HttpServer server([&](const std::string&) {
        ScriptedResponse response;
        response.body = body;
        return response;
    });
    const auto url = server.url("/files/vessly.deb");
    // This is the checksum of a different text, so the download itself works and only the
    // comparison fails. Nothing may then remain under the final name.
    EXPECT_EQ(call("download_update", json{{"url", url}, {"sha256", sha256_hex("other")}}.dump()),
              "err:Download failed: the file does not match its SHA-256 checksum");
    EXPECT_FALSE(std::filesystem::exists(*g_downloads / "vessly.deb"));
    EXPECT_EQ(call("download_update", json{{"url", url}, {"sha256", 5}}.dump()),
              "err:invalid args `sha256` for command `download_update`: invalid type: integer `5`, expected a string");
    EXPECT_EQ(call("download_update", json{{"url", url}, {"sha256", sha256_hex(body)}}.dump()),
              "ok:" + json((*g_downloads / "vessly.deb").string()).dump());
    // A null checksum means that none is compared. The file from the call before is already there,
    // and the answer is still the same path, not a renamed copy.
    EXPECT_EQ(call("download_update", json{{"url", url}, {"sha256", nullptr}}.dump()),
              "ok:" + json((*g_downloads / "vessly.deb").string()).dump());
}

TEST_F(DispatchTest, DownloadUpdateWithoutADownloadsFolder) {
    // Cleared after SetUp has built the dispatcher, so the test also shows that the folder is
    // looked up when the command runs and not remembered from the start.
    g_downloads.reset();
    EXPECT_EQ(call("download_update", R"({"url":"http://127.0.0.1:9/x.deb"})"), "err:Could not find Downloads folder");
}

}  // namespace
}  // namespace vessly::test
