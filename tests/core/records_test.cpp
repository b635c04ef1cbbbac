/*
 * Checks how clips and settings are written to JSON and read back, along with the timestamps and
 * ids they contain. Writing gives one fixed text with camelCase keys, while reading also accepts
 * snake_case keys, drops unknown members and rejects damaged bodies with a prefixed message. The
 * preview reader is measured against the full reader: for the same body it must give the same
 * clip, only with shorter text. Most tests start from one complete clip body and change a single
 * part of it, so that a failure points to that part.
 */
#include <gtest/gtest.h>

#include "vessly/core/records.hpp"

namespace vessly::core {
namespace {

// A complete body exactly as serialize_clip writes it, so it serves both as input and as the
// expected output, byte for byte. Its id and contentHash belong to the content "abc".
const char* kCamelClip =
    R"({"id":"clip_ba7816bf8f01","content":"abc","contentType":"text","contentHash":"ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad","sourceApp":"XTerm","isPinned":true,"byteSize":3,"createdAt":"2026-01-31T09:15:02.417+00:00","contentSubtype":"code"})";

TEST(ClipRecord, WritesEveryKeyInDeclarationOrder) {
    ClipEntry clip;
    clip.id = "clip_x";
    clip.content = "a\"b";
    clip.content_hash = "h";
    clip.byte_size = 3;
    clip.created_at = "t";
    auto text = serialize_clip(clip);
    ASSERT_TRUE(text);
    // Members without a value are written as null rather than left out, and the order of the keys
    // is fixed, so equal clips give equal text.
    EXPECT_EQ(*text,
              R"({"id":"clip_x","content":"a\"b","contentType":"text","contentHash":"h","sourceApp":null,)"
              R"("isPinned":false,"byteSize":3,"createdAt":"t","contentSubtype":null})");
}

TEST(ClipRecord, SnakeCaseBodyReadsAsTheSameClipAndWritesBackCamelCase) {
    const char* snake =
        R"({"id":"clip_ba7816bf8f01","content":"abc","content_type":"text","content_hash":"ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad","source_app":"XTerm","is_pinned":true,"byte_size":3,"created_at":"2026-01-31T09:15:02.417+00:00","content_subtype":"code","unknown":[1,2]})";
    auto from_snake = deserialize_clip(snake);
    auto from_camel = deserialize_clip(kCamelClip);
    ASSERT_TRUE(from_snake) << from_snake.error();
    ASSERT_TRUE(from_camel) << from_camel.error();
    EXPECT_EQ(*from_snake, *from_camel);
    // The unknown member is gone after the round trip, and the old key forms are replaced: reading
    // and saving a snake_case body converts it.
    EXPECT_EQ(*serialize_clip(*from_snake), kCamelClip);
}

TEST(ClipRecord, MissingOptionalMembersReadAsNoneAndWriteAsNull) {
    // The only keys left out are sourceApp and contentSubtype; a missing required member is an
    // error, as the malformed bodies further down show.
    auto clip = deserialize_clip(
        R"({"id":"i","content":"c","contentType":"image","contentHash":"h","isPinned":false,"byteSize":1,"createdAt":"t"})");
    ASSERT_TRUE(clip) << clip.error();
    EXPECT_EQ(clip->content_type, ClipContentType::Image);
    EXPECT_FALSE(clip->source_app);
    EXPECT_FALSE(clip->content_subtype);
    auto text = *serialize_clip(*clip);
    EXPECT_NE(text.find(R"("sourceApp":null)"), std::string::npos);
    EXPECT_NE(text.find(R"("contentSubtype":null)"), std::string::npos);
}

struct BadBody {
    const char* name;
    std::string body;
    // A part of the expected message, not all of it, so the wording around it may change.
    const char* reason_part;
};

// Returns the complete clip body with the first occurrence of one part replaced. If the part is
// not there, the check names it and replace() then throws, so a case cannot silently run on an
// unchanged body.
std::string clip_with(const std::string& replace_from, const std::string& replace_to) {
    std::string body = kCamelClip;
    auto at = body.find(replace_from);
    EXPECT_NE(at, std::string::npos) << replace_from;
    return body.replace(at, replace_from.size(), replace_to);
}

TEST(ClipRecord, RejectsMalformedBodiesWithThePrefix) {
    // The two key forms count as one field: created_at beside createdAt is a duplicate, reported
    // under the camelCase name. Repeated keys need a check of their own, because a parse into a
    // map would keep just one of the values without a word.
    const std::vector<BadBody> cases = {
        {"upper-case type", clip_with(R"("contentType":"text")", R"("contentType":"TEXT")"), "unknown variant `TEXT`"},
        {"unknown type", clip_with(R"("contentType":"text")", R"("contentType":"html")"), "unknown variant `html`"},
        {"both key forms", clip_with(R"("createdAt")", R"("created_at":"x","createdAt")"), "duplicate field `createdAt`"},
        {"same key twice", clip_with(R"("isPinned":true)", R"("isPinned":true,"isPinned":false)"), "duplicate field `isPinned`"},
        {"negative size", clip_with(R"("byteSize":3)", R"("byteSize":-3)"), "byteSize"},
        {"fractional size", clip_with(R"("byteSize":3)", R"("byteSize":3.5)"), "byteSize"},
        {"textual size", clip_with(R"("byteSize":3)", R"("byteSize":"3")"), "byteSize"},
        {"missing content", clip_with(R"("content":"abc",)", ""), "missing field `content`"},
        {"source app not text", clip_with(R"("sourceApp":"XTerm")", R"("sourceApp":5)"), "sourceApp"},
        {"not an object", "[1,2]", "expected struct ClipEntry"},
        {"not json", "plain text", "parse error"},
        {"empty", "", "parse error"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto clip = deserialize_clip(c.body);
        ASSERT_FALSE(clip);
        EXPECT_TRUE(clip.error().starts_with("Failed to deserialize clip: ")) << clip.error();
        EXPECT_NE(clip.error().find(c.reason_part), std::string::npos) << clip.error();
    }
}

TEST(ClipRecord, DuplicateKeysInsideNestedValuesDoNotCount) {
    // The repeated key sits inside the value of an unknown member. Just the clip's own members
    // must be unique.
    auto clip = deserialize_clip(clip_with(R"("id")", R"("extra":{"a":1,"a":2},"id")"));
    EXPECT_TRUE(clip) << clip.error();
}

// A body big enough to be read by the member walk: `lead` repeated past 64 KiB, then `tail`, as the
// text of a clip whose other members come before and after it.
std::string big_body(const std::string& lead, const std::string& tail, const std::string& members_after = "") {
    std::string text;
    while (text.size() < 70 * 1024) text += lead;
    // The tail ends the text with a piece of the caller's choice, such as a lone backslash, whose
    // escape then stands right before the closing quote.
    text += tail;
    ClipEntry clip;
    clip.id = "clip_big";
    clip.content = text;
    // Reading does not compare the hash with the content, so any text will do.
    clip.content_hash = "h";
    clip.byte_size = text.size();
    clip.created_at = "t";
    clip.source_app = "Editor";
    auto body = *serialize_clip(clip);
    // Inserted just before the closing brace, so the extra members follow the long text and are
    // found only by a reader that gets past it correctly.
    if (!members_after.empty()) body.insert(body.size() - 1, members_after);
    return body;
}

// The full read followed by prefix_chars is the reference, and the preview must equal it in every
// member, not only in the text. One small body is included, so that both sizes give the same
// result.
TEST(ClipPreview, ReadsAsTheWholeReadWithItsTextCutAtACharacter) {
    struct Case {
        const char* name;
        std::string body;
    };
    // Each character kind fills the text from its start, so that the cut falls inside its escapes or
    // sequences at every preview length of the loop below.
    const std::vector<Case> cases = {
        {"small body", kCamelClip},
        {"ascii", big_body("lorem ipsum ", "end")},
        {"two-byte", big_body("é", "")},
        {"three-byte", big_body("€", "x")},
        {"four-byte", big_body("😀", "")},
        {"control escapes", big_body("\n\t\x01\x1f", "")},
        {"quotes and backslashes", big_body("\"\\\\\"", "\\")},
        {"mixed", big_body("a\"😀\\\n€", "")},
        {"escaped key elsewhere", big_body("x", "", R"(,"n\u0061me":"v")")},
        {"nested member after", big_body("x", "", R"(,"extra":{"content":"no"})")},
        {"blank around members", [] {
             // Puts blanks before and after the opening brace and after the closing one, which
             // JSON allows between its parts.
             auto body = big_body("y", "");
             body.replace(0, 1, " \n{ ");
             return body + "\n ";
         }()},
    };
    // Surrogate pairs are how other writers may spell characters beyond the first plane.
    std::string surrogates = big_body("z", "");
    {
        const auto at = surrogates.find("zzz");
        std::string escaped;
        // Each pair is 12 bytes in the body but a single character of 4 bytes once read. With 8000
        // pairs at the start of the text, even the cut at 2001 characters falls among them.
        for (int i = 0; i < 8000; ++i) escaped += R"(\ud83d\ude00)";
        surrogates.insert(at, escaped);
    }
    auto all = cases;
    all.push_back({"surrogate escapes", surrogates});
    for (const auto& c : all) {
        auto whole = deserialize_clip(c.body);
        ASSERT_TRUE(whole) << c.name << ": " << whole.error();
        // The short lengths end at different places within the repeated pieces, and 0 must give an
        // empty text with all other members intact. 2000 and 2001 are one character apart.
        for (std::size_t chars : {0, 1, 2, 3, 5, 7, 11, 2000, 2001}) {
            SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(chars) + " characters");
            auto preview = deserialize_clip_preview(c.body, chars);
            ASSERT_TRUE(preview) << preview.error();
            ClipEntry expected = *whole;
            // Cut by characters from the decoded text, so an escape such as \n counts as one,
            // whatever its length in the body.
            expected.content = std::string(prefix_chars(whole->content, chars));
            EXPECT_EQ(*preview, expected);
        }
    }
}

TEST(ClipPreview, BigBodiesThatDoNotReadFailAsTheWholeReadDoes) {
    const std::string good = big_body("abc ", "");
    // Where the text member begins. The key and the opening quote take 11 bytes, so an offset of
    // 20 lies 9 characters into the text, inside the preview. The other bad escape, 200 bytes
    // before the end, is still within the text, as the members after it take up fewer bytes than
    // that.
    const auto content_at = good.find(R"("content":")");
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"content twice", std::string(good).insert(1, R"("content":"x",)")},
        {"member twice", std::string(good).insert(1, R"("isPinned":true,)")},
        {"unterminated text", good.substr(0, good.size() / 2)},
        {"bad escape in the text", std::string(good).insert(content_at + 20, R"(\q)")},
        {"bad escape past the preview", std::string(good).insert(good.size() - 200, R"(\q)")},
        {"ill-typed member", std::string(good).insert(1, R"("byteSize":"3",)")},
        {"trailing garbage", good + "x"},
    };
    for (const auto& [name, body] : cases) {
        SCOPED_TRACE(name);
        auto whole = deserialize_clip(body);
        auto preview = deserialize_clip_preview(body, kListedChars);
        // Every case is refused by the full read, including the one the preview accepts below.
        ASSERT_FALSE(whole);
        if (std::string_view(name) == "bad escape past the preview") {
            // Past the preview the text is not read: damage there shows when the whole text is
            // asked for, which is the point of not reading it for a listing.
            EXPECT_TRUE(preview) << preview.error();
            continue;
        }
        ASSERT_FALSE(preview);
        EXPECT_TRUE(preview.error().starts_with("Failed to deserialize clip: ")) << preview.error();
    }
}

// The whole default record, with each member written out. A new setting or a changed default has
// to be entered here too. maxClipBytes is 10 * 1024 * 1024.
const char* kSettings =
    R"({"id":"user","hotkey":"Super+Shift+V","historySize":5000,"ignoredApps":["KeePassXC","Bitwarden","1Password"],"theme":"system","pasteWithoutFormatting":false,"apiUrl":null,"apiToken":null,"email":null,"maxClipBytes":10485760,"forgetAfterSeconds":0,"keepSecretsOut":true,"ignoreNextCopyHotkey":"","startAtLogin":false})";

TEST(SettingsRecord, DefaultsWriteAsTheDocumentedRecord) {
    // Unset account members are written as null, but the unset hotkey as an empty text; the two
    // are not interchangeable in this comparison.
    EXPECT_EQ(*serialize_settings(Settings::defaults()), kSettings);
}

TEST(SettingsRecord, AnEarlierVersionsStoredDefaultsStayAsSaved) {
    // Records saved before the default hotkey changed carry the old one; reading them keeps it, so the
    // user's panel still opens with the key they know.
    auto settings = deserialize_settings(
        R"({"id":"user","hotkey":"CmdOrCtrl+Shift+C","historySize":5000,"ignoredApps":["1Password","Bitwarden","Apple Passwords"],"theme":"system","pasteWithoutFormatting":false})");
    ASSERT_TRUE(settings) << settings.error();
    EXPECT_EQ(settings->hotkey, "CmdOrCtrl+Shift+C");
    // The saved list replaces the default one as it is, in its own order; names from the current
    // defaults are not merged in.
    EXPECT_EQ(settings->ignored_apps, (std::vector<std::string>{"1Password", "Bitwarden", "Apple Passwords"}));
}

TEST(SettingsRecord, ReadsWithoutOptionalsAndDropsExtraKeys) {
    auto settings = deserialize_settings(
        R"({"extra":true,"theme":"dark","id":"other","hotkey":"Alt+V","history_size":0,"ignored_apps":[],"paste_without_formatting":true})");
    ASSERT_TRUE(settings) << settings.error();
    // Zero is a value like any other and must not be mistaken for an absent member, which would
    // give the default.
    EXPECT_EQ(settings->history_size, 0u);
    EXPECT_EQ(settings->id, "other");
    // The output follows the order of the record, not that of the input, and the members that were
    // absent appear with their defaults.
    EXPECT_EQ(*serialize_settings(*settings),
              R"({"id":"other","hotkey":"Alt+V","historySize":0,"ignoredApps":[],"theme":"dark","pasteWithoutFormatting":true,"apiUrl":null,"apiToken":null,"email":null,"maxClipBytes":10485760,"forgetAfterSeconds":0,"keepSecretsOut":true,"ignoreNextCopyHotkey":"","startAtLogin":false})");
}

TEST(SettingsRecord, LaterMembersKeepTheirValuesAndReadAsDefaultsWhenAbsentOrNull) {
    // One of the later members is spelled in snake_case here, so both key forms are accepted for
    // them as well.
    auto settings = deserialize_settings(
        R"({"id":"user","hotkey":"a","historySize":1,"ignoredApps":[],"theme":"x","pasteWithoutFormatting":false,)"
        R"("maxClipBytes":2048,"forget_after_seconds":3600,"keepSecretsOut":false,"ignoreNextCopyHotkey":"Alt+I","startAtLogin":true})");
    ASSERT_TRUE(settings) << settings.error();
    EXPECT_EQ(settings->max_clip_bytes, 2048u);
    EXPECT_EQ(settings->forget_after_seconds, 3600u);
    EXPECT_FALSE(settings->keep_secrets_out);
    EXPECT_EQ(settings->ignore_next_copy_hotkey, "Alt+I");
    EXPECT_TRUE(settings->start_at_login);

    auto nulls = deserialize_settings(
        R"({"id":"user","hotkey":"a","historySize":1,"ignoredApps":[],"theme":"x","pasteWithoutFormatting":false,)"
        R"("maxClipBytes":null,"forgetAfterSeconds":null,"keepSecretsOut":null,"ignoreNextCopyHotkey":null,"startAtLogin":null})");
    ASSERT_TRUE(nulls) << nulls.error();
    // Null counts as absent for these members, so each falls back to its default. For
    // keepSecretsOut that means true, not the false an empty value might suggest.
    EXPECT_EQ(nulls->max_clip_bytes, kDefaultMaxClipBytes);
    EXPECT_EQ(nulls->forget_after_seconds, 0u);
    EXPECT_TRUE(nulls->keep_secrets_out);
    EXPECT_EQ(nulls->ignore_next_copy_hotkey, "");
    EXPECT_FALSE(nulls->start_at_login);
}

TEST(SettingsRecord, RejectsMissingOrIllTypedMembers) {
    // Absent later members are fine, as in the first cases, but a missing theme is an error. A
    // later member that is present must still have the right type: the number 1 is not taken for
    // true, nor "1d" for a number of seconds.
    const std::vector<std::pair<std::string, const char*>> cases = {
        {R"({"id":"user","hotkey":"a","historySize":1,"ignoredApps":[],"pasteWithoutFormatting":false})", "missing field `theme`"},
        {R"({"id":"user","hotkey":"a","historySize":-1,"ignoredApps":[],"theme":"x","pasteWithoutFormatting":false})", "historySize"},
        {R"({"id":"user","hotkey":"a","historySize":1.5,"ignoredApps":[],"theme":"x","pasteWithoutFormatting":false})", "historySize"},
        {R"({"id":"user","hotkey":"a","historySize":1,"ignoredApps":[3],"theme":"x","pasteWithoutFormatting":false})", "ignoredApps"},
        {R"({"id":"user","hotkey":"a","historySize":1,"historySize":2,"ignoredApps":[],"theme":"x","pasteWithoutFormatting":false})", "duplicate field `historySize`"},
        {R"({"id":"user","hotkey":"a","historySize":1,"ignoredApps":[],"theme":"x","pasteWithoutFormatting":"no"})", "pasteWithoutFormatting"},
        {R"({"id":"user","hotkey":"a","historySize":1,"ignoredApps":[],"theme":"x","pasteWithoutFormatting":false,"maxClipBytes":-1})", "maxClipBytes"},
        {R"({"id":"user","hotkey":"a","historySize":1,"ignoredApps":[],"theme":"x","pasteWithoutFormatting":false,"keepSecretsOut":"yes"})", "keepSecretsOut"},
        {R"({"id":"user","hotkey":"a","historySize":1,"ignoredApps":[],"theme":"x","pasteWithoutFormatting":false,"startAtLogin":1})", "startAtLogin"},
        {R"({"id":"user","hotkey":"a","historySize":1,"ignoredApps":[],"theme":"x","pasteWithoutFormatting":false,"ignoreNextCopyHotkey":false})", "ignoreNextCopyHotkey"},
        {R"({"id":"user","hotkey":"a","historySize":1,"ignoredApps":[],"theme":"x","pasteWithoutFormatting":false,"forgetAfterSeconds":"1d"})", "forgetAfterSeconds"},
    };
    // The cases have no names, so the body itself identifies a failing one.
    for (const auto& [body, part] : cases) {
        SCOPED_TRACE(body);
        auto settings = deserialize_settings(body);
        ASSERT_FALSE(settings);
        EXPECT_TRUE(settings.error().starts_with("Failed to deserialize settings: ")) << settings.error();
        EXPECT_NE(settings.error().find(part), std::string::npos) << settings.error();
    }
}

TEST(Timestamps, FractionUsesTheFewestOfThreeSixOrNineDigits) {
    const std::int64_t base = 1'769'850'902LL * 1'000'000'000LL;  // 2026-01-31T09:15:02Z
    EXPECT_EQ(format_rfc3339(base), "2026-01-31T09:15:02+00:00");
    EXPECT_EQ(format_rfc3339(base + 417'000'000), "2026-01-31T09:15:02.417+00:00");
    // 417.1 milliseconds need more than three digits, so six are written, with zeros at the end.
    // One nanosecond more, in the next line, takes all nine.
    EXPECT_EQ(format_rfc3339(base + 417'100'000), "2026-01-31T09:15:02.417100+00:00");
    EXPECT_EQ(format_rfc3339(base + 417'100'001), "2026-01-31T09:15:02.417100001+00:00");
    EXPECT_EQ(format_rfc3339(base + 1'000), "2026-01-31T09:15:02.000001+00:00");
    // Byte order of the texts is time order.
    EXPECT_LT(format_rfc3339(base), format_rfc3339(base + 1));
    // The lengths differ, yet the order holds: after the common "02.417" one text goes on with "+"
    // and the other with "0", and "+" has the lower byte value. It is also lower than ".", which
    // settles the case without a fraction. The listing by last use relies on this.
    EXPECT_LT(format_rfc3339(base + 417'000'000), format_rfc3339(base + 417'000'001));
    // The offset is written the same way each time; a "Z" in its place would sort after the digits
    // and the point.
    EXPECT_TRUE(now_rfc3339().ends_with("+00:00"));
}

TEST(Hashing, ClipIdsComeFromTheSha256OfTheBytes) {
    EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // The id is "clip_" and the first 12 hex digits of the hash.
    EXPECT_EQ(clip_id_for_hash(sha256_hex("abc")), "clip_ba7816bf8f01");
    // Empty content has a hash as well, so it gets an ordinary id and needs no special case.
    EXPECT_EQ(clip_id_for_hash(sha256_hex("")), "clip_e3b0c44298fc");
}

}  // namespace
}  // namespace vessly::core
