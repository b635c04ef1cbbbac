#pragma once

// Walks over a collection in the order of a body member, and the body indexes that serve them.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "handle.hpp"
#include "stashd/model.hpp"

namespace stashd::detail {

// The SQL expression of a body member: its JSON value, NULL when the body is not JSON; for names
// joined by "|" the value of the first one the body has. One text for
// the index and every query, since SQLite uses an expression index only for the same expression.
// The member must have passed is_valid_member.
[[nodiscard]] std::string member_expression(std::string_view member);

// True for a member of letters, digits, "_" and ".", or several such names joined by "|".
[[nodiscard]] bool is_valid_member(std::string_view member);

// The statement that makes a body index, as SQLite keeps it in its schema.
[[nodiscard]] std::string body_index_sql(const BodyIndex& index);

// Makes each declared index that is missing and remakes one whose definition changed, in one
// transaction. Errors: InvalidInput for a bad name or member; Storage.
[[nodiscard]] Result<void> make_body_indexes(Connection& connection, const std::vector<BodyIndex>& indexes);

// The FTS5 query for a user's query (every word a quoted prefix term), or empty when the query can
// find nothing (no word with a letter or digit, fewer than two of them in all).
[[nodiscard]] std::string match_query(std::string_view query);

// Shared with the object operations.
[[nodiscard]] Result<void> bind_value(Statement& stmt, int index, const nlohmann::json& value);
[[nodiscard]] Result<std::vector<MemoryObject>> read_rows(Statement& stmt);
[[nodiscard]] std::int64_t to_signed_limit(std::uint64_t value);

}  // namespace stashd::detail
