// The search index's text is extracted from every stored body, JSON or not: any bytes must give a
// text, and a body that is not JSON is indexed as it is.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>
#include <stashd/sqlite_store.hpp>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    std::string text = stashd::extract_text_from_json(input);
    if (!nlohmann::json::accept(input) && text != input) std::abort();
    return 0;
}
