// Subtype detection reads every new clip's text: it must answer for any bytes, with one of its four
// names or none, and the JSON check must agree with itself at any depth.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "vessly/core/records.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    auto subtype = vessly::core::detect_content_subtype(input);
    if (subtype && *subtype != "html" && *subtype != "json" && *subtype != "markdown" && *subtype != "code") {
        std::abort();
    }
    // A document that fits in a shallow limit fits in every deeper one.
    if (vessly::core::is_json_document(input, 4) && !vessly::core::is_json_document(input, 128)) std::abort();
    return 0;
}
