#pragma once

#include <cstdint>

#include "handle.hpp"

namespace stashd::detail {

// Largest applied migration, 0 when none. Errors: Storage, also for a value outside 32 bits.
[[nodiscard]] Result<std::uint32_t> read_schema_version(Connection& connection);

[[nodiscard]] Result<void> create_migrations_table(Connection& connection);
[[nodiscard]] Result<void> apply_schema_v1(Connection& connection);
[[nodiscard]] Result<void> apply_schema_v2(Connection& connection);
[[nodiscard]] Result<void> apply_schema_v3(Connection& connection);
[[nodiscard]] Result<void> apply_schema_v4(Connection& connection);
[[nodiscard]] Result<void> apply_schema_v5(Connection& connection);

}  // namespace stashd::detail
