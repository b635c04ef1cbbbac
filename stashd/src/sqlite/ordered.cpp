// Listing a collection in the order of a body member, with keyset paging, and the caller-declared
// body indexes that make it cheap: the walk reads the index in order and only the bodies it answers.

#include "ordered.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <set>

#include "stashd/sqlite_store.hpp"

namespace stashd {

namespace detail {

namespace {

bool is_valid_index_name(std::string_view name) {
    return !name.empty() && std::ranges::all_of(name, [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    });
}

StashdError bad_member(std::string_view member) {
    return StashdError::invalid_input(fmt::format(
        "Invalid filter key: '{}'. Only alphanumeric, underscore, and dot characters are allowed.", member));
}

// The one-row, one-column answer of a statement, or none.
Result<std::optional<std::string>> single_text(Statement& stmt) {
    auto row = stmt.step();
    if (!row) {
        return std::unexpected(std::move(row.error()));
    }
    if (!*row) {
        return std::optional<std::string>{};
    }
    return stmt.optional_text(0);
}

// The rows of the collection whose members equal the values and, with a query, that the query
// finds; the placeholders are numbered from ?1 (the collection) on, the query's after the values.
struct Conditions {
    std::string sql;
    int next = 2;  // the next free placeholder number
};

// Where a walk finds the rows of its full-text query.
enum class MatchSource {
    None,      // no query
    Query,     // the query itself, bound as the last placeholder
    Retained,  // the table that retain_matches filled
};

Conditions where_clause(const std::vector<std::pair<std::string, nlohmann::json>>& equal, MatchSource source) {
    Conditions out;
    out.sql = "WHERE collection = ?1";
    for (const auto& [member, value] : equal) {
        out.sql += fmt::format(" AND {} = ?{}", member_expression(member), out.next++);
    }
    if (source == MatchSource::Query) {
        // The full-text rows share their object's rowid; the subquery is read once.
        out.sql += fmt::format(" AND rowid IN (SELECT rowid FROM object_text WHERE object_text MATCH ?{})", out.next++);
    } else if (source == MatchSource::Retained) {
        out.sql += " AND rowid IN temp.stashd_matches";
    }
    return out;
}

Result<std::int64_t> data_version(Connection& connection) {
    auto stmt = connection.prepare("PRAGMA data_version");
    if (!stmt) {
        return std::unexpected(std::move(stmt.error()));
    }
    auto row = stmt->step();
    if (!row) {
        return std::unexpected(std::move(row.error()));
    }
    return *row ? stmt->int64(0) : 0;
}

// Keeps the rows the full-text query finds in a temporary table, unless it holds them already for
// the database as it is now. A search counts its matches and then walks them, pinned and unpinned,
// a page at a time; a prefix of two letters makes SQLite merge the row lists of every word that
// starts with it, which at 100,000 clips costs more than the rest of the search, once per statement
// without this. Only outside a transaction: a rollback would empty the table behind the record of
// what it holds. Answers where the walk is to find the matches; a table that cannot be made (a
// read-only temporary store) leaves the query in the statement.
MatchSource retain_matches(Connection& connection, const std::string& match) {
    if (sqlite3_get_autocommit(connection.db.get()) == 0) {
        return MatchSource::Query;
    }
    auto version = data_version(connection);
    if (!version) {
        return MatchSource::Query;
    }
    auto& held = connection.matches;
    if (held.query == match && held.data_version == *version &&
        held.changes == sqlite3_total_changes64(connection.db.get())) {
        return MatchSource::Retained;
    }
    held = {};
    if (!connection.exec("CREATE TEMP TABLE IF NOT EXISTS stashd_matches (rowid INTEGER PRIMARY KEY); "
                         "DELETE FROM temp.stashd_matches;")) {
        return MatchSource::Query;
    }
    auto fill = connection.prepare(
        "INSERT INTO temp.stashd_matches (rowid) SELECT rowid FROM object_text WHERE object_text MATCH ?1");
    if (!fill || !fill->bind_text(1, match) || !fill->step()) {
        return MatchSource::Query;
    }
    held = {match, sqlite3_total_changes64(connection.db.get()), *version};
    return MatchSource::Retained;
}

// Where a walk or count with the FTS5 query `match` (empty: none) finds its rows. When the kept
// table serves, the query is cleared: the statement then binds no text for it.
MatchSource match_source(Connection& connection, std::string& match) {
    if (match.empty()) {
        return MatchSource::None;
    }
    const MatchSource source = retain_matches(connection, match);
    if (source == MatchSource::Retained) {
        match.clear();
    }
    return source;
}

Result<void> bind_conditions(Statement& stmt, std::string_view collection,
                             const std::vector<std::pair<std::string, nlohmann::json>>& equal,
                             const std::string& match) {
    if (auto r = stmt.bind_text(1, collection); !r) {
        return r;
    }
    int index = 2;
    for (const auto& [member, value] : equal) {
        if (auto r = bind_value(stmt, index++, value); !r) {
            return r;
        }
    }
    if (!match.empty()) {
        return stmt.bind_text(index, match);
    }
    return {};
}

// The name of a declared index that starts with the equality members (in any order), followed by
// the order member when one is given; empty when none does.
std::string find_index(const std::vector<BodyIndex>& declared, const std::vector<std::string>& equal,
                       std::string_view order) {
    const std::set<std::string> wanted(equal.begin(), equal.end());
    const std::size_t needed = equal.size() + (order.empty() ? 0 : 1);
    for (const auto& index : declared) {
        if (index.members.size() < needed) {
            continue;
        }
        const auto rest = index.members.begin() + static_cast<std::ptrdiff_t>(equal.size());
        if (std::set<std::string>(index.members.begin(), rest) == wanted && (order.empty() || *rest == order)) {
            return "idx_objects_body_" + index.name;
        }
    }
    return {};
}

}  // namespace

std::string member_expression(std::string_view member) {
    std::string value;
    std::size_t start = 0;
    std::size_t names = 0;
    for (;;) {
        const std::size_t bar = member.find('|', start);
        const std::string_view name = member.substr(start, bar == std::string_view::npos ? bar : bar - start);
        const std::string one = fmt::format("json_extract(body, '$.{}')", name);
        value = names++ == 0 ? one : value + ", " + one;
        if (bar == std::string_view::npos) {
            break;
        }
        start = bar + 1;
    }
    if (names > 1) {
        value = "coalesce(" + value + ")";
    }
    return fmt::format("(CASE WHEN json_valid(body) THEN {} END)", value);
}

std::string body_index_sql(const BodyIndex& index) {
    std::string columns = "collection";
    for (const auto& member : index.members) {
        columns += ", " + member_expression(member);
    }
    return fmt::format("CREATE INDEX idx_objects_body_{} ON objects ({}, id)", index.name, columns);
}

Result<void> make_body_indexes(Connection& connection, const std::vector<BodyIndex>& indexes) {
    for (const auto& index : indexes) {
        if (!is_valid_index_name(index.name)) {
            return std::unexpected(StashdError::invalid_input(fmt::format("Invalid index name: '{}'", index.name)));
        }
        if (index.members.empty()) {
            return std::unexpected(
                StashdError::invalid_input(fmt::format("Index '{}' names no body member", index.name)));
        }
        for (const auto& member : index.members) {
            if (!is_valid_member(member)) {
                return std::unexpected(bad_member(member));
            }
        }
    }
    if (indexes.empty()) {
        return {};
    }
    auto tx = Transaction::begin(connection);
    if (!tx) {
        return std::unexpected(std::move(tx.error()));
    }
    for (const auto& index : indexes) {
        const std::string sql = body_index_sql(index);
        const std::string name = "idx_objects_body_" + index.name;
        Result<std::optional<std::string>> existing;
        {
            // Finished before the index is dropped: a running read of the schema locks it.
            auto stmt = connection.prepare_once("SELECT sql FROM sqlite_master WHERE type = 'index' AND name = ?1");
            if (!stmt) {
                return std::unexpected(std::move(stmt.error()));
            }
            if (auto r = stmt->bind_text(1, name); !r) {
                return std::unexpected(std::move(r.error()));
            }
            existing = single_text(*stmt);
        }
        if (!existing) {
            return std::unexpected(std::move(existing.error()));
        }
        if (*existing && **existing == sql) {
            continue;
        }
        if (*existing) {
            if (auto r = connection.exec(("DROP INDEX " + name).c_str()); !r) {
                return r;
            }
        }
        // Building reads every body once: a few seconds for 100,000 clips, once per database.
        if (auto r = connection.exec(sql.c_str()); !r) {
            return r;
        }
    }
    return tx->commit();
}

}  // namespace detail

Result<std::vector<MemoryObject>> SqliteStashStore::list_ordered(const MemberOrder& order) const {
    try {
        if (!detail::is_valid_member(order.order_by)) {
            return std::unexpected(detail::bad_member(order.order_by));
        }
        std::vector<std::string> members;
        for (const auto& [member, value] : order.equal) {
            if (!detail::is_valid_member(member)) {
                return std::unexpected(detail::bad_member(member));
            }
            members.push_back(member);
        }
        std::string match;
        if (order.match) {
            match = detail::match_query(*order.match);
            if (match.empty()) {
                return std::vector<MemoryObject>{};
            }
        }
        const std::string index = detail::find_index(m_body_indexes, members, order.order_by);

        const auto source = detail::match_source(*m_connection, match);
        auto where = detail::where_clause(order.equal, source);
        const std::string value = detail::member_expression(order.order_by);
        std::string sql = "SELECT collection, id, body, version, created_at, updated_at FROM objects ";
        if (!index.empty()) {
            // Named so that a full-text condition never makes the planner start from the matches
            // and sort them all by a value it must read from every body.
            sql += "INDEXED BY " + index + " ";
        }
        sql += where.sql;
        sql += fmt::format(" AND {} IS NOT NULL", value);
        const char* before = order.descending ? "<" : ">";
        int after_value = 0;
        if (order.after) {
            // Written as a range on the value and a test of the id: a row-value comparison is not
            // used as a range on the index by SQLite 3.40, which would walk from the first row.
            after_value = where.next;
            sql += fmt::format(" AND {0} {1}= ?{2} AND ({0} {1} ?{2} OR id {1} ?{3})", value, before, where.next,
                               where.next + 1);
            where.next += 2;
        }
        int below = 0;
        if (order.below) {
            below = where.next++;
            sql += fmt::format(" AND {} < ?{}", value, below);
        }
        const char* direction = order.descending ? "DESC" : "ASC";
        sql += fmt::format(" ORDER BY {0} {1}, id {1} LIMIT ?{2}", value, direction, where.next);

        auto stmt = m_connection->prepare(sql);
        if (!stmt) {
            return std::unexpected(std::move(stmt.error()));
        }
        if (auto r = detail::bind_conditions(*stmt, order.collection, order.equal, match); !r) {
            return std::unexpected(std::move(r.error()));
        }
        if (order.after) {
            if (auto r = stmt->bind_text(after_value, order.after->first); !r) {
                return std::unexpected(std::move(r.error()));
            }
            if (auto r = stmt->bind_text(after_value + 1, order.after->second); !r) {
                return std::unexpected(std::move(r.error()));
            }
        }
        if (order.below) {
            if (auto r = stmt->bind_text(below, *order.below); !r) {
                return std::unexpected(std::move(r.error()));
            }
        }
        if (auto r = stmt->bind_int64(where.next, detail::to_signed_limit(order.limit)); !r) {
            return std::unexpected(std::move(r.error()));
        }
        return detail::read_rows(*stmt);
    } catch (const std::exception& e) {
        return std::unexpected(StashdError::storage(e.what()));
    }
}

Result<std::uint64_t> SqliteStashStore::count_where(std::string_view collection,
                                                    const std::vector<std::pair<std::string, nlohmann::json>>& equal,
                                                    const std::optional<std::string>& match_text) const {
    try {
        std::vector<std::string> members;
        for (const auto& [member, value] : equal) {
            if (!detail::is_valid_member(member)) {
                return std::unexpected(detail::bad_member(member));
            }
            members.push_back(member);
        }
        std::string match;
        if (match_text) {
            match = detail::match_query(*match_text);
            if (match.empty()) {
                return std::uint64_t{0};
            }
        }
        std::string sql = "SELECT count(*) FROM objects ";
        if (const std::string index = members.empty() ? std::string() : detail::find_index(m_body_indexes, members, {});
            !index.empty()) {
            sql += "INDEXED BY " + index + " ";
        }
        const auto source = detail::match_source(*m_connection, match);
        sql += detail::where_clause(equal, source).sql;
        auto stmt = m_connection->prepare(sql);
        if (!stmt) {
            return std::unexpected(std::move(stmt.error()));
        }
        if (auto r = detail::bind_conditions(*stmt, collection, equal, match); !r) {
            return std::unexpected(std::move(r.error()));
        }
        auto row = stmt->step();
        if (!row) {
            return std::unexpected(std::move(row.error()));
        }
        return detail::to_unsigned(*row ? stmt->int64(0) : 0);
    } catch (const std::exception& e) {
        return std::unexpected(StashdError::storage(e.what()));
    }
}

}  // namespace stashd
