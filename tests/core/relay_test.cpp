#include <gtest/gtest.h>

#include <future>

#include "support/test_support.hpp"
#include "vessly/core/commands.hpp"
#include "vessly/core/dispatch.hpp"
#include "vessly/core/relay.hpp"

namespace vessly::test {
namespace {

using namespace core;
using namespace std::chrono_literals;

// The clipboard of one change: hands out its canned answer and remembers how it was asked.
class FakeReader final : public ClipboardReader {
public:
    explicit FakeReader(ClipboardRead answer) : m_answer(std::move(answer)) {}
    ClipboardRead read_text(std::uint64_t max_bytes) noexcept override {
        ++reads;
        asked_limit = max_bytes;
        return m_answer;
    }
    int reads = 0;
    std::uint64_t asked_limit = 0;

private:
    ClipboardRead m_answer;
};

ClipboardRead text_read(std::string text) {
    ClipboardRead read;
    read.kind = ClipboardRead::Kind::Text;
    read.text = std::move(text);
    return read;
}

// Sends a command through the dispatcher and waits for its answer (store commands answer from the
// store worker).
Result<JsonAnswer> call(Dispatcher& dispatcher, std::string_view command, nlohmann::json args) {
    auto promise = std::make_shared<std::promise<Result<JsonAnswer>>>();
    auto future = promise->get_future();
    if (!dispatcher.dispatch(command, std::move(args), [promise](Result<JsonAnswer> answer) {
            promise->set_value(std::move(answer));
        })) {
        return std::unexpected(std::string("not found"));
    }
    if (future.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
        return std::unexpected(std::string("no answer"));
    }
    return future.get();
}

ClipboardOffer from(std::optional<std::string> app = std::nullopt) {
    ClipboardOffer offer;
    offer.source_app = std::move(app);
    return offer;
}

class RelayTest : public StoreTest {
protected:
    void SetUp() override {
        StoreTest::SetUp();
        options.sleep = [this](std::chrono::milliseconds delay) {
            sleeps.push_back(delay);
            if (on_sleep) on_sleep();
        };
    }

    ClipboardRelay& relay() {
        if (!m_relay) m_relay = std::make_unique<ClipboardRelay>(db(), &events, options);
        return *m_relay;
    }

    // One copy by another application, saved before this returns.
    int copy(ClipboardOffer offer, ClipboardRead read) {
        FakeReader reader(std::move(read));
        relay().on_change(offer, reader);
        relay().run_pending();
        return reader.reads;
    }
    int copy(std::string text, std::optional<std::string> app = std::nullopt) {
        return copy(from(std::move(app)), text_read(std::move(text)));
    }
    void own_write() {
        ClipboardOffer offer;
        offer.own_write = true;
        FakeReader reader(text_read("never read"));
        relay().on_change(offer, reader);
        relay().run_pending();
        EXPECT_EQ(reader.reads, 0);
    }

    std::vector<std::string> event_names() {
        std::vector<std::string> names;
        for (const auto& [name, payload] : events.events()) names.push_back(name);
        return names;
    }
    std::vector<std::string> stored_contents() {
        std::vector<std::string> contents;
        auto clips = get_clips(db(), std::nullopt, std::nullopt);
        EXPECT_TRUE(clips);
        if (!clips) return contents;
        for (const auto& clip : *clips) contents.push_back(clip.content);
        return contents;
    }
    void set_settings(std::uint64_t max_bytes, std::vector<std::string> ignored) {
        Settings settings = Settings::defaults();
        settings.max_clip_bytes = max_bytes;
        settings.ignored_apps = std::move(ignored);
        ASSERT_TRUE(update_settings(db(), settings));
    }
    void break_settings() { put_raw("settings", "user", "{not json"); }

    FakeEvents events;
    ClipboardRelay::Options options;
    std::vector<std::chrono::milliseconds> sleeps;
    std::function<void()> on_sleep;

private:
    std::unique_ptr<ClipboardRelay> m_relay;
};

TEST_F(RelayTest, EachChangeFollowsTheCaptureRules) {
    struct Case {
        std::string name;
        ClipboardOffer offer;
        ClipboardRead read;
        bool read_expected;
        std::vector<std::string> stored;  // the history afterwards
        std::optional<nlohmann::json> notice;
        std::string log_prefix;
    };
    auto offer_with = [](auto change) {
        ClipboardOffer offer = from("XTerm");
        change(offer);
        return offer;
    };
    ClipboardRead no_text;
    ClipboardRead failed;
    failed.kind = ClipboardRead::Kind::Failed;
    failed.error = "the owner did not answer";
    ClipboardRead too_large;
    too_large.kind = ClipboardRead::Kind::TooLarge;
    too_large.byte_size = 9;
    ClipboardRead too_large_unknown;
    too_large_unknown.kind = ClipboardRead::Kind::TooLarge;

    const nlohmann::json large_9 = {{"reason", "too-large"}, {"byteSize", 9}, {"limit", 8}, {"token", nullptr}};
    const nlohmann::json large_unknown = {{"reason", "too-large"}, {"byteSize", nullptr}, {"limit", 8}, {"token", nullptr}};
    const std::vector<Case> cases = {
        {"own write", offer_with([](auto& o) { o.own_write = true; }), text_read("ours"), false, {}, {}, ""},
        {"marked secret", offer_with([](auto& o) { o.secret = SecretMark::Marked; }), text_read("pw"), false, {}, {}, ""},
        {"targets not listed in time", offer_with([](auto& o) { o.secret = SecretMark::Unanswered; }), text_read("pw"),
         false, {}, {}, ""},
        {"ignored application, other letter case", from("bitwarden"), text_read("pw"), false, {}, {},
         " INFO Clip ignored: copied in an ignored application app=bitwarden"},
        {"application not ignored", from("XTerm"), text_read("hello"), true, {"hello"}, {},
         " INFO Clip saved from XTerm: clip_2cf24dba5fb0 (5 chars)"},
        {"unknown application", from(), text_read("hi"), true, {"hi"}, {}, " INFO Clip saved: clip_8f434346648f (2 chars)"},
        {"no text", from(), no_text, true, {}, {}, ""},
        {"empty text", from(), text_read(""), true, {}, {}, ""},
        {"read failed", from(), failed, true, {}, {},
         " WARN Failed to read clipboard (transient) error=the owner did not answer"},
        {"exactly the limit", from(), text_read("12345678"), true, {"12345678"}, {}, ""},
        {"larger than the limit", from(), too_large, true, {}, large_9,
         " INFO Clip not saved: larger than the size limit byte_size=9 limit=8"},
        {"larger, size unknown", from(), too_large_unknown, true, {}, large_unknown,
         " INFO Clip not saved: larger than the size limit byte_size=unknown limit=8"},
        {"a reader that overshoots", from(), text_read("123456789"), true, {}, large_9, ""},
        {"NUL bytes are kept", from(), text_read(std::string("a\0b", 3)), true, {std::string("a\0b", 3)}, {}, ""},
        {"invalid UTF-8 is repaired", from(), text_read("a\xff" "b\xe2\x82"), true, {"a\uFFFDb\uFFFD"}, {},
         " INFO Clipboard text was not valid UTF-8: stored with replacement characters byte_size=5"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(clear_history(db()));
        relay().forget_last_text();
        set_settings(8, {"Bitwarden"});
        const std::size_t events_before = events.events().size();
        clear_log();

        FakeReader reader(c.read);
        relay().on_change(c.offer, reader);
        relay().run_pending();

        EXPECT_EQ(reader.reads, c.read_expected ? 1 : 0);
        if (c.read_expected) {
            EXPECT_EQ(reader.asked_limit, 8u);
        }
        EXPECT_EQ(stored_contents(), c.stored);
        const auto all = events.events();
        std::vector<nlohmann::json> notices;
        std::size_t saved = 0;
        for (std::size_t i = events_before; i < all.size(); ++i) {
            if (all[i].first == "clip-not-saved") notices.push_back(all[i].second);
            if (all[i].first == "clip-saved") {
                ++saved;
                EXPECT_EQ(all[i].second["clip"]["content"], nlohmann::json(c.stored.at(0)));
            }
        }
        EXPECT_EQ(saved, c.stored.size());
        EXPECT_EQ(notices, c.notice ? std::vector<nlohmann::json>{*c.notice} : std::vector<nlohmann::json>{});
        if (!c.log_prefix.empty()) {
            EXPECT_EQ(count_logged_with_prefix(c.log_prefix), 1u);
        }
        for (const auto& line : log_lines()) EXPECT_EQ(line.find("pw"), std::string::npos) << line;
    }
}

TEST_F(RelayTest, OddTextsListAndSearchLikeAnyOther) {
    copy(std::string("before\0after", 12));
    copy("broken \xC0\xAF tail");
    auto clips = get_clips(db(), std::nullopt, std::nullopt);
    ASSERT_TRUE(clips) << clips.error();
    ASSERT_EQ(clips->size(), 2u);
    EXPECT_EQ((*clips)[0].content, "broken \uFFFD\uFFFD tail");
    EXPECT_EQ((*clips)[1].content, std::string("before\0after", 12));
    EXPECT_EQ((*clips)[1].byte_size, 12u);
    auto found = get_clips(db(), std::string("tail"), std::nullopt);
    ASSERT_TRUE(found) << found.error();
    EXPECT_EQ(found->size(), 1u);
    auto content = get_clip_content(db(), (*clips)[1].id);
    ASSERT_TRUE(content);
    EXPECT_EQ(*content, std::string("before\0after", 12));
}

TEST_F(RelayTest, TheSameTextCountsAgainAfterOwnWritesAndDeletes) {
    Dispatcher dispatcher(db(), [&] {
        Ports ports;
        ports.relay = &relay();
        return ports;
    }());
    auto saves = [&] { return std::ranges::count(event_names(), std::string("clip-saved")); };

    copy("A");
    copy("A");
    EXPECT_EQ(saves(), 1) << "a repeated copy is skipped";
    copy("B");
    copy("A");
    EXPECT_EQ(saves(), 3) << "only the last text counts";
    own_write();
    copy("A");
    EXPECT_EQ(saves(), 4) << "after our own write the text is news again";

    const std::string id = clip_id_for_hash(sha256_hex("A"));
    ASSERT_TRUE(call(dispatcher, "delete_clip", {{"clipId", id}}));
    copy("A");
    EXPECT_EQ(saves(), 5) << "a deleted text is stored again";
    EXPECT_EQ(stored_contents(), (std::vector<std::string>{"A", "B"}));

    ASSERT_TRUE(call(dispatcher, "clear_history", nlohmann::json::object()));
    copy("A");
    EXPECT_EQ(stored_contents(), (std::vector<std::string>{"A"}));
}

TEST_F(RelayTest, AFailedSaveIsRetriedWithBackOffUntilItSucceeds) {
    break_settings();
    // The store refuses new clips while the settings do not read; the user mends them meanwhile.
    on_sleep = [&] {
        if (sleeps.size() == 2) put_raw("settings", "user", serialize_settings(Settings::defaults()).value());
    };
    copy("kept despite a hiccup");
    EXPECT_EQ(sleeps, (std::vector<std::chrono::milliseconds>{200ms, 400ms}));
    EXPECT_EQ(stored_contents(), std::vector<std::string>{"kept despite a hiccup"});
    EXPECT_EQ(count_logged_with_prefix(" WARN Failed to save clip (transient)"), 2u);
    EXPECT_EQ(event_names(), std::vector<std::string>{"clip-saved"});
}

TEST_F(RelayTest, WhenEveryAttemptFailsThePageIsToldAndTheNextCopySavesIt) {
    break_settings();
    copy("unlucky");
    EXPECT_EQ(sleeps, (std::vector<std::chrono::milliseconds>{200ms, 400ms, 800ms, 1600ms}));
    ASSERT_EQ(event_names(), std::vector<std::string>{"clip-not-saved"});
    EXPECT_EQ(events.events().at(0).second,
              (nlohmann::json{{"reason", "failed"}, {"byteSize", 7}, {"limit", nullptr}, {"token", nullptr}}));
    EXPECT_EQ(count_logged_with_prefix("ERROR Failed to save clip error=Failed to deserialize settings"), 1u);

    put_raw("settings", "user", serialize_settings(Settings::defaults()).value());
    copy("unlucky");
    EXPECT_EQ(stored_contents(), std::vector<std::string>{"unlucky"});
}

TEST_F(RelayTest, ATextThatLooksSecretIsHeldUntilTheNextChange) {
    options.looks_secret = [](std::string_view text) {
        return text.starts_with("token:") ? std::optional(SecretKind::HighEntropy) : std::nullopt;
    };
    Dispatcher dispatcher(db(), [&] {
        Ports ports;
        ports.relay = &relay();
        return ports;
    }());
    auto save_kept_clip = [&](const std::string& token) { return call(dispatcher, "save_kept_clip", {{"token", token}}); };
    auto last_token = [&] { return events.events().back().second["token"].get<std::string>(); };

    copy("token:abc123", "XTerm");
    ASSERT_EQ(event_names(), std::vector<std::string>{"clip-not-saved"});
    EXPECT_EQ(events.events().back().second["reason"], "secret");
    EXPECT_EQ(events.events().back().second["byteSize"], 12);
    EXPECT_TRUE(stored_contents().empty());
    for (const auto& line : log_lines()) EXPECT_EQ(line.find("abc123"), std::string::npos) << line;

    const std::string token = last_token();
    EXPECT_EQ(token.size(), 32u);
    EXPECT_EQ(save_kept_clip("not-the-token").error(), kKeptClipGoneText);
    auto saved = save_kept_clip(token);
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ((*saved)["content"], "token:abc123");
    EXPECT_EQ((*saved)["sourceApp"], "XTerm");
    EXPECT_EQ(save_kept_clip(token).error(), kKeptClipGoneText) << "a token saves once";
    EXPECT_EQ(event_names().back(), "clip-saved");

    // Another change ends the hold, whatever it was.
    copy("token:later");
    const std::string second = last_token();
    own_write();
    EXPECT_EQ(save_kept_clip(second).error(), kKeptClipGoneText);

    // With the policy off, such texts are stored at once.
    Settings settings = Settings::defaults();
    settings.keep_secrets_out = false;
    ASSERT_TRUE(update_settings(db(), settings));
    copy("token:stored");
    EXPECT_EQ(stored_contents().front(), "token:stored");
}

// The program's own detector decides by default: each kind of secret is held and logged by its kind
// alone, ordinary text next to it is stored, and with keepSecretsOut off the same copies are stored.
TEST_F(RelayTest, TheDetectorKeepsSecretsOutUnlessTheSettingIsOff) {
    const std::vector<std::pair<std::string, std::string>> secrets = {
        {"AKIAQ3EGUNFTZ7XK4PWM", "cloud-key"},
        {"ghp_Zk8dQ2rT5vX9bN3mL6pW1sY4hJ7cF0gA2eK5", "code-host-token"},
        {"card: 4111 1111 1111 1111 exp 12/29", "payment-card"},
        {"-----BEGIN OPENSSH PRIVATE KEY-----\nb3BlbnNzaC1rZXktdjEAAAAABG5vbmUAAAAEbm9uZQAAAAAAAAABAAAAMwAAAAtzc2gtZW\n"
         "-----END OPENSSH PRIVATE KEY-----\n",
         "private-key"},
        {"  q8#Vz!2mRw$7LpXe^4Tk  ", "high-entropy"},
    };
    const std::vector<std::string> ordinary = {"git commit -m 'fix the build'", "4111 1111 1111 1112",
                                               "https://example.org/a/b?c=d", "ordinary words"};
    const auto logged_kind = [](const std::string& kind) {
        const std::string record = "Clip not saved: looks like a secret kind=" + kind + " byte_size=";
        return std::ranges::any_of(log_lines(), [&](const std::string& line) { return line.contains(record); });
    };
    for (const auto& [text, kind] : secrets) {
        SCOPED_TRACE(kind);
        const std::size_t before = events.events().size();
        copy(text, "XTerm");
        ASSERT_EQ(events.events().size(), before + 1);
        EXPECT_EQ(events.events().back().first, "clip-not-saved");
        EXPECT_EQ(events.events().back().second["reason"], "secret");
        EXPECT_TRUE(logged_kind(kind));
    }
    for (const auto& text : ordinary) copy(text);
    EXPECT_EQ(stored_contents(), (std::vector<std::string>(ordinary.rbegin(), ordinary.rend())));
    for (const auto& line : log_lines()) {
        for (const auto& [text, kind] : secrets) EXPECT_EQ(line.find(text.substr(2, 12)), std::string::npos) << line;
    }

    Settings settings = Settings::defaults();
    settings.keep_secrets_out = false;
    ASSERT_TRUE(update_settings(db(), settings));
    for (const auto& [text, kind] : secrets) copy(text);
    EXPECT_EQ(stored_contents().size(), ordinary.size() + secrets.size());
}

TEST_F(RelayTest, TheSaverThreadSavesWhatTheWatcherRead) {
    relay().start();
    for (const char* text : {"first", "second", "third"}) {
        FakeReader reader(text_read(text));
        relay().on_change(from("XTerm"), reader);
    }
    ASSERT_TRUE(wait_for_log_prefix(" INFO Clip saved from XTerm: clip_", 20s));
    for (int i = 0; i < 400 && stored_contents().size() < 3; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(stored_contents(), (std::vector<std::string>{"third", "second", "first"}));
    relay().stop();
}

TEST(Utf8Repair, ReplacesEachMaximalBadSubpart) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"plain", "plain"},
        {"caf\xC3\xA9 \xF0\x9F\x98\x80", "caf\xC3\xA9 \xF0\x9F\x98\x80"},
        {"\xC0\x80", "\uFFFD\uFFFD"},                  // overlong NUL
        {"\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD"},        // a surrogate
        {"\xF4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD"},  // beyond U+10FFFF
        {"\xE2\x82", "\uFFFD"},                        // cut short at the end
        {"\xE2\x82x", "\uFFFDx"},                      // cut short before ASCII
        {"\x80\xBF", "\uFFFD\uFFFD"},                  // lone continuation bytes
        {std::string("\0", 1), std::string("\0", 1)},
    };
    for (const auto& [in, out] : cases) {
        SCOPED_TRACE(in);
        EXPECT_EQ(to_valid_utf8(in), out);
    }
    EXPECT_EQ(utf16_length("a\xC3\xA9\xF0\x9F\x98\x80"), 4u);
}

}  // namespace
}  // namespace vessly::test
