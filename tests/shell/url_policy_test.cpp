/*
 * Checks which addresses may be opened, which links count as external, and which origin the page
 * may connect to. The last part has two steps: release_origin reduces a base address to its
 * origin, or to an empty string when it is refused, and content_security_policy gives the policy
 * text that names this origin in connect-src.
 */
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

TEST(UrlPolicy, ThePageConnectsOnlyToTheReleaseHostsOrigin) {
    // Scheme and host are put in lower case, a written port is kept even when it is 443, and path,
    // query and fragment are dropped. Plain http is accepted for the loopback hosts listed here.
    // Blanks, semicolons and commas are refused, since in a policy text they would separate
    // sources, directives or whole policies.
    const std::pair<const char*, const char*> cases[] = {
        {"https://releases.vessly.app/vessly-releases", "https://releases.vessly.app"},
        {"https://releases.vessly.app", "https://releases.vessly.app"},
        {"HTTPS://Releases.Vessly.App:8443/r?x#y", "https://releases.vessly.app:8443"},
        {"https://[2001:db8::1]:443/r", "https://[2001:db8::1]:443"},
        {"http://127.0.0.1:43123/vessly-releases", "http://127.0.0.1:43123"},
        {"http://localhost:8080/r", "http://localhost:8080"},
        {"http://[::1]:8080/r", "http://[::1]:8080"},
        {"http://releases.vessly.app/r", ""},  // plain http to another machine
        {"http://127.0.0.1.evil.example/r", ""},
        {"https://user:pw@releases.vessly.app/r", ""},
        {"https://a.example; script-src *", ""},
        {"https://a.example,b.example/r", ""},
        {"https://a.example 'unsafe-eval'/r", ""},
        {"ftp://releases.vessly.app/r", ""},
        {"releases.vessly.app/r", ""},
        {"https:///r", ""},
        {"", ""},
    };
    for (const auto& [base, origin] : cases) {
        SCOPED_TRACE(base);
        EXPECT_EQ(release_origin(base), origin);
    }
    EXPECT_EQ(content_security_policy("https://releases.vessly.app/vessly-releases"),
              "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; "
              "font-src 'self' data:; connect-src 'self' https://releases.vessly.app; object-src 'none'; "
              "frame-src 'none'; base-uri 'none'; form-action 'none'");
    // A refused base adds no origin. The searched text has the semicolon right after 'self', so it
    // would not match if a host followed.
    EXPECT_NE(content_security_policy("http://example.com/r").find("connect-src 'self'; "), std::string::npos);
}

}  // namespace
}  // namespace vessly::shell
