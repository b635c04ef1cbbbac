#pragma once

// The search index over the objects' index text: an FTS5 table that keeps no copy of the text.
//
// The text of an object is computed in SQL from its row (object_text_source, a view over objects),
// and triggers on objects keep the index in step with every write, whoever makes it. FTS5 reads the
// view whenever it needs a text again (integrity check, rebuild, the text of a hit), so the text
// lives once, in the object's body. The view and triggers use only SQLite's built-in JSON
// functions: any connection to the file, this program's or not, keeps the index right.

#include <string>
#include <utility>
#include <vector>

#include "handle.hpp"
#include "stashd/sqlite_store.hpp"

namespace stashd::detail {

// Errors: InvalidInput for a list the SQL could not express.
[[nodiscard]] Result<void> validate_index_text(const std::vector<IndexedCollection>& collections);

// The number of text columns of the index for the list: its longest member list, at least one.
[[nodiscard]] std::size_t object_text_columns(const std::vector<IndexedCollection>& collections);

// The index's schema objects for the list, each as its name and CREATE statement, in creation order.
[[nodiscard]] std::vector<std::pair<std::string, std::string>> object_text_schema(
    const std::vector<IndexedCollection>& collections);

// Replaces the index's schema objects with those of the list and indexes every object. Runs inside
// the caller's transaction.
[[nodiscard]] Result<void> install_object_text(Connection& connection,
                                               const std::vector<IndexedCollection>& collections);

// Installs the list's index when the database holds another one (or none), in its own write
// transaction; does nothing when the schema already matches. Also empties the table that earlier
// versions of the store write their index rows into (see migration 6).
[[nodiscard]] Result<void> ensure_object_text(Connection& connection,
                                              const std::vector<IndexedCollection>& collections);

// Replaces the table earlier versions keep their index in with an empty one of the same shape:
// they still find it and write to it, and nothing of theirs is read from it any more.
[[nodiscard]] Result<void> create_legacy_index(Connection& connection);

}  // namespace stashd::detail
