// The store's search end to end: any query text, against a real database holding a few clips, answers
// hits or nothing, never an error (the search box must take any words).

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <stashd/sqlite_store.hpp>

namespace {

// In memory where the system offers it (see fuzz_dispatch.cpp).
std::filesystem::path scratch_dir() {
    std::error_code ec;
    auto base = std::filesystem::is_directory("/dev/shm", ec) ? std::filesystem::path("/dev/shm")
                                                               : std::filesystem::temp_directory_path();
    return base / ("vessly-fuzz-search-" + std::to_string(::getpid()));
}

stashd::SqliteStashStore& store() {
    static std::optional<stashd::SqliteStashStore> instance = [] {
        auto dir = scratch_dir();
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        // The clip collection indexed as the program indexes it.
        const stashd::OpenOptions options{.index_text = {stashd::IndexedCollection{"clips", {"content", "sourceApp"}}}, .body_indexes = {}};
        auto opened = stashd::SqliteStashStore::open(dir / "vessly.db", options);
        if (!opened) {
            std::fprintf(stderr, "cannot open the store: %s\n", opened.error().message().c_str());
            std::abort();
        }
        const char* bodies[] = {
            R"({"id":"clip_1","content":"hello world OR AND NOT","contentType":"text","sourceApp":"Terminal"})",
            R"({"id":"clip_2","content":"\"quoted\" (paren) star* col:on ^caret -minus +plus","contentType":"text"})",
            R"({"id":"clip_3","content":"Grüße aus Köln, 東京タワー, Москва 2026","contentType":"text"})",
            R"({"id":"clip_4","content":"{\"json\": [1, 2, {\"k\": null}]}","contentType":"text"})",
            "not json at all NEAR(a b) a* \"",
        };
        int n = 0;
        for (const char* body : bodies) {
            auto put = opened->put_object(stashd::MemoryObject::create("clips", "clip_" + std::to_string(++n), body));
            if (!put) std::abort();
        }
        // The database file goes with the process when the run ends normally.
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(scratch_dir(), ec);
        });
        return std::optional<stashd::SqliteStashStore>(std::move(*opened));
    }();
    return *instance;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view query(reinterpret_cast<const char*>(data), size);
    stashd::SearchOptions options;
    options.limit = 50;
    auto hits = store().search(query, options);
    if (!hits) {
        std::fprintf(stderr, "search failed: %s\n", hits.error().message().c_str());
        std::abort();
    }
    return 0;
}
