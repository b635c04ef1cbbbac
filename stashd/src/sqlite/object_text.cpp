// The search index over the objects' index text (see object_text.hpp).

#include "object_text.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <set>
#include <string>
#include <string_view>

namespace stashd::detail {

namespace {

// An SQL string literal of the text.
std::string literal(std::string_view text) {
    std::string out = "'";
    for (const char c : text) {
        if (c == '\'') {
            out.push_back('\'');
        }
        out.push_back(c);
    }
    out.push_back('\'');
    return out;
}

// The JSON path of a top-level member, quoted so that dots and brackets in the name are plain.
std::string member_path(std::string_view member) { return literal(fmt::format("$.\"{}\"", member)); }

// Column `column` of the index text of the row `row` ("new", "old" or "objects"). A body that is
// not JSON is the first column's text whatever its collection; a JSON body contributes the string
// value of the collection's member at that position, and nothing in any other collection. Only
// built-in functions, and no table-valued ones: FTS5 reads the view with virtual tables barred.
std::string column_expression(const std::vector<IndexedCollection>& collections, std::size_t column,
                              std::string_view row) {
    std::string out = fmt::format("(CASE WHEN NOT json_valid({0}.body) THEN {1}", row,
                                  column == 0 ? fmt::format("{}.body", row) : std::string("NULL"));
    for (const auto& indexed : collections) {
        if (column >= indexed.members.size()) {
            continue;
        }
        const std::string path = member_path(indexed.members[column]);
        out += fmt::format(" WHEN {0}.collection = {1} AND json_type({0}.body, {2}) = 'text' THEN json_extract({0}.body, {2})",
                           row, literal(indexed.collection), path);
    }
    out += " END)";
    return out;
}

std::string column_names(std::size_t columns) {
    std::string out;
    for (std::size_t i = 0; i < columns; ++i) {
        out += fmt::format("{}t{}", i == 0 ? "" : ", ", i);
    }
    return out;
}

std::string column_values(const std::vector<IndexedCollection>& collections, std::size_t columns,
                          std::string_view row) {
    std::string out;
    for (std::size_t i = 0; i < columns; ++i) {
        if (i != 0) {
            out += ", ";
        }
        out += column_expression(collections, i, row);
    }
    return out;
}

// True when an update can change the row's index text. Comparing every named member's value (of
// any collection) costs one parse of each body; re-indexing a text that did not change would cost
// its tokenizing twice, and most updates only touch other members.
std::string text_may_change(const std::vector<IndexedCollection>& collections) {
    std::set<std::string> members;
    for (const auto& indexed : collections) {
        members.insert(indexed.members.begin(), indexed.members.end());
    }
    std::string paths;
    for (const auto& member : members) {
        paths += ", " + member_path(member);
    }
    const std::string same_members =
        members.empty() ? std::string("0")
                        : fmt::format("json_extract(old.body{0}) IS NOT json_extract(new.body{0})", paths);
    return fmt::format(
        "old.rowid IS NOT new.rowid OR old.collection IS NOT new.collection OR "
        "(CASE WHEN json_valid(old.body) AND json_valid(new.body) THEN {} ELSE old.body IS NOT new.body END)",
        same_members);
}

constexpr const char* kLegacyIndex =
    "CREATE VIRTUAL TABLE search_index USING fts5("
    "collection UNINDEXED, id UNINDEXED, kind UNINDEXED, text, tokenize='porter unicode61')";

}  // namespace

Result<void> validate_index_text(const std::vector<IndexedCollection>& collections) {
    std::set<std::string_view> seen;
    for (const auto& indexed : collections) {
        if (indexed.collection.empty() || indexed.collection.find('\0') != std::string::npos) {
            return std::unexpected(StashdError::invalid_input("An indexed collection needs a name without NUL"));
        }
        if (!seen.insert(indexed.collection).second) {
            return std::unexpected(
                StashdError::invalid_input(fmt::format("Collection '{}' is indexed twice", indexed.collection)));
        }
        for (const auto& member : indexed.members) {
            if (member.empty() || member.find_first_of(std::string_view("\"\0", 2)) != std::string::npos) {
                return std::unexpected(StashdError::invalid_input(fmt::format(
                    "Invalid indexed member of '{}': a name must be non-empty, without quotes or NUL",
                    indexed.collection)));
            }
        }
    }
    return {};
}

std::size_t object_text_columns(const std::vector<IndexedCollection>& collections) {
    std::size_t columns = 1;
    for (const auto& indexed : collections) {
        columns = std::max(columns, indexed.members.size());
    }
    return columns;
}

std::vector<std::pair<std::string, std::string>> object_text_schema(const std::vector<IndexedCollection>& collections) {
    const std::size_t columns = object_text_columns(collections);
    const std::string names = column_names(columns);
    std::vector<std::pair<std::string, std::string>> schema;
    schema.emplace_back("object_text_source",
                        fmt::format("CREATE VIEW object_text_source AS SELECT objects.rowid AS rowid, {} FROM objects",
                                    [&] {
                                        std::string out;
                                        for (std::size_t i = 0; i < columns; ++i) {
                                            out += fmt::format("{}{} AS t{}", i == 0 ? "" : ", ",
                                                               column_expression(collections, i, "objects"), i);
                                        }
                                        return out;
                                    }()));
    schema.emplace_back("object_text", fmt::format("CREATE VIRTUAL TABLE object_text USING fts5({}, "
                                                   "content='object_text_source', content_rowid='rowid', "
                                                   "tokenize='porter unicode61')",
                                                   names));
    const std::string insert_new = fmt::format("INSERT INTO object_text(rowid, {}) VALUES (new.rowid, {});", names,
                                               column_values(collections, columns, "new"));
    const std::string delete_old =
        fmt::format("INSERT INTO object_text(object_text, rowid, {}) VALUES ('delete', old.rowid, {});", names,
                    column_values(collections, columns, "old"));
    // A write that replaces a row through a conflict (INSERT OR REPLACE) deletes without firing
    // the delete trigger; the store never writes that way, and nobody else may.
    schema.emplace_back("object_text_insert",
                        fmt::format("CREATE TRIGGER object_text_insert AFTER INSERT ON objects BEGIN {} END", insert_new));
    schema.emplace_back("object_text_delete",
                        fmt::format("CREATE TRIGGER object_text_delete AFTER DELETE ON objects BEGIN {} END", delete_old));
    schema.emplace_back("object_text_update",
                        fmt::format("CREATE TRIGGER object_text_update AFTER UPDATE ON objects WHEN {} BEGIN {} {} END",
                                    text_may_change(collections), delete_old, insert_new));
    return schema;
}

Result<void> install_object_text(Connection& connection, const std::vector<IndexedCollection>& collections) {
    // Dropping the old table frees its pages, which secure_delete overwrites.
    if (auto r = connection.exec("DROP TRIGGER IF EXISTS object_text_insert; DROP TRIGGER IF EXISTS object_text_delete; "
                                 "DROP TRIGGER IF EXISTS object_text_update; DROP TABLE IF EXISTS object_text; "
                                 "DROP VIEW IF EXISTS object_text_source;");
        !r) {
        return r;
    }
    for (const auto& [name, sql] : object_text_schema(collections)) {
        if (auto r = connection.exec(sql.c_str()); !r) {
            return r;
        }
    }
    return connection.exec("INSERT INTO object_text(object_text) VALUES('rebuild')");
}

namespace {

// True when the database's index schema is exactly the list's.
Result<bool> schema_matches(Connection& connection, const std::vector<std::pair<std::string, std::string>>& wanted) {
    auto stmt = connection.prepare_once("SELECT sql FROM sqlite_master WHERE name = ?1");
    if (!stmt) {
        return std::unexpected(std::move(stmt.error()));
    }
    for (const auto& [name, sql] : wanted) {
        if (auto r = stmt->bind_text(1, name); !r) {
            return std::unexpected(std::move(r.error()));
        }
        auto row = stmt->step();
        if (!row) {
            return std::unexpected(std::move(row.error()));
        }
        if (!*row || stmt->text_view(0) != sql) {
            return false;
        }
        sqlite3_reset(stmt->raw());
    }
    return true;
}

// True when an earlier version has written rows into the table it still writes to.
Result<bool> legacy_index_used(Connection& connection) {
    auto stmt = connection.prepare_once(
        "SELECT EXISTS (SELECT 1 FROM sqlite_master WHERE name = 'search_index_docsize') "
        "AND EXISTS (SELECT 1 FROM search_index_docsize)");
    if (!stmt) {
        // No such table: nothing to empty.
        return false;
    }
    auto row = stmt->step();
    if (!row) {
        return std::unexpected(std::move(row.error()));
    }
    return *row && stmt->int64(0) != 0;
}

}  // namespace

Result<void> ensure_object_text(Connection& connection, const std::vector<IndexedCollection>& collections) {
    const auto wanted = object_text_schema(collections);
    auto matches = schema_matches(connection, wanted);
    if (!matches) {
        return std::unexpected(std::move(matches.error()));
    }
    auto legacy = legacy_index_used(connection);
    if (!legacy) {
        return std::unexpected(std::move(legacy.error()));
    }
    if (*matches && !*legacy) {
        return {};
    }
    auto tx = Transaction::begin(connection);
    if (!tx) {
        return std::unexpected(std::move(tx.error()));
    }
    // Read again under the write lock: another connection may have done it meanwhile.
    matches = schema_matches(connection, wanted);
    if (!matches) {
        return std::unexpected(std::move(matches.error()));
    }
    if (!*matches) {
        if (auto r = install_object_text(connection, collections); !r) {
            return r;
        }
    }
    if (*legacy) {
        if (auto r = connection.exec("DROP TABLE IF EXISTS search_index"); !r) {
            return r;
        }
        if (auto r = connection.exec(kLegacyIndex); !r) {
            return r;
        }
    }
    return tx->commit();
}

Result<void> create_legacy_index(Connection& connection) {
    if (auto r = connection.exec("DROP TABLE IF EXISTS search_index"); !r) {
        return r;
    }
    return connection.exec(kLegacyIndex);
}

}  // namespace stashd::detail
