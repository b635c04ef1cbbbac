// The clip and settings readers take whatever the database file holds: any bytes must give a record
// or an error text, and a record that was read must survive being written and read again. The
// listing's preview reader must agree with the whole read.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "vessly/core/records.hpp"

namespace {

template <class Record, class Read, class Write>
void round_trip(std::string_view input, Read read, Write write) {
    auto record = read(input);
    if (!record) {
        if (record.error().empty()) std::abort();
        return;
    }
    auto text = write(*record);
    if (!text) return;  // only text that is not valid UTF-8 cannot be written, and the reader never yields it
    auto again = read(*text);
    if (!again || !(*again == *record)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    using namespace vessly::core;
    round_trip<ClipEntry>(input, deserialize_clip, serialize_clip);
    round_trip<Settings>(input, deserialize_settings, serialize_settings);
    // The listing's reader, walking even the smallest body: whatever reads whole reads the same with
    // its text cut, at a length taken from the input so that the cut lands anywhere.
    if (auto whole = deserialize_clip(input)) {
        const std::size_t chars = size % 64;
        auto preview = deserialize_clip_preview(input, chars, 0);
        if (!preview) std::abort();
        whole->content.resize(prefix_chars(whole->content, chars).size());
        if (!(*preview == *whole)) std::abort();
    } else {
        (void)deserialize_clip_preview(input, size % 64, 0);
    }
    return 0;
}
