#include <gtest/gtest.h>

#include "services/url_policy.hpp"

namespace vessly::shell {
namespace {

TEST(UrlPolicy, OpensOnlyMailTelephoneAndWebAddresses) {
    const std::pair<const char*, bool> cases[] = {
        {"https://vessly.app/download", true},
        {"http://example.com", true},
        {"https://ex", true},
        {"mailto:someone@example.com", true},
        {"tel:+15551234", false},  // "+" is not a word character
        {"tel:5551234", true},
        {"https://\xC3\xA9xample.org", true},  // a Unicode letter is a word character
        {"https://x", false},                  // at least one character after the first word character
        {"https://", false},
        {"https:///etc/passwd", false},
        {"https://-evil", false},
        {"https://a\nb", false},
        {"file:///etc/passwd", false},
        {"/etc/passwd", false},
        {"javascript:alert(1)", false},
        {"HTTPS://example.com", false},  // the pattern is case-sensitive
        {"ftp://example.com", false},
        {"data:text/html,hi", false},
        {"", false},
        {"https://\xFF\xFE", false},  // invalid UTF-8
    };
    for (const auto& [url, allowed] : cases) {
        SCOPED_TRACE(url);
        EXPECT_EQ(url_allowed_by_pattern(url), allowed);
    }
}

TEST(UrlPolicy, ExternalLinksByScheme) {
    EXPECT_TRUE(is_external_link("https://a"));
    EXPECT_TRUE(is_external_link("http://a"));
    EXPECT_TRUE(is_external_link("mailto:a"));
    EXPECT_TRUE(is_external_link("tel:1"));
    EXPECT_FALSE(is_external_link("vessly://localhost/x"));
    EXPECT_FALSE(is_external_link("file:///x"));
    EXPECT_FALSE(is_external_link("javascript:void(0)"));
}

}  // namespace
}  // namespace vessly::shell
