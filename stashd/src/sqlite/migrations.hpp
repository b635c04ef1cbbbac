#pragma once

#include <cstdint>
#include <vector>

#include "handle.hpp"
#include "stashd/sqlite_store.hpp"

namespace stashd::detail {

// Largest applied migration, 0 when none. Errors: Storage, also for a value outside 32 bits.
[[nodiscard]] Result<std::uint32_t> read_schema_version(Connection& connection);

[[nodiscard]] Result<void> create_migrations_table(Connection& connection);
[[nodiscard]] Result<void> apply_schema_v1(Connection& connection);
[[nodiscard]] Result<void> apply_schema_v2(Connection& connection);
[[nodiscard]] Result<void> apply_schema_v3(Connection& connection);
[[nodiscard]] Result<void> apply_schema_v4(Connection& connection);
[[nodiscard]] Result<void> apply_schema_v5(Connection& connection);
// The content-only index (object_text.hpp) built for the list, in place of the index that held
// each object's whole JSON text.
[[nodiscard]] Result<void> apply_schema_v6(Connection& connection, const std::vector<IndexedCollection>& collections);

}  // namespace stashd::detail
