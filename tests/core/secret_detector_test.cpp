// The secret detector's rules, as tables: made-up secrets of the right shape for each kind (none of
// them is a real credential), and ordinary copies that look a little like them and must be kept.

#include "vessly/core/secret_detector.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

namespace vessly::core {
namespace {

struct Case {
    const char* name;
    std::string text;
    std::optional<SecretKind> kind;
};

void expect_cases(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto kind = detect_secret(c.text);
        EXPECT_EQ(kind, c.kind) << "got " << (kind ? to_string(*kind) : "none") << ", expected "
                                << (c.kind ? to_string(*c.kind) : "none");
    }
}

const std::string kKeyBody =
    "PtYgjmUhBel31iEl2hpChYgCfrL1spNxnyVmihA/2O76UMFxFkM/R5Kjp1vRt+1f\n"
    "jORS/6ilI8ihN5KXSc7Tvo/hBKqFYY/kv5ZJr3J1TWDtkwtDDb+xHKas1VOqg6YY\n"
    "ZYn9ZhyiA4uoRgnatmUdjAWtGSU8po+799NksnRH9ucAUsdMlHUvTCQCyEZDz/Td\n";

TEST(SecretDetector, FindsPrivateKeyBlocks) {
    const std::string escaped_body = "PtYgjmUhBel31iEl2hpChYgCfrL1spNxnyVmihA/2O76UMFxFkM/R5Kjp1vRt+1f";
    expect_cases({
        {"pkcs8", "-----BEGIN PRIVATE KEY-----\n" + kKeyBody + "-----END PRIVATE KEY-----\n",
         SecretKind::PrivateKey},
        {"rsa with crlf", "-----BEGIN RSA PRIVATE KEY-----\r\n" + kKeyBody + "-----END RSA PRIVATE KEY-----",
         SecretKind::PrivateKey},
        {"ec in prose", "here is the key:\n-----BEGIN EC PRIVATE KEY-----\n" + kKeyBody,
         SecretKind::PrivateKey},
        {"openssh", "-----BEGIN OPENSSH PRIVATE KEY-----\n" + kKeyBody + "-----END OPENSSH PRIVATE KEY-----",
         SecretKind::PrivateKey},
        {"encrypted pem with headers",
         "-----BEGIN RSA PRIVATE KEY-----\nProc-Type: 4,ENCRYPTED\nDEK-Info: "
         "AES-128-CBC,3F2A9C1D4B5E6F70\n\n" +
             kKeyBody + "-----END RSA PRIVATE KEY-----",
         SecretKind::PrivateKey},
        {"pgp block", "-----BEGIN PGP PRIVATE KEY BLOCK-----\n\n" + kKeyBody, SecretKind::PrivateKey},
        {"indented in yaml", "tls:\n  key: |\n    -----BEGIN PRIVATE KEY-----\n    " + escaped_body + "\n",
         SecretKind::PrivateKey},
        {"escaped in a json string",
         R"({"type": "service_account", "private_key": "-----BEGIN PRIVATE KEY-----\n)" + escaped_body +
             R"(\n-----END PRIVATE KEY-----\n"})",
         SecretKind::PrivateKey},
        {"truncated copy", "-----BEGIN PRIVATE KEY-----\nPtYgjmUhBel31iEl2hpChYgCfrL1spNxnyVm",
         SecretKind::PrivateKey},
        // Near-misses: the marker alone, as code and docs quote it, and public material.
        {"marker in code", R"(constexpr auto kBegin = "-----BEGIN RSA PRIVATE KEY-----";)", std::nullopt},
        {"marker in prose", "Paste the block that starts with -----BEGIN OPENSSH PRIVATE KEY----- here.",
         std::nullopt},
        {"marker then prose", "-----BEGIN PRIVATE KEY-----\nand then the key follows on the next lines",
         std::nullopt},
        {"marker then a word", "-----BEGIN PRIVATE KEY-----\nPasteTheBodyOfYourKeyHereAndSaveTheFile\n",
         std::nullopt},
        {"public key", "-----BEGIN PUBLIC KEY-----\n" + kKeyBody + "-----END PUBLIC KEY-----", std::nullopt},
        {"certificate", "-----BEGIN CERTIFICATE-----\n" + kKeyBody + "-----END CERTIFICATE-----",
         std::nullopt},
        {"short body", "-----BEGIN PRIVATE KEY-----\nMIIEvQIBADAN\n-----END PRIVATE KEY-----", std::nullopt},
    });
}

TEST(SecretDetector, FindsTokensByTheirFixedPrefixes) {
    const std::string jwt =
        "eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9."
        "eyJzdWIiOiIxMjM0NTY3ODkwIiwibmFtZSI6IkpvaG4gRG9lIiwiaWF0IjoxNTE2Mj"
        "M5MDIyfQ.SflKxwRJSMeKKF2QT4fwpMeJf36POk6yJV_adQssw5c";
    expect_cases({
        {"access key id", "AKIAIOSFODNN7EXAMPLE", SecretKind::CloudKey},
        {"temporary key id in a config line", "aws_access_key_id = ASIAQ3EGRX7BFJ2KXM5N\n",
         SecretKind::CloudKey},
        {"api key", "AIza3_YNBDRzrZSgqbjG3uhkWKFLf6xuI5aHUQP", SecretKind::CloudKey},
        {"personal token", "ghp_bYrEqmSM9wCZ7Uw9xfogoEmvnEN5N1aE6PwZ", SecretKind::CodeHostToken},
        {"app token in an export", "export TOKEN=ghs_bYrEqmSM9wCZ7Uw9xfogoEmvnEN5N1aE6PwZ",
         SecretKind::CodeHostToken},
        {"fine-grained token",
         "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",
         SecretKind::CodeHostToken},
        {"project token in quotes", R"(token: "glpat-d6Vw5DQL05HA064GiIjH")", SecretKind::CodeHostToken},
        {"bot token", "xoxb-000000000000-0000000000000-AbCdEfGhIjKlMnOpQrStUvWx", SecretKind::ChatToken},
        {"user token", "Authorization: Bearer xoxp-1111111111-2222222222-3333333333-abcdef0123456789",
         SecretKind::ChatToken},
        {"app-level token", "xapp-1-A0123456789-0123456789012-abcdef0123456789", SecretKind::ChatToken},
        {"bot id and secret", "BOT_TOKEN=123456789:AAp6bR1IqfEouHgxzNNAL5wIScGebcy8F5n",
         SecretKind::ChatToken},
        {"id-dot bot token", "MTIzNDU2Nzg5MDEyMzQ1Njc4.GhIjKl.R64cXQLioDnkHIfxIq2HZt_PlJhx2jIclHkCiH",
         SecretKind::ChatToken},
        {"hooks webhook", "https://hooks.slack.com/services/T00000000/B00000000/XXXXXXXXXXXXXXXXXXXXXXXX",
         SecretKind::ChatWebhook},
        {"api webhook",
         "curl -X POST https://discord.com/api/webhooks/123456789012345678/"
         "c4xatws8phP9nhFyJfm5di4PzJ59FHz5r1pY4OjE2jBMptUsGr7CmY-uCu3ZR1zTOlUc -d '{}'",
         SecretKind::ChatWebhook},
        {"versioned api webhook",
         "https://discordapp.com/api/v10/webhooks/123456789012345678/"
         "c4xatws8phP9nhFyJfm5di4PzJ59FHz5r1pY4OjE2jBMptUsGr7CmY-uCu3ZR1zTOlUc",
         SecretKind::ChatWebhook},
        {"web token", jwt, SecretKind::JsonWebToken},
        {"web token in a header", "Authorization: Bearer " + jwt + "\n", SecretKind::JsonWebToken},
        {"unsigned web token", "eyJhbGciOiJub25lIn0.eyJzdWIiOiIxIn0.", SecretKind::JsonWebToken},
    });
}

TEST(SecretDetector, KeepsTextThatOnlyResemblesATokenShape) {
    expect_cases({
        {"key id one character too long", "AKIAIOSFODNN7EXAMPLEX", std::nullopt},
        {"key id inside a word", "xAKIAIOSFODNN7EXAMPLE", std::nullopt},
        {"key id prefix in prose", "The AKIA prefix marks a long-term key; ASIA a temporary one.",
         std::nullopt},
        {"lower-case key id", "akiaiosfodnn7example", std::nullopt},
        {"short personal token", "ghp_1234", std::nullopt},
        {"token prefix inside an identifier", "rename my_ghp_bYrEqmSM9wCZ7Uw9xfogoEmvnEN5N1aE6PwZ later",
         std::nullopt},
        {"chat prefix without digits", "xoxb-this-is-just-a-hyphenated-name-here", std::nullopt},
        {"chat prefix too short", "xoxb-12345", std::nullopt},
        {"webhook documentation url", "https://api.slack.com/messaging/webhooks#posting_with_webhooks",
         std::nullopt},
        {"webhook url without the secret", "https://discord.com/api/webhooks/123456789012345678/",
         std::nullopt},
        {"time and a word", "12:34:56 deployment finished in 35 seconds", std::nullopt},
        {"web token header alone", "eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9", std::nullopt},
        {"web token shape without alg", "value eyJ0eXAiOiJub3RlIn0.eyJzdWIiOiIxIn0.abc", std::nullopt},
        {"web token header not json", "value eyJub3QganNvbg.eyJzdWIiOiIxIn0.abc", std::nullopt},
        {"dotted name starting like a token", "eyJustAName.config.value", std::nullopt},
    });
}

TEST(SecretDetector, FindsPaymentCardNumbers) {
    expect_cases({
        {"16 digits together", "4111111111111111", SecretKind::PaymentCard},
        {"groups of four with spaces", "4111 1111 1111 1111", SecretKind::PaymentCard},
        {"groups of four with dashes", "5555-5555-5555-4444", SecretKind::PaymentCard},
        {"15 digits in 4-6-5", "3782 822463 10005", SecretKind::PaymentCard},
        {"14 digits in 4-6-4", "3056 930902 5904", SecretKind::PaymentCard},
        {"13 digits", "card: 4222222222222.", SecretKind::PaymentCard},
        {"19 digits", "4111 1111 1111 1111 110", SecretKind::PaymentCard},
        {"2-series", "2223003122003222", SecretKind::PaymentCard},
        {"in a sentence", "Please charge 6011111111111117 for the order.", SecretKind::PaymentCard},
        {"followed by expiry and code", "4111 1111 1111 1111 1225 123", SecretKind::PaymentCard},
        {"in json", R"({"number":"3530111333300000","exp":"12/29"})", SecretKind::PaymentCard},
        {"other issuers", "6200000000000005", SecretKind::PaymentCard},
        {"maestro range", "6759649826438453", SecretKind::PaymentCard},
    });
}

TEST(SecretDetector, KeepsNumbersThatAreNotCards) {
    expect_cases({
        {"fails luhn", "4111111111111112", std::nullopt},
        {"fails luhn grouped", "4111 1111 1111 1112", std::nullopt},
        {"unknown issuer passing luhn", "9111111111111110", std::nullopt},
        {"wrong length for the issuer", "411111111111116", std::nullopt},
        {"too long", "41111111111111111111", std::nullopt},
        {"decimal fraction", "x = 0.4111111111111111", std::nullopt},
        {"integer part of a decimal", "4111111111111111.25", std::nullopt},
        {"international phone number", "+4111111111111111", std::nullopt},
        {"phone number grouped", "+44 7700 900123", std::nullopt},
        {"inside an identifier", "order_4111111111111111", std::nullopt},
        {"inside a hash", "a4111111111111111f", std::nullopt},
        {"mixed separators", "4111-1111 1111-1111", std::nullopt},
        {"groups of two", "41 11 11 11 11 11 11 11", std::nullopt},
        {"time stamp in milliseconds", "1702737000123", std::nullopt},
        {"date and time", "2026-12-16 13:54:52.123", std::nullopt},
        {"isbn", "978-3-16-148410-0", std::nullopt},
        {"list of small numbers", "1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16", std::nullopt},
    });
}

TEST(SecretDetector, FindsASingleRandomLookingToken) {
    expect_cases({
        {"generated password", "FeNBTxaQWk8J#.zF#alH", SecretKind::HighEntropy},
        {"password copied with a line break", "  q7W!zR2m#Lp9vX4k$Tn6\n", SecretKind::HighEntropy},
        {"base64 of random bytes", "jORS/6ilI8ihN5KXSc7Tvo/hBKqFYY/kv5ZJr3J1", SecretKind::HighEntropy},
        {"prefixed api secret", "sk_live_9gy1CJdObOIRpFqaDZeV7G5I", SecretKind::HighEntropy},
    });
}

TEST(SecretDetector, KeepsOrdinaryCopies) {
    expect_cases({
        {"empty", "", std::nullopt},
        {"a word", "password", std::nullopt},
        {"a sentence", "The quick brown fox jumps over the lazy dog.", std::nullopt},
        {"long url",
         "https://example.com/search?q=clipboard+history&page=2&sort=recent&utm_source=newsletter&utm_medium="
         "email&utm_campaign=winter2026",
         std::nullopt},
        {"url without scheme", "www.example.org/Docs/Getting-Started_v2", std::nullopt},
        {"uuid", "550e8400-e29b-41d4-a716-446655440000", std::nullopt},
        {"upper-case uuid", "{6F9619FF-8B86-D011-B42D-00C04FC964FF}", std::nullopt},
        {"commit hash", "3f2a9c1d4b5e6f708192a3b4c5d6e7f801234567", std::nullopt},
        {"commit hash in a message",
         "Revert \"Tray: new icon\"\n\nThis reverts commit 3f2a9c1d4b5e6f708192a3b4c5d6e7f801234567.",
         std::nullopt},
        {"sha-256", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad", std::nullopt},
        {"ipv6 address", "2001:0db8:85a3:0000:0000:8a2e:0370:7334", std::nullopt},
        {"mac address", "3C:22:FB:7A:91:0E", std::nullopt},
        {"iso time stamp", "2026-12-16T13:54:52.123Z", std::nullopt},
        {"base64 of short text", "aGVsbG8gd29ybGQ=", std::nullopt},
        {"base64 of a phrase", "bWVldGluZyBhdCAxMDozMCB0b21vcnJvdw==", std::nullopt},
        {"base64 of a title", "Q2xpcGJvYXJkIGhpc3Rvcnk=", std::nullopt},
        {"code", "std::optional<SecretKind> detect_secret(std::string_view text) noexcept;", std::nullopt},
        {"call without spaces", "detect_secret(text.substr(0,42));", std::nullopt},
        {"identifier", "getElementById", std::nullopt},
        {"constant", "VESSLY_BUILD_BENCH", std::nullopt},
        {"build flag", "-DCMAKE_BUILD_TYPE=RelWithDebInfo", std::nullopt},
        {"unix path", "/home/user/Documents/Report-2026-Q4_final.pdf", std::nullopt},
        {"home path", "~/.config/vessly/Settings_v2.json", std::nullopt},
        {"windows path", "C:\\Users\\Me\\AppData\\Local\\Temp\\Build42.log", std::nullopt},
        {"e-mail address", "Jane.Doe+clips2026@example.org", std::nullopt},
        {"version", "v1.24.3-rc.1+build.456", std::nullopt},
        {"package spec", "@sveltejs/vite-plugin-svelte@5.0.3", std::nullopt},
        {"shell command", "git log --oneline -5 && make build", std::nullopt},
        {"long single word", "Donaudampfschifffahrtsgesellschaftskapitaen", std::nullopt},
        {"invalid utf-8", std::string("\xff\xfe\x80 abc \xc3"), std::nullopt},
        {"nul bytes", std::string("a\0b\0c", 5), std::nullopt},
    });
}

TEST(SecretDetector, EachKindHasItsOwnShortName) {
    std::set<std::string_view> names;
    for (auto kind : {SecretKind::PrivateKey, SecretKind::CloudKey, SecretKind::CodeHostToken,
                      SecretKind::ChatToken, SecretKind::ChatWebhook, SecretKind::JsonWebToken,
                      SecretKind::PaymentCard, SecretKind::HighEntropy}) {
        const auto name = to_string(kind);
        EXPECT_FALSE(name.empty());
        EXPECT_LE(name.size(), 16U);
        EXPECT_EQ(name.find(' '), std::string_view::npos);
        names.insert(name);
    }
    EXPECT_EQ(names.size(), 8U);
}

TEST(SecretDetector, ManyPartialShapesInOneCopyAreNotSecrets) {
    // Every rule's start marker repeated, none completed: the scan must look at each only briefly
    // and still answer correctly at the end, where a real token follows.
    std::string text;
    for (int i = 0; i < 20000; ++i)
        text += "-----BEGIN PRIVATE KEY----- eyJhbGciOiJIUzI1NiJ9. AKIA ghp_ 4111 ";
    EXPECT_EQ(detect_secret(text), std::nullopt);
    text += "ghp_bYrEqmSM9wCZ7Uw9xfogoEmvnEN5N1aE6PwZ";
    EXPECT_EQ(detect_secret(text), SecretKind::CodeHostToken);
}

}  // namespace
}  // namespace vessly::core
