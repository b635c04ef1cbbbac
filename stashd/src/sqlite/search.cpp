// Ranked full-text search over the objects' index text, weighted by age and narrowed by a JSON filter.

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "handle.hpp"
#include "ordered.hpp"
#include "stashd/sqlite_store.hpp"
#include "unicode.hpp"

namespace stashd {

namespace {

constexpr std::uint64_t kDefaultLimit = 100;
constexpr std::uint64_t kMaxRows = 1000;

// The three representations a JSON number can have. A value counts by its representation, not by
// how it was built: an integer made from a non-negative signed value is unsigned here, as it would
// be after a round trip through text.
enum class NumberKind { Unsigned, Signed, Float };

NumberKind number_kind(const nlohmann::json& value) {
    if (value.is_number_float()) {
        return NumberKind::Float;
    }
    if (value.is_number_unsigned()) {
        return NumberKind::Unsigned;
    }
    return value.get<std::int64_t>() >= 0 ? NumberKind::Unsigned : NumberKind::Signed;
}

// Exact JSON equality: unlike the library's operator==, 1 and 1.0 differ.
bool exactly_equal(const nlohmann::json& a, const nlohmann::json& b) {
    if (a.is_number() && b.is_number()) {
        const NumberKind kind = number_kind(a);
        if (kind != number_kind(b)) {
            return false;
        }
        switch (kind) {
            case NumberKind::Unsigned:
                return a.get<std::uint64_t>() == b.get<std::uint64_t>();
            case NumberKind::Signed:
                return a.get<std::int64_t>() == b.get<std::int64_t>();
            case NumberKind::Float:
                return a.get<double>() == b.get<double>();
        }
        return false;
    }
    if (a.type() != b.type()) {
        return false;
    }
    if (a.is_array()) {
        if (a.size() != b.size()) {
            return false;
        }
        for (std::size_t i = 0; i < a.size(); ++i) {
            if (!exactly_equal(a[i], b[i])) {
                return false;
            }
        }
        return true;
    }
    if (a.is_object()) {
        if (a.size() != b.size()) {
            return false;
        }
        for (const auto& [key, value] : a.items()) {
            const auto other = b.find(key);
            if (other == b.end() || !exactly_equal(value, *other)) {
                return false;
            }
        }
        return true;
    }
    return a == b;
}

bool matches_filter(const std::string& body, const nlohmann::json& filter) {
    const auto document = nlohmann::json::parse(body, nullptr, /*allow_exceptions=*/false);
    if (document.is_discarded()) {
        return false;
    }
    if (!filter.is_object() || filter.empty()) {
        return true;
    }
    if (!document.is_object()) {
        return false;
    }
    for (const auto& [key, expected] : filter.items()) {
        const auto found = document.find(key);
        if (found == document.end() || !exactly_equal(*found, expected)) {
            return false;
        }
    }
    return true;
}

bool has_alphanumeric(std::string_view text) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        const char32_t cp = detail::decode_utf8(text, pos);
        if (cp != detail::kInvalidCodePoint && detail::is_alphanumeric(cp)) {
            return true;
        }
    }
    return false;
}

// The FTS5 query: every word of the query (split at white space) as a quoted prefix term, the
// terms implicitly joined by AND. Inside quotes FTS5 reads nothing as syntax: AND, OR, NOT, NEAR,
// stars, colons, carets and parentheses are plain characters that the tokenizer drops, and a
// quote is written twice. A word with punctuation inside, such as x+y, becomes a phrase whose
// last word is a prefix. Words without a letter or digit are left out: they would find nothing.
std::string build_match_query(std::string_view query) {
    std::string out;
    std::size_t pos = 0;
    std::size_t word_start = std::string_view::npos;
    const auto flush = [&](std::size_t end) {
        if (word_start == std::string_view::npos) {
            return;
        }
        const std::string_view word = query.substr(word_start, end - word_start);
        word_start = std::string_view::npos;
        if (!has_alphanumeric(word)) {
            return;
        }
        if (!out.empty()) {
            out.push_back(' ');
        }
        out.push_back('"');
        for (const char c : word) {
            if (c == '"') {
                out.push_back('"');
            }
            out.push_back(c);
        }
        out.append("\"*");
    };
    while (pos < query.size()) {
        const std::size_t start = pos;
        const char32_t cp = detail::decode_utf8(query, pos);
        // A NUL would end the query text inside its quotes: it separates words like white space.
        if (cp == 0 || (cp != detail::kInvalidCodePoint && detail::is_white_space(cp))) {
            flush(start);
        } else if (word_start == std::string_view::npos) {
            word_start = start;
        }
    }
    flush(query.size());
    return out;
}

std::size_t count_alphanumeric(std::string_view text) {
    std::size_t count = 0;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const char32_t cp = detail::decode_utf8(text, pos);
        if (cp != detail::kInvalidCodePoint && detail::is_alphanumeric(cp)) {
            ++count;
        }
    }
    return count;
}

// Best first, stable. Written out because std::stable_sort needs a strict weak order, and a NaN
// score (which counts as equal to everything) breaks that; this merge never reads out of bounds
// whatever the comparison says.
void sort_by_score(std::vector<SearchHit>& hits) {
    const auto better = [](const SearchHit& a, const SearchHit& b) { return a.score > b.score; };
    std::vector<SearchHit> buffer(hits.size());
    for (std::size_t width = 1; width < hits.size(); width *= 2) {
        for (std::size_t left = 0; left < hits.size(); left += 2 * width) {
            const std::size_t mid = std::min(left + width, hits.size());
            const std::size_t right = std::min(left + 2 * width, hits.size());
            std::size_t i = left;
            std::size_t j = mid;
            std::size_t k = left;
            while (i < mid && j < right) {
                buffer[k++] = better(hits[j], hits[i]) ? std::move(hits[j++]) : std::move(hits[i++]);
            }
            while (i < mid) {
                buffer[k++] = std::move(hits[i++]);
            }
            while (j < right) {
                buffer[k++] = std::move(hits[j++]);
            }
        }
        hits.swap(buffer);
    }
}

Result<std::vector<SearchHit>> search_impl(detail::Connection& connection, std::string_view query,
                                           const SearchOptions& options) {
    const std::string match = detail::match_query(query);
    if (match.empty()) {
        return std::vector<SearchHit>{};
    }
    const std::uint64_t effective = options.limit ? std::min(*options.limit, kMaxRows) : kDefaultLimit;
    const std::uint64_t sql_limit = options.filter ? std::min(effective * 3, kMaxRows) : effective;

    // The text columns (as many as the longest member list) are read through the content view,
    // which computes them from the body. Stepping the probe first makes it follow a schema change.
    int columns = 0;
    {
        auto probe = connection.prepare("SELECT * FROM object_text LIMIT 0");
        if (!probe) {
            return std::unexpected(std::move(probe.error()));
        }
        if (auto r = probe->run(); !r) {
            return std::unexpected(std::move(r.error()));
        }
        columns = sqlite3_column_count(probe->raw());
    }
    std::string sql = "SELECT o.collection, o.id, o.body, o.version, o.created_at, o.updated_at, "
                      "bm25(object_text) AS bm25_score, "
                      "strftime('%s','now') - strftime('%s', o.created_at) AS age_seconds";
    for (int i = 0; i < columns; ++i) {
        sql += fmt::format(", s.t{}", i);
    }
    sql += " FROM object_text s JOIN objects o ON o.rowid = s.rowid WHERE object_text MATCH ?1";
    int next = 2;
    const bool by_collection = options.collections && !options.collections->empty();
    if (by_collection) {
        sql += " AND o.collection IN (";
        for (std::size_t i = 0; i < options.collections->size(); ++i) {
            sql += fmt::format("{}?{}", i == 0 ? "" : ",", next++);
        }
        sql += ")";
    }
    sql += fmt::format(" ORDER BY bm25_score LIMIT ?{}", next);

    auto stmt = connection.prepare(sql);
    if (!stmt) {
        return std::unexpected(std::move(stmt.error()));
    }
    if (auto r = stmt->bind_text(1, match); !r) {
        return std::unexpected(std::move(r.error()));
    }
    int index = 2;
    if (by_collection) {
        for (const auto& collection : *options.collections) {
            if (auto r = stmt->bind_text(index++, collection); !r) {
                return std::unexpected(std::move(r.error()));
            }
        }
    }
    if (auto r = stmt->bind_int64(index, static_cast<std::int64_t>(sql_limit)); !r) {
        return std::unexpected(std::move(r.error()));
    }

    std::vector<SearchHit> hits;
    for (;;) {
        auto row = stmt->step();
        if (!row) {
            return std::unexpected(std::move(row.error()));
        }
        if (!*row) {
            break;
        }
        SearchHit hit;
        hit.kind = "object";
        hit.collection = stmt->text(0);
        hit.id = stmt->text(1);
        hit.body = stmt->text(2);
        hit.version = stmt->int64(3);
        hit.created_at = stmt->text(4);
        hit.updated_at = stmt->text(5);
        for (int i = 0; i < columns; ++i) {
            const std::string_view part = stmt->text_view(8 + i);
            if (!part.empty()) {
                if (!hit.text.empty()) {
                    hit.text.push_back(' ');
                }
                hit.text.append(part);
            }
        }
        const double bm25 = stmt->real(6);
        const std::int64_t age = stmt->is_null(7) ? 0 : std::max<std::int64_t>(stmt->int64(7), 0);
        const double recency =
            1.0 / (1.0 + static_cast<double>(std::min<std::int64_t>(age, 2147483647)) / 86400.0);
        hit.score = recency * -bm25;
        if (options.filter && !matches_filter(hit.body, *options.filter)) {
            continue;
        }
        hits.push_back(std::move(hit));
    }
    sort_by_score(hits);
    if (options.limit && hits.size() > *options.limit) {
        hits.resize(static_cast<std::size_t>(*options.limit));
    }
    return hits;
}

}  // namespace

std::string detail::match_query(std::string_view query) {
    std::string match = build_match_query(query);
    if (match.empty() || query.empty() || count_alphanumeric(query) < 2) {
        return {};
    }
    return match;
}

Result<std::vector<SearchHit>> SqliteStashStore::search(std::string_view query, SearchOptions options) const {
    try {
        return search_impl(*m_connection, query, options);
    } catch (const std::exception& e) {
        return std::unexpected(StashdError::storage(e.what()));
    }
}

}  // namespace stashd
