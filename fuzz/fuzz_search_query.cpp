// The search box's text becomes a full-text query. Whatever the user types, the query must hold only
// letters, digits and white space, so no character of the input can act as query syntax.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include <stashd/sqlite_store.hpp>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    std::string query = stashd::sanitize_fts_query(input);
    for (unsigned char c : query) {
        // Every ASCII character that survives is a letter, a digit or white space; bytes above 0x7F
        // belong to non-Latin letters and digits.
        bool ascii_word = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        bool space = c == ' ' || (c >= '\t' && c <= '\r');
        if (c < 0x80 && !ascii_word && !space) std::abort();
    }
    return 0;
}
