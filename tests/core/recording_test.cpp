/*
 * Checks pausing and resuming the recording of clipboard changes, with a clock and a timer that
 * the tests move by hand. Whether a pause is over is decided by the clock, while the timer serves
 * to announce the end to the events and to the change handler. The same Recording object is then
 * driven through the dispatcher's commands, with their answers compared as JSON text. Finally a
 * relay on a real store asks it at each clipboard change, and a reader that counts its reads shows
 * that the text stays untouched during a pause.
 */
#include <gtest/gtest.h>

#include "support/test_support.hpp"
#include "vessly/core/commands.hpp"
#include "vessly/core/dispatch.hpp"
#include "vessly/core/recording.hpp"
#include "vessly/core/relay.hpp"

namespace vessly::test {
namespace {

using namespace core;
using namespace std::chrono_literals;

// Joins a Recording to a fake clock, timer and event sink. Time stands still unless a test
// advances the clock, and the timer does nothing until fire() is called, so the two can be made to
// disagree.
class RecordingTest : public ::testing::Test {
protected:
    FakeClock clock;
    FakeTimer timer;
    FakeEvents events;
    // Declared after the fakes it refers to: members are built in order of declaration and
    // destroyed in reverse, so the fakes outlive it.
    Recording recording{clock, timer, &events};

    // Returns the payload of every event since the test began, so the counts in the tests add up
    // over all steps. It also checks that no event of another name was sent.
    std::vector<nlohmann::json> announced() {
        std::vector<nlohmann::json> states;
        for (const auto& [name, payload] : events.events()) {
            EXPECT_EQ(name, "recording-state");
            states.push_back(payload);
        }
        return states;
    }
};

const nlohmann::json kRecording = {{"paused", false}, {"until", nullptr}};

TEST_F(RecordingTest, ATimedPauseEndsByItselfAtItsTime) {
    std::vector<RecordingState> heard;
    recording.on_change([&](const RecordingState& state) { heard.push_back(state); });
    EXPECT_FALSE(recording.paused());
    EXPECT_FALSE(timer.armed()) << "nothing waits while recording";

    const auto start = clock.now();
    const RecordingState paused = recording.pause(5min);
    // The end is a point in time, not a remaining duration. The fake clock starts at 10:00:00,
    // hence the 10:05:00 in the JSON below.
    EXPECT_EQ(paused, (RecordingState{true, start + 5min}));
    EXPECT_EQ(timer.armed(), std::optional(std::chrono::milliseconds(5min)));
    const nlohmann::json paused_json = {{"paused", true}, {"until", "2026-12-16T10:05:00+00:00"}};
    EXPECT_EQ(announced(), std::vector<nlohmann::json>{paused_json});

    clock.advance(5min - 1s);
    EXPECT_TRUE(recording.paused());
    EXPECT_EQ(nlohmann::json(to_json(recording.state())), paused_json);
    // The clock alone ends the pause, even when the timer is late; the timer then announces it.
    clock.advance(1s);
    // The end time itself no longer belongs to the pause: at 4:59 it still holds, at 5:00 it is
    // over. No event has been sent for this yet; that waits for the timer.
    EXPECT_FALSE(recording.paused());
    EXPECT_EQ(recording.state(), RecordingState{});
    timer.fire();
    EXPECT_EQ(announced(), (std::vector<nlohmann::json>{paused_json, kRecording}));
    EXPECT_EQ(heard, (std::vector<RecordingState>{paused, RecordingState{}}));
    EXPECT_FALSE(timer.armed());
}

TEST_F(RecordingTest, ATimerThatFiresEarlyByTheClockWaitsForTheRest) {
    recording.pause(60min);
    clock.advance(59min);  // the wall clock was set back, or the timer is early
    timer.fire();
    EXPECT_TRUE(recording.paused());
    // Firing too early neither ends the pause nor announces anything. The timer is set again for
    // what is left by the clock, 60 - 59 = 1 minute.
    EXPECT_EQ(timer.armed(), std::optional(std::chrono::milliseconds(1min)));
    EXPECT_EQ(announced().size(), 1u);
    clock.advance(1min);
    timer.fire();
    EXPECT_FALSE(recording.paused());
    EXPECT_EQ(announced().back(), kRecording);
}

TEST_F(RecordingTest, PausesReplaceEachOtherAndResumeEndsAnyOfThem) {
    recording.pause(5min);
    // The new pause has to cancel the timer of the first one, which would otherwise fire after 5
    // minutes in the middle of a pause without an end.
    recording.pause(std::nullopt);
    EXPECT_FALSE(timer.armed()) << "until resumed needs no timer";
    clock.advance(24h);
    EXPECT_TRUE(recording.paused());
    EXPECT_EQ(recording.state(), (RecordingState{true, std::nullopt}));

    recording.pause(60min);
    EXPECT_EQ(recording.resume(), RecordingState{});
    EXPECT_FALSE(recording.paused());
    EXPECT_FALSE(timer.armed());
    const auto states = announced();
    // One event for each change: the 5-minute pause, the open one, the 60-minute pause and the
    // resume. A replaced pause gets no end event of its own.
    EXPECT_EQ(states.size(), 4u);
    EXPECT_EQ(states[1], (nlohmann::json{{"paused", true}, {"until", nullptr}}));
    EXPECT_EQ(states.back(), kRecording);

    recording.resume();
    EXPECT_EQ(announced().size(), 4u) << "resuming while recording changes nothing";
}

// The commands, as the page and the tray's neighbours call them: answered before dispatch returns.
TEST_F(RecordingTest, TheCommandsAnswerAtOnceAndCheckTheirArguments) {
    TempDir dir;
    auto store = stashd::SqliteStashStore::open(dir.path() / "vessly.db");
    ASSERT_TRUE(store);
    DbState db(std::move(*store));
    Ports ports;
    ports.recording = &recording;
    Dispatcher dispatcher(db, ports);
    // This dispatcher has no recording port, as in a program that does not capture the clipboard.
    Dispatcher bare(db, Ports{});

    // The callback writes to a local variable, which works only because these commands answer
    // inside dispatch. If no answer came, the optional stays empty and is turned into an error
    // instead of being dereferenced.
    auto call = [](Dispatcher& to, std::string_view command, nlohmann::json args) {
        std::optional<Result<JsonAnswer>> answer;
        EXPECT_TRUE(to.dispatch(command, std::move(args), [&](Result<JsonAnswer> a) { answer = std::move(a); }));
        EXPECT_TRUE(answer.has_value()) << command << " answers before dispatch returns";
        return answer.value_or(std::unexpected(std::string("no answer")));
    };
    auto text = [](const Result<JsonAnswer>& answer) { return answer ? answer->dump() : "error: " + answer.error(); };

    EXPECT_EQ(text(call(dispatcher, "get_recording_state", {})), R"({"paused":false,"until":null})");
    EXPECT_EQ(text(call(dispatcher, "pause_recording", {{"minutes", 5}})),
              R"({"paused":true,"until":"2026-12-16T10:05:00+00:00"})");
    EXPECT_EQ(text(call(dispatcher, "get_recording_state", {})),
              R"({"paused":true,"until":"2026-12-16T10:05:00+00:00"})");
    EXPECT_EQ(text(call(dispatcher, "pause_recording", {{"minutes", nullptr}})), R"({"paused":true,"until":null})");
    // Leaving out minutes means the same as null: paused until resumed.
    EXPECT_EQ(text(call(dispatcher, "pause_recording", {})), R"({"paused":true,"until":null})");
    EXPECT_EQ(text(call(dispatcher, "resume_recording", {})), R"({"paused":false,"until":null})");

    // Zero, a negative number, text and a fraction are refused, and so is 1441, one minute more
    // than a day.
    for (const nlohmann::json& bad : {nlohmann::json(0), nlohmann::json(1441), nlohmann::json(-5), nlohmann::json("5"),
                                      nlohmann::json(2.5)}) {
        SCOPED_TRACE(bad.dump());
        auto answer = call(dispatcher, "pause_recording", {{"minutes", bad}});
        ASSERT_FALSE(answer);
        EXPECT_TRUE(answer.error().starts_with("invalid args `minutes` for command `pause_recording`: ")) << answer.error();
    }
    EXPECT_FALSE(recording.paused()) << "a refused pause changes nothing";
    // The argument is valid here, so the refusal comes from the absent port alone.
    EXPECT_EQ(text(call(bare, "pause_recording", {{"minutes", 5}})),
              "error: pause_recording is not available here: this program has no clipboard capture");
}

// One change of the clipboard by another application, with a reader that counts its reads.
class CountingReader final : public ClipboardReader {
public:
    explicit CountingReader(std::string text) : m_text(std::move(text)) {}
    ClipboardRead read_text(std::uint64_t) noexcept override {
        ++reads;
        ClipboardRead read;
        read.kind = ClipboardRead::Kind::Text;
        read.text = m_text;
        return read;
    }
    // Zero after a change means that the relay decided without looking at the text.
    int reads = 0;

private:
    std::string m_text;
};

// Puts a ClipboardRelay on a real store and lets a Recording decide whether it listens. There is
// no event sink, as only the effect on stored clips matters.
class PausedRelayTest : public StoreTest {
protected:
    FakeClock clock;
    FakeTimer timer;
    Recording recording{clock, timer, nullptr};
    std::unique_ptr<ClipboardRelay> relay;

    void SetUp() override {
        // The base must be set up first, because the relay is built on its db(). That is also why
        // the relay is a pointer and not a plain member.
        StoreTest::SetUp();
        ClipboardRelay::Options options;
        // The relay gets a function, not a value, so that it sees the state at the time of each
        // change. A copied flag would miss later pauses and resumes.
        options.paused = [this] { return recording.paused(); };
        relay = std::make_unique<ClipboardRelay>(db(), nullptr, options);
    }
    // Returns how often the text was read.
    int copy(const std::string& text, bool own_write = false) {
        CountingReader reader(text);
        ClipboardOffer offer;
        offer.own_write = own_write;
        relay->on_change(offer, reader);
        // Completes what on_change left pending, so that stored() sees the result of this copy.
        relay->run_pending();
        return reader.reads;
    }
    // Lists the contents with the most recently used first. A failed listing reads as an empty
    // one.
    std::vector<std::string> stored() {
        std::vector<std::string> contents;
        for (const auto& clip : get_clips(db(), std::nullopt, std::nullopt).value_or(std::vector<ClipEntry>{})) {
            contents.push_back(clip.content);
        }
        return contents;
    }
};

TEST_F(PausedRelayTest, WhilePausedNothingIsReadAndAfterwardsCopiesAreStored) {
    recording.pause(5min);
    EXPECT_EQ(copy("while paused"), 0);
    clock.advance(4min);
    EXPECT_EQ(copy("still paused"), 0);
    EXPECT_TRUE(stored().empty());
    // The pause is over by the clock before its timer has fired: the copy is recorded.
    clock.advance(1min);
    EXPECT_EQ(copy("after the pause"), 1);
    recording.pause(std::nullopt);
    EXPECT_EQ(copy("until resumed"), 0);
    recording.resume();
    EXPECT_EQ(copy("resumed"), 1);
    EXPECT_EQ(stored(), (std::vector<std::string>{"resumed", "after the pause"}));
}

TEST_F(PausedRelayTest, TheIgnoreNextCopyHotkeySkipsExactlyOneCopyByAnotherApplication) {
    relay->skip_next_change();
    EXPECT_EQ(copy("own write", true), 0);  // the program's own write leaves the skip for the user's copy
    recording.pause(std::nullopt);
    EXPECT_EQ(copy("paused"), 0);  // so does a change while paused
    recording.resume();
    // The skip made before the own write is still waiting and is used up here, without the text
    // being read; the next copy is stored again.
    EXPECT_EQ(copy("skipped"), 0);
    EXPECT_EQ(copy("kept"), 1);
    EXPECT_EQ(stored(), std::vector<std::string>{"kept"});
    EXPECT_EQ(count_logged_with_prefix(" INFO Clipboard change skipped: ignore-next-copy hotkey"), 1u);
}

}  // namespace
}  // namespace vessly::test
