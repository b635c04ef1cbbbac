#pragma once

// Recognises copies that look like secrets, so that capture can keep them out of the history.
//
// Every rule is a hand-written scanner: one pass over the text (each character is looked at a
// bounded number of times), no regular expressions, no allocation beyond a few bytes for the
// decoded header of a web token. The rules, in the order they are tried:
//   private-key      a "-----BEGIN … PRIVATE KEY-----" (or "… PRIVATE KEY BLOCK-----") line
//                    followed by at least 32 characters of base64 body, also inside a JSON string
//                    where the line breaks are written as \n.
//   cloud-key        access key ids: AKIA/ASIA/AGPA/AIDA/AROA/AIPA/ANPA/ANVA/ABIA/ACCA and 16
//                    upper-case letters or digits; API keys: "AIza" and 35 of [A-Za-z0-9_-].
//   code-host-token  ghp_/gho_/ghu_/ghs_/ghr_ and at least 36 letters or digits;
//                    github_pat_ and at least 60 of [A-Za-z0-9_]; glpat- and at least 20 of
//                    [A-Za-z0-9_-].
//   chat-token       xoxb-/xoxp-/xoxa-/xoxr-/xoxs-/xoxe-/xapp- and at least 20 of [A-Za-z0-9-]
//                    with a digit; bot tokens "<8-10 digits>:<35 of [A-Za-z0-9_-]>"; bot tokens
//                    made of a base64url user id (decoding to 17-20 digits), a dot, 6-7 characters,
//                    a dot and at least 27 characters.
//   chat-webhook     hooks.slack.com/services/T…/B…/<24+ letters or digits> and
//                    discord(app).com/api/webhooks/<17-20 digits>/<60+ of [A-Za-z0-9_-]>.
//   json-web-token   three dot-separated base64url parts whose first part decodes to a JSON object
//                    with an "alg" member (the signature part may be empty).
//   payment-card     13-19 digits, written together or in groups of 3-6 separated by single
//                    spaces or single dashes (one kind of separator), not part of a longer number,
//                    word or decimal fraction, with a known issuer prefix and length, passing the
//                    Luhn check.
//   high-entropy     the whole copy (surrounding white space aside) is one token of 16-64
//                    printable ASCII characters, at least a quarter of them letters, mixing at
//                    least three of lower case, upper case, digits and symbols; not a URL, path,
//                    e-mail address, content digest, hexadecimal string or base64 of readable text;
//                    with at most 60 % of its letters and digits in word-like runs (3+ lower case,
//                    3+ capitals, 2+ digits) and a character entropy of at least 0.8 * log2(length).
// A token rule needs a boundary on both sides (no letter, digit, '_' or '-' next to it), so a
// prefix inside a longer word does not count.

#include <optional>
#include <string_view>

namespace vessly::core {

enum class SecretKind {
    PrivateKey,
    CloudKey,
    CodeHostToken,
    ChatToken,
    ChatWebhook,
    JsonWebToken,
    PaymentCard,
    HighEntropy,
};

// The rule's short name for logs: "private-key", "cloud-key", "code-host-token", "chat-token",
// "chat-webhook", "json-web-token", "payment-card", "high-entropy". Never the text itself.
[[nodiscard]] std::string_view to_string(SecretKind kind) noexcept;

// The kind of the first rule that matches `text` (any bytes; invalid UTF-8 is fine), or nothing.
// Linear in the length of `text`. Thread-safety: a pure function.
[[nodiscard]] std::optional<SecretKind> detect_secret(std::string_view text) noexcept;

}  // namespace vessly::core
