#pragma once

#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "stashd/error.hpp"
#include "stashd/model.hpp"

namespace stashd {

// The object operations. The application calls the concrete store directly, so the interfaces are
// concepts checked at compile time rather than virtual bases.
template <class S>
concept ObjectStore = requires(const S& s, MemoryObject o, std::string_view c, std::string_view i,
                               std::optional<std::vector<std::string>> cols, ListObjectsOptions lo,
                               std::vector<ObjectKey> keys, PutObjectOptions po) {
    { s.get_object(c, i) } -> std::same_as<Result<std::optional<MemoryObject>>>;
    { s.put_object(std::move(o)) } -> std::same_as<Result<MemoryObject>>;
    { s.list_objects(cols, lo) } -> std::same_as<Result<std::vector<MemoryObject>>>;
    { s.count_objects() } -> std::same_as<Result<std::uint64_t>>;
    { s.delete_object(c, i) } -> std::same_as<Result<bool>>;
    { s.delete_objects_batch(keys) } -> std::same_as<Result<std::uint64_t>>;
    { s.put_object_with_options(std::move(o), po) } -> std::same_as<Result<MemoryObject>>;
};

template <class S>
concept Searcher = requires(const S& s, std::string_view q, SearchOptions so) {
    { s.search(q, std::move(so)) } -> std::same_as<Result<std::vector<SearchHit>>>;
};

}  // namespace stashd
