// The store's operations beside the same statements run on raw SQLite, prepared once, over
// databases of 10,000 and 100,000 clip-like bodies. The summary at the end prints the ratio of each
// pair: what the store adds on top of SQLite itself.

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "stashd/sqlite_store.hpp"

namespace {

namespace fs = std::filesystem;
using stashd::MemoryObject;
using stashd::SqliteStashStore;

constexpr const char* kSearchQuery = "harbor lantern";
constexpr std::size_t kBatchKeys = 5000;

// ----- raw SQLite helpers -------------------------------------------------------------------------

struct DbCloser {
    void operator()(sqlite3* db) const noexcept { sqlite3_close_v2(db); }
};
struct StmtFinalizer {
    void operator()(sqlite3_stmt* stmt) const noexcept { sqlite3_finalize(stmt); }
};
using Db = std::unique_ptr<sqlite3, DbCloser>;
using Stmt = std::unique_ptr<sqlite3_stmt, StmtFinalizer>;

void check(int rc, sqlite3* db, const char* what) {
    if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
        throw std::runtime_error(fmt::format("{}: {}", what, sqlite3_errmsg(db)));
    }
}

Stmt prepare(sqlite3* db, const char* sql) {
    sqlite3_stmt* raw = nullptr;
    check(sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &raw, nullptr), db, sql);
    return Stmt(raw);
}

void exec(sqlite3* db, const char* sql) { check(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), db, sql); }

void bind_text(sqlite3_stmt* stmt, int index, std::string_view text) {
    sqlite3_bind_text64(stmt, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
}

std::string column_text(sqlite3_stmt* stmt, int column) {
    const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
    return data == nullptr ? std::string() : std::string(data, static_cast<std::size_t>(sqlite3_column_bytes(stmt, column)));
}

MemoryObject read_object(sqlite3_stmt* stmt) {
    MemoryObject object;
    object.collection = column_text(stmt, 0);
    object.id = column_text(stmt, 1);
    object.body = column_text(stmt, 2);
    object.version = static_cast<std::uint64_t>(sqlite3_column_int64(stmt, 3));
    object.created_at = column_text(stmt, 4);
    object.updated_at = column_text(stmt, 5);
    return object;
}

// ----- clip-like data -----------------------------------------------------------------------------

const std::vector<std::string>& vocabulary() {
    static const std::vector<std::string> words = [] {
        const char* base[] = {
            "alpha",   "bridge",  "copper",  "delta",   "ember",   "falcon",  "garden",  "harbor",  "island",
            "jasmine", "kettle",  "lantern", "meadow",  "nickel",  "orbit",   "pepper",  "quartz",  "river",
            "saddle",  "timber",  "umbrella", "velvet", "willow",  "xenon",   "yonder",  "zephyr",  "invoice",
            "meeting", "server",  "deploy",  "branch",  "commit",  "password", "address", "street", "phone",
            "email",   "project", "budget",  "report",  "draft",   "review",  "ticket",  "release", "config",
        };
        std::vector<std::string> out(std::begin(base), std::end(base));
        // Filler words so that the two query words are as rare as ordinary words in real clips.
        std::mt19937 rng(7);
        const std::string letters = "abcdefghijklmnopqrstuvwxyz";
        while (out.size() < 2000) {
            std::string word;
            const int length = 3 + static_cast<int>(rng() % 7);
            for (int i = 0; i < length; ++i) {
                word.push_back(letters[rng() % letters.size()]);
            }
            out.push_back(std::move(word));
        }
        return out;
    }();
    return words;
}

std::string clip_id(std::size_t i) { return fmt::format("clip_{:012x}", i * 2654435761ULL % 0xFFFFFFFFFFFFULL); }

std::string clip_body(std::size_t i, std::mt19937& rng) {
    const auto& words = vocabulary();
    std::string content;
    const int count = 5 + static_cast<int>(rng() % 40);
    for (int w = 0; w < count; ++w) {
        if (w != 0) {
            content.push_back(' ');
        }
        content += words[rng() % words.size()];
    }
    static const char* apps[] = {"Firefox", "XTerm", "Code", "Slack", "Thunderbird"};
    const nlohmann::ordered_json body = {
        {"id", clip_id(i)},
        {"content", content},
        {"contentType", "text"},
        {"contentHash", fmt::format("{:016x}{:016x}{:016x}{:016x}", rng(), rng(), rng(), rng())},
        {"sourceApp", apps[rng() % 5]},
        {"isPinned", rng() % 50 == 0},
        {"byteSize", content.size()},
        {"createdAt", fmt::format("2026-01-01T00:00:00.{:06}+00:00", i % 1000000)},
        {"contentSubtype", nullptr},
    };
    return body.dump();
}

// ----- one database per size, filled once per process ---------------------------------------------

class TempDir {
public:
    TempDir() {
        std::string pattern = (fs::temp_directory_path() / "bench-stashd-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            throw std::runtime_error("mkdtemp failed");
        }
        m_path = pattern;
    }
    ~TempDir() {
        std::error_code ignored;
        fs::remove_all(m_path, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    [[nodiscard]] const fs::path& path() const { return m_path; }

private:
    fs::path m_path;
};

TempDir& temp_dir() {
    static TempDir dir;
    return dir;
}

struct Fixture {
    std::size_t size = 0;
    std::vector<std::string> ids;
    std::vector<std::string> bodies;  // the body of each id, for putting back
    std::unique_ptr<SqliteStashStore> store;
    Db raw;
};

// The clip collection indexed as the program indexes it.
const stashd::OpenOptions kClipIndex{.index_text = {stashd::IndexedCollection{"clips", {"content", "sourceApp"}}}, .body_indexes = {}};

Fixture build_fixture(std::size_t size) {
    Fixture f;
    f.size = size;
    const fs::path path = temp_dir().path() / fmt::format("store-{}.db", size);
    auto opened = SqliteStashStore::open(path, kClipIndex);
    if (!opened) {
        throw std::runtime_error(opened.error().display());
    }
    f.store = std::make_unique<SqliteStashStore>(std::move(*opened));

    sqlite3* raw = nullptr;
    check(sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr), raw, "open");
    f.raw.reset(raw);
    sqlite3_busy_timeout(raw, 5000);
    exec(raw, "PRAGMA synchronous = NORMAL");

    // The fill goes straight to SQLite in one transaction: it is set-up, not what is measured.
    std::mt19937 rng(42);
    exec(raw, "BEGIN");
    auto insert = prepare(raw,
                          "INSERT INTO objects (collection, id, body, version, created_at, updated_at) "
                          "VALUES ('clips', ?1, ?2, 1, ?3, ?3)");
    // The store's triggers index each row as it is inserted.
    for (std::size_t i = 0; i < size; ++i) {
        f.ids.push_back(clip_id(i));
        f.bodies.push_back(clip_body(i, rng));
        const std::string stamp = fmt::format("2026-01-{:02}T{:02}:{:02}:{:02}.{:03}Z", 1 + i / 8640000 % 28,
                                              i / 360000 % 24, i / 6000 % 60, i / 100 % 60, i % 100 * 10);
        bind_text(insert.get(), 1, f.ids.back());
        bind_text(insert.get(), 2, f.bodies.back());
        bind_text(insert.get(), 3, stamp);
        check(sqlite3_step(insert.get()), raw, "insert");
        sqlite3_reset(insert.get());
    }
    exec(raw, "COMMIT");
    exec(raw, "PRAGMA wal_checkpoint(TRUNCATE)");
    // Opened again, as the application finds its history at start: open refreshes the planner's
    // statistics, and the application optimizes the index right after.
    f.store.reset();
    auto reopened = SqliteStashStore::open(path, kClipIndex);
    if (!reopened) {
        throw std::runtime_error(reopened.error().display());
    }
    f.store = std::make_unique<SqliteStashStore>(std::move(*reopened));
    if (!f.store->optimize_search_index()) {
        throw std::runtime_error("optimize failed");
    }
    // The raw side reads the statistics afresh too, so that both sides run the same plans.
    exec(raw, "ANALYZE sqlite_schema");
    return f;
}

Fixture& fixture(std::size_t size) {
    static std::map<std::size_t, Fixture> fixtures;
    auto found = fixtures.find(size);
    if (found == fixtures.end()) {
        found = fixtures.emplace(size, build_fixture(size)).first;
    }
    return found->second;
}

template <class T>
T expect(stashd::Result<T> result) {
    if (!result) {
        throw std::runtime_error(result.error().display());
    }
    return std::move(*result);
}

// ----- get_object ---------------------------------------------------------------------------------

void BM_Store_GetObject(benchmark::State& state) {
    auto& f = fixture(static_cast<std::size_t>(state.range(0)));
    std::size_t i = 0;
    for (auto _ : state) {
        auto object = expect(f.store->get_object("clips", f.ids[i++ * 7919 % f.size]));
        benchmark::DoNotOptimize(object);
    }
}

void BM_Raw_GetObject(benchmark::State& state) {
    auto& f = fixture(static_cast<std::size_t>(state.range(0)));
    auto stmt = prepare(f.raw.get(),
                        "SELECT collection, id, body, version, created_at, updated_at FROM objects "
                        "WHERE collection = ?1 AND id = ?2");
    std::size_t i = 0;
    for (auto _ : state) {
        bind_text(stmt.get(), 1, "clips");
        bind_text(stmt.get(), 2, f.ids[i++ * 7919 % f.size]);
        std::optional<MemoryObject> object;
        if (sqlite3_step(stmt.get()) == SQLITE_ROW) {
            object = read_object(stmt.get());
        }
        sqlite3_reset(stmt.get());
        benchmark::DoNotOptimize(object);
    }
}

// ----- put_object (rewrites existing keys, so the database keeps its size) ------------------------

void BM_Store_PutObject(benchmark::State& state) {
    auto& f = fixture(static_cast<std::size_t>(state.range(0)));
    std::size_t i = 0;
    for (auto _ : state) {
        const std::size_t k = i++ * 7919 % f.size;
        auto object = expect(f.store->put_object(MemoryObject::create("clips", f.ids[k], f.bodies[k])));
        benchmark::DoNotOptimize(object);
    }
}

void BM_Raw_PutObject(benchmark::State& state) {
    auto& f = fixture(static_cast<std::size_t>(state.range(0)));
    sqlite3* db = f.raw.get();
    auto begin = prepare(db, "BEGIN DEFERRED");
    auto commit = prepare(db, "COMMIT");
    auto upsert = prepare(db,
                          "INSERT INTO objects (collection, id, body, version, created_at, updated_at) "
                          "VALUES (?1, ?2, ?3, 1, strftime('%Y-%m-%dT%H:%M:%fZ', 'now'), "
                          "strftime('%Y-%m-%dT%H:%M:%fZ', 'now')) "
                          "ON CONFLICT(collection, id) DO UPDATE SET body = excluded.body, "
                          "version = objects.version + 1, updated_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now') "
                          "RETURNING version, created_at, updated_at");
    auto unindex = prepare(db, "DELETE FROM search_index WHERE collection = ?1 AND id = ?2 AND kind = 'object'");
    auto index = prepare(db, "INSERT INTO search_index (collection, id, kind, text) VALUES (?1, ?2, 'object', ?3)");
    std::size_t i = 0;
    for (auto _ : state) {
        const std::size_t k = i++ * 7919 % f.size;
        MemoryObject object = MemoryObject::create("clips", f.ids[k], f.bodies[k]);
        check(sqlite3_step(begin.get()), db, "begin");
        sqlite3_reset(begin.get());
        bind_text(upsert.get(), 1, object.collection);
        bind_text(upsert.get(), 2, object.id);
        bind_text(upsert.get(), 3, object.body);
        check(sqlite3_step(upsert.get()), db, "upsert");
        object.version = static_cast<std::uint64_t>(sqlite3_column_int64(upsert.get(), 0));
        object.created_at = column_text(upsert.get(), 1);
        object.updated_at = column_text(upsert.get(), 2);
        sqlite3_reset(upsert.get());
        const std::string text = stashd::extract_text_from_json(object.body);
        bind_text(unindex.get(), 1, object.collection);
        bind_text(unindex.get(), 2, object.id);
        check(sqlite3_step(unindex.get()), db, "unindex");
        sqlite3_reset(unindex.get());
        bind_text(index.get(), 1, object.collection);
        bind_text(index.get(), 2, object.id);
        bind_text(index.get(), 3, text);
        check(sqlite3_step(index.get()), db, "index");
        sqlite3_reset(index.get());
        check(sqlite3_step(commit.get()), db, "commit");
        sqlite3_reset(commit.get());
        benchmark::DoNotOptimize(object);
    }
}

// ----- list_objects: the newest 200 by created_at --------------------------------------------------

void BM_Store_ListNewest200(benchmark::State& state) {
    auto& f = fixture(static_cast<std::size_t>(state.range(0)));
    const std::optional<std::vector<std::string>> collections = std::vector<std::string>{"clips"};
    stashd::ListObjectsOptions options;
    options.limit = 200;
    options.order_by = "created_at";
    options.descending = true;
    for (auto _ : state) {
        auto objects = expect(f.store->list_objects(collections, options));
        benchmark::DoNotOptimize(objects);
    }
}

void BM_Raw_ListNewest200(benchmark::State& state) {
    auto& f = fixture(static_cast<std::size_t>(state.range(0)));
    auto stmt = prepare(f.raw.get(),
                        "SELECT collection, id, body, version, created_at, updated_at FROM objects "
                        "WHERE collection IN (?) ORDER BY created_at DESC LIMIT ?");
    for (auto _ : state) {
        bind_text(stmt.get(), 1, "clips");
        sqlite3_bind_int64(stmt.get(), 2, 200);
        std::vector<MemoryObject> objects;
        while (sqlite3_step(stmt.get()) == SQLITE_ROW) {
            objects.push_back(read_object(stmt.get()));
        }
        sqlite3_reset(stmt.get());
        benchmark::DoNotOptimize(objects);
    }
}

// ----- search: two words ---------------------------------------------------------------------------

// Per-iteration times, so that the median can be reported beside Google Benchmark's mean.
class Median {
public:
    void add(std::chrono::steady_clock::duration d) { m_samples.push_back(d); }
    void report(benchmark::State& state) {
        if (m_samples.empty()) {
            return;
        }
        std::nth_element(m_samples.begin(), m_samples.begin() + static_cast<long>(m_samples.size() / 2), m_samples.end());
        state.counters["median_ms"] =
            std::chrono::duration<double, std::milli>(m_samples[m_samples.size() / 2]).count();
    }

private:
    std::vector<std::chrono::steady_clock::duration> m_samples;
};

void BM_Store_SearchTwoWords(benchmark::State& state) {
    auto& f = fixture(static_cast<std::size_t>(state.range(0)));
    Median median;
    std::size_t hits = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        auto found = expect(f.store->search(kSearchQuery, {}));
        median.add(std::chrono::steady_clock::now() - start);
        hits = found.size();
        benchmark::DoNotOptimize(found);
    }
    median.report(state);
    state.counters["hits"] = static_cast<double>(hits);
}

void BM_Raw_SearchTwoWords(benchmark::State& state) {
    auto& f = fixture(static_cast<std::size_t>(state.range(0)));
    auto stmt = prepare(
        f.raw.get(),
        "SELECT s.kind, s.collection, s.id, s.text, o.body, o.version, o.created_at, o.updated_at, e.event_type, "
        "e.body, e.created_at, bm25(search_index) AS bm25_score, "
        "strftime('%s','now') - strftime('%s', coalesce(o.created_at, e.created_at)) AS age_seconds "
        "FROM search_index s "
        "LEFT JOIN objects o ON s.kind = 'object' AND s.collection = o.collection AND s.id = o.id "
        "LEFT JOIN events e ON s.kind = 'event' AND s.collection = e.stream AND s.id = CAST(e.sequence AS TEXT) "
        "WHERE search_index MATCH ?1 AND (s.kind != 'object' OR o.collection IS NOT NULL) "
        "AND (s.kind != 'event' OR e.stream IS NOT NULL) ORDER BY bm25_score LIMIT ?2");
    Median median;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        bind_text(stmt.get(), 1, "harbor* lantern*");
        sqlite3_bind_int64(stmt.get(), 2, 100);
        std::vector<stashd::SearchHit> hits;
        while (sqlite3_step(stmt.get()) == SQLITE_ROW) {
            stashd::SearchHit hit;
            hit.kind = column_text(stmt.get(), 0);
            hit.collection = column_text(stmt.get(), 1);
            hit.id = column_text(stmt.get(), 2);
            hit.text = column_text(stmt.get(), 3);
            hit.body = column_text(stmt.get(), 4);
            hit.version = sqlite3_column_int64(stmt.get(), 5);
            hit.created_at = column_text(stmt.get(), 6);
            hit.updated_at = column_text(stmt.get(), 7);
            const double age = static_cast<double>(std::max<sqlite3_int64>(sqlite3_column_int64(stmt.get(), 12), 0));
            hit.score = -sqlite3_column_double(stmt.get(), 11) / (1.0 + age / 86400.0);
            hits.push_back(std::move(hit));
        }
        sqlite3_reset(stmt.get());
        std::stable_sort(hits.begin(), hits.end(), [](const auto& a, const auto& b) { return a.score > b.score; });
        median.add(std::chrono::steady_clock::now() - start);
        benchmark::DoNotOptimize(hits);
    }
    median.report(state);
}

// A two-letter prefix that matches many words: the worst case of typing into the search box.
void BM_Store_SearchBroadPrefix(benchmark::State& state) {
    auto& f = fixture(static_cast<std::size_t>(state.range(0)));
    Median median;
    std::size_t hits = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        auto found = expect(f.store->search("re", {}));
        median.add(std::chrono::steady_clock::now() - start);
        hits = found.size();
        benchmark::DoNotOptimize(found);
    }
    median.report(state);
    state.counters["hits"] = static_cast<double>(hits);
}

// ----- count_objects -------------------------------------------------------------------------------

void BM_Store_CountObjects(benchmark::State& state) {
    auto& f = fixture(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        benchmark::DoNotOptimize(expect(f.store->count_objects()));
    }
}

void BM_Raw_CountObjects(benchmark::State& state) {
    auto& f = fixture(static_cast<std::size_t>(state.range(0)));
    auto stmt = prepare(f.raw.get(), "SELECT COUNT(*) FROM objects");
    for (auto _ : state) {
        sqlite3_step(stmt.get());
        benchmark::DoNotOptimize(sqlite3_column_int64(stmt.get(), 0));
        sqlite3_reset(stmt.get());
    }
}

// ----- delete_objects_batch: 5,000 keys, put back outside the timing -------------------------------

void restore(Fixture& f, std::size_t first) {
    sqlite3* db = f.raw.get();
    exec(db, "BEGIN");
    auto insert = prepare(db, "INSERT OR REPLACE INTO objects (collection, id, body, version) VALUES ('clips', ?1, ?2, 1)");
    // Under the object's rowid when it is free, as the store writes index rows.
    auto index = prepare(db,
                         "INSERT INTO search_index (rowid, collection, id, kind, text) VALUES ((SELECT o.rowid FROM "
                         "objects o WHERE o.collection = 'clips' AND o.id = ?1 AND NOT EXISTS (SELECT 1 FROM "
                         "search_index s WHERE s.rowid = o.rowid)), 'clips', ?1, 'object', ?2)");
    for (std::size_t k = first; k < first + kBatchKeys; ++k) {
        bind_text(insert.get(), 1, f.ids[k]);
        bind_text(insert.get(), 2, f.bodies[k]);
        check(sqlite3_step(insert.get()), db, "restore");
        sqlite3_reset(insert.get());
        bind_text(index.get(), 1, f.ids[k]);
        bind_text(index.get(), 2, stashd::extract_text_from_json(f.bodies[k]));
        check(sqlite3_step(index.get()), db, "restore index");
        sqlite3_reset(index.get());
    }
    exec(db, "COMMIT");
}

std::vector<stashd::ObjectKey> batch_keys(const Fixture& f, std::size_t first) {
    std::vector<stashd::ObjectKey> keys;
    for (std::size_t k = first; k < first + kBatchKeys; ++k) {
        keys.push_back({"clips", f.ids[k]});
    }
    return keys;
}

void BM_Store_DeleteBatch5000(benchmark::State& state) {
    auto& f = fixture(static_cast<std::size_t>(state.range(0)));
    const std::size_t first = f.size / 2;
    const auto keys = batch_keys(f, first);
    for (auto _ : state) {
        const auto removed = expect(f.store->delete_objects_batch(keys));
        state.PauseTiming();
        if (removed != kBatchKeys) {
            state.SkipWithError("deleted fewer keys than given");
        }
        restore(f, first);
        state.ResumeTiming();
    }
}

void BM_Raw_DeleteBatch5000(benchmark::State& state) {
    auto& f = fixture(static_cast<std::size_t>(state.range(0)));
    sqlite3* db = f.raw.get();
    const std::size_t first = f.size / 2;
    const auto keys = batch_keys(f, first);
    std::string conditions;
    for (std::size_t i = 0; i < 500; ++i) {
        conditions += fmt::format("{}(collection = ?{} AND id = ?{})", i == 0 ? "" : " OR ", 2 * i + 1, 2 * i + 2);
    }
    auto begin = prepare(db, "BEGIN DEFERRED");
    auto commit = prepare(db, "COMMIT");
    auto remove = prepare(db, ("DELETE FROM objects WHERE " + conditions).c_str());
    auto scan = prepare(db, "SELECT rowid, collection, id FROM search_index WHERE kind = 'object'");
    auto unindex = prepare(db, "DELETE FROM search_index WHERE rowid = ?1");
    for (auto _ : state) {
        std::uint64_t removed = 0;
        check(sqlite3_step(begin.get()), db, "begin");
        sqlite3_reset(begin.get());
        for (std::size_t start = 0; start < keys.size(); start += 500) {
            for (std::size_t i = 0; i < 500; ++i) {
                bind_text(remove.get(), static_cast<int>(2 * i + 1), keys[start + i].collection);
                bind_text(remove.get(), static_cast<int>(2 * i + 2), keys[start + i].id);
            }
            check(sqlite3_step(remove.get()), db, "delete");
            removed += static_cast<std::uint64_t>(sqlite3_changes64(db));
            sqlite3_reset(remove.get());
        }
        std::set<std::pair<std::string, std::string>> wanted;
        for (const auto& key : keys) {
            wanted.emplace(key.collection, key.id);
        }
        std::vector<sqlite3_int64> rowids;
        while (sqlite3_step(scan.get()) == SQLITE_ROW) {
            if (wanted.contains({column_text(scan.get(), 1), column_text(scan.get(), 2)})) {
                rowids.push_back(sqlite3_column_int64(scan.get(), 0));
            }
        }
        sqlite3_reset(scan.get());
        for (const auto rowid : rowids) {
            sqlite3_bind_int64(unindex.get(), 1, rowid);
            check(sqlite3_step(unindex.get()), db, "unindex");
            sqlite3_reset(unindex.get());
        }
        check(sqlite3_step(commit.get()), db, "commit");
        sqlite3_reset(commit.get());
        state.PauseTiming();
        if (removed != kBatchKeys) {
            state.SkipWithError("deleted fewer keys than given");
        }
        restore(f, first);
        state.ResumeTiming();
    }
}

// ----- delete_objects_batch: trimming a history to a twentieth, on a copy of the store --------------

void BM_Store_TrimToATwentieth(benchmark::State& state) {
    auto& f = fixture(static_cast<std::size_t>(state.range(0)));
    exec(f.raw.get(), "PRAGMA wal_checkpoint(TRUNCATE)");
    const fs::path source = temp_dir().path() / fmt::format("store-{}.db", f.size);
    const fs::path copy = temp_dir().path() / "trim.db";
    std::vector<stashd::ObjectKey> keys;
    for (std::size_t k = 0; k < f.size - f.size / 20; ++k) {
        keys.push_back({"clips", f.ids[k]});
    }
    for (auto _ : state) {
        state.PauseTiming();
        for (const char* suffix : {"", "-wal", "-shm"}) {
            fs::remove(copy.string() + suffix);
        }
        fs::copy_file(source, copy);
        auto store = std::make_unique<SqliteStashStore>(expect(SqliteStashStore::open(copy, kClipIndex)));
        state.ResumeTiming();
        const auto removed = expect(store->delete_objects_batch(keys));
        state.PauseTiming();
        if (removed != keys.size()) {
            state.SkipWithError("deleted fewer keys than given");
        }
        store.reset();
        state.ResumeTiming();
    }
}

void sizes(benchmark::internal::Benchmark* b) { b->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond); }

BENCHMARK(BM_Store_GetObject)->Apply(sizes)->MinTime(0.3);
BENCHMARK(BM_Raw_GetObject)->Apply(sizes)->MinTime(0.3);
BENCHMARK(BM_Store_PutObject)->Apply(sizes)->MinTime(1.0);
BENCHMARK(BM_Raw_PutObject)->Apply(sizes)->MinTime(1.0);
BENCHMARK(BM_Store_ListNewest200)->Apply(sizes)->MinTime(0.3);
BENCHMARK(BM_Raw_ListNewest200)->Apply(sizes)->MinTime(0.3);
BENCHMARK(BM_Store_SearchTwoWords)->Apply(sizes)->MinTime(0.5);
BENCHMARK(BM_Raw_SearchTwoWords)->Apply(sizes)->MinTime(0.5);
BENCHMARK(BM_Store_SearchBroadPrefix)->Apply(sizes)->MinTime(0.5);
BENCHMARK(BM_Store_CountObjects)->Apply(sizes)->MinTime(0.3);
BENCHMARK(BM_Raw_CountObjects)->Apply(sizes)->MinTime(0.3);
BENCHMARK(BM_Store_DeleteBatch5000)->Apply(sizes)->Iterations(3);
BENCHMARK(BM_Raw_DeleteBatch5000)->Apply(sizes)->Iterations(3);
BENCHMARK(BM_Store_TrimToATwentieth)->Apply(sizes)->Iterations(2)->Unit(benchmark::kMillisecond);

// Records each run's time per iteration so the pairs can be set side by side at the end.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& run : runs) {
            if (run.run_type == Run::RT_Iteration && !run.error_occurred) {
                m_times[run.benchmark_name()] = {run.GetAdjustedRealTime(), run.GetAdjustedCPUTime()};
                if (auto median = run.counters.find("median_ms"); median != run.counters.end()) {
                    m_medians[run.benchmark_name()] = median->second.value;
                }
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }

    void print_summary() const {
        // Wall time suffers when other work shares the machine; CPU time shows the work itself.
        std::printf("\n%-36s %12s %12s %7s %12s %12s %7s\n", "operation/size", "store wall", "raw wall", "ratio",
                    "store cpu", "raw cpu", "ratio");
        for (const auto& [name, store_time] : m_times) {
            if (name.rfind("BM_Store_", 0) != 0) {
                continue;
            }
            const std::string raw_name = "BM_Raw_" + name.substr(9);
            const auto raw = m_times.find(raw_name);
            if (raw == m_times.end()) {
                continue;
            }
            const auto& [store_wall, store_cpu] = store_time;
            const auto& [raw_wall, raw_cpu] = raw->second;
            std::printf("%-36s %12.2f %12.2f %6.2fx %12.2f %12.2f %6.2fx\n", name.substr(9).c_str(), store_wall, raw_wall,
                        store_wall / raw_wall, store_cpu, raw_cpu, store_cpu / raw_cpu);
        }
        for (const auto& [name, median] : m_medians) {
            std::printf("%s median: %.3f ms\n", name.c_str(), median);
        }
    }

private:
    std::map<std::string, std::pair<double, double>> m_times;  // wall, CPU per iteration (us)
    std::map<std::string, double> m_medians;
};

}  // namespace

int main(int argc, char** argv) {
    try {
        benchmark::Initialize(&argc, argv);
        if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
            return 1;
        }
        RatioReporter reporter;
        benchmark::RunSpecifiedBenchmarks(&reporter);
        reporter.print_summary();
        benchmark::Shutdown();
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_stashd: %s\n", e.what());
        return 1;
    }
}
