// Figures for the clip commands at the default history size (5,000 clips) and at 100,000 clips:
// saving a new 1 KB text, listing the panel's history (the first page with and without pinned
// clips older than the newest 200, a page from the middle), searching the whole history, counting,
// pages and saves with huge clips, and saving settings that trim the history to a twentieth. Each store is built
// once and copied for every run, so each measurement starts from the same file. Per-call medians
// are reported as the counter median_ms.

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "vessly/core/commands.hpp"
#include "vessly/core/db_state.hpp"

namespace {

namespace fs = std::filesystem;
using namespace vessly::core;
using Clock = std::chrono::steady_clock;

const fs::path& work_dir() {
    static const fs::path dir = [] {
        auto path = fs::temp_directory_path() / ("vessly-bench-core-" + std::to_string(::getpid()));
        fs::create_directories(path);
        return path;
    }();
    return dir;
}

// About 1 KB of words that differ from clip to clip, as copied prose does.
std::string clip_text(std::uint64_t seed) {
    static const std::vector<std::string> words = {
        "alpha", "bravo", "charlie", "delta", "echo", "foxtrot", "golf", "hotel", "india", "juliet",
        "kilo", "lima", "mike", "november", "oscar", "papa", "quebec", "romeo", "sierra", "tango",
        "uniform", "victor", "whiskey", "xray", "yankee", "zulu", "copy", "paste", "clip", "board"};
    std::mt19937_64 random(seed);
    std::string text = "clip " + std::to_string(seed) + ":";
    while (text.size() < 1000) {
        text += ' ';
        text += words[random() % words.size()];
        if (random() % 7 == 0) text += std::to_string(random() % 100000);
    }
    return text;
}

std::unique_ptr<DbState> open_db(const fs::path& path) {
    auto store = open_store(path);
    if (!store) {
        std::fprintf(stderr, "cannot open %s: %s\n", path.c_str(), store.error().display().c_str());
        std::exit(1);
    }
    return std::make_unique<DbState>(std::move(*store));
}

struct SqliteCloser {
    void operator()(sqlite3* handle) const noexcept { sqlite3_close(handle); }
};
struct StatementFinalizer {
    void operator()(sqlite3_stmt* statement) const noexcept { sqlite3_finalize(statement); }
};

[[noreturn]] void die(const std::string& what) {
    std::fprintf(stderr, "bench_core: %s\n", what.c_str());
    std::exit(1);
}

// A store file holding `clips` clips; built on first use and kept for the run. The schema comes
// from the store itself; the rows are the ones save_clip writes (clip body, version 1, index text
// from extract_text_from_json), inserted in one transaction with creation times a second
// apart, because a hundred thousand single saves would take longer than the whole benchmark.
fs::path template_store(std::int64_t clips) {
    static std::map<std::int64_t, fs::path> built;
    if (auto it = built.find(clips); it != built.end()) return it->second;
    auto path = work_dir() / ("template-" + std::to_string(clips) + ".db");
    auto started = Clock::now();
    open_db(path).reset();

    sqlite3* raw = nullptr;
    int rc = sqlite3_open(path.c_str(), &raw);
    std::unique_ptr<sqlite3, SqliteCloser> db(raw);
    if (rc != SQLITE_OK) die("cannot open the template");
    auto prepare = [&](const char* sql) {
        sqlite3_stmt* statement = nullptr;
        int prepared = sqlite3_prepare_v2(db.get(), sql, -1, &statement, nullptr);
        std::unique_ptr<sqlite3_stmt, StatementFinalizer> owned(statement);
        if (prepared != SQLITE_OK) die(sqlite3_errmsg(db.get()));
        return owned;
    };
    if (sqlite3_exec(db.get(), "BEGIN", nullptr, nullptr, nullptr) != SQLITE_OK) die(sqlite3_errmsg(db.get()));
    auto insert_object = prepare(
        "INSERT INTO objects (collection, id, body, version, created_at, updated_at) VALUES ('clips', ?1, ?2, 1, ?3, ?3)");
    auto insert_index =
        prepare("INSERT INTO search_index (collection, id, kind, text) VALUES ('clips', ?1, 'object', ?2)");
    const auto base = std::chrono::sys_days(std::chrono::year(2026) / 1 / 1);
    for (std::int64_t i = 0; i < clips; ++i) {
        std::string text = clip_text(static_cast<std::uint64_t>(i));
        auto stamp = base + std::chrono::seconds(i);
        std::int64_t nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(stamp.time_since_epoch()).count();
        ClipEntry clip;
        clip.content_hash = sha256_hex(text);
        clip.id = clip_id_for_hash(clip.content_hash);
        clip.byte_size = text.size();
        clip.source_app = "Bench";
        clip.created_at = format_rfc3339(nanos);
        clip.content_subtype = detect_content_subtype(text);
        clip.content = std::move(text);
        std::string body = serialize_clip(clip).value();
        // Whole seconds: the store's form of the same instant.
        std::string store_stamp = clip.created_at.substr(0, 19) + ".000Z";
        std::string index_text = stashd::extract_text_from_json(body);
        sqlite3_bind_text(insert_object.get(), 1, clip.id.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(insert_object.get(), 2, body.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(insert_object.get(), 3, store_stamp.c_str(), -1, SQLITE_TRANSIENT);
        if (sqlite3_step(insert_object.get()) != SQLITE_DONE) die(sqlite3_errmsg(db.get()));
        sqlite3_reset(insert_object.get());
        sqlite3_bind_text(insert_index.get(), 1, clip.id.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(insert_index.get(), 2, index_text.c_str(), -1, SQLITE_TRANSIENT);
        if (sqlite3_step(insert_index.get()) != SQLITE_DONE) die(sqlite3_errmsg(db.get()));
        sqlite3_reset(insert_index.get());
    }
    if (sqlite3_exec(db.get(), "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) die(sqlite3_errmsg(db.get()));
    insert_object.reset();
    insert_index.reset();
    db.reset();
    std::fprintf(stderr, "built a store of %lld clips in %.1f s\n", static_cast<long long>(clips),
                 std::chrono::duration<double>(Clock::now() - started).count());
    built[clips] = path;
    return path;
}

fs::path fresh_copy(std::int64_t clips, const std::string& name) {
    auto target = work_dir() / (name + ".db");
    for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(target.string() + suffix);
    fs::copy_file(template_store(clips), target);
    return target;
}

double median_ms(std::vector<double> samples) {
    if (samples.empty()) return 0;
    std::sort(samples.begin(), samples.end());
    return samples[samples.size() / 2];
}

void BM_SaveNewClip(benchmark::State& state) {
    auto db = open_db(fresh_copy(state.range(0), "save"));
    std::uint64_t seed = 1'000'000'000;
    std::vector<double> samples;
    for (auto _ : state) {
        std::string text = clip_text(seed++);
        auto started = Clock::now();
        auto clip = save_clip(*db, text, "text", std::string("Bench"));
        auto elapsed = std::chrono::duration<double>(Clock::now() - started).count();
        if (!clip) state.SkipWithError(clip.error().c_str());
        state.SetIterationTime(elapsed);
        samples.push_back(elapsed * 1000);
    }
    state.counters["median_ms"] = median_ms(samples);
}

// Lists the panel's first page: every pinned clip, then the 200 most recently used. The second
// argument pins that many clips spread evenly over the history, all of them older than the newest
// 200; the counter `answered` is the length of the answer.
void BM_GetClips200(benchmark::State& state) {
    const std::int64_t clips = state.range(0);
    const std::int64_t pinned = state.range(1);
    auto db = open_db(fresh_copy(clips, "list"));
    for (std::int64_t k = 0; k < pinned; ++k) {
        const auto seed = static_cast<std::uint64_t>(k * ((clips - 200) / pinned));
        auto pin = toggle_pin(*db, clip_id_for_hash(sha256_hex(clip_text(seed))));
        if (!pin) die("cannot pin a clip: " + pin.error());
    }
    std::vector<double> samples;
    std::size_t answered = 0;
    for (auto _ : state) {
        auto started = Clock::now();
        auto listed = get_clips(*db, std::nullopt, std::nullopt);
        auto elapsed = std::chrono::duration<double>(Clock::now() - started).count();
        if (!listed || listed->size() < 200) state.SkipWithError("get_clips answered fewer than 200 clips");
        answered = listed ? listed->size() : 0;
        benchmark::DoNotOptimize(listed);
        state.SetIterationTime(elapsed);
        samples.push_back(elapsed * 1000);
    }
    state.counters["median_ms"] = median_ms(samples);
    state.counters["answered"] = static_cast<double>(answered);
}

void BM_UpdateSettingsTrim(benchmark::State& state) {
    const std::int64_t clips = state.range(0);
    auto settings = Settings::defaults();
    settings.history_size = static_cast<std::uint64_t>(clips / 20);
    std::vector<double> samples;
    for (auto _ : state) {
        auto db = open_db(fresh_copy(clips, "trim"));
        auto started = Clock::now();
        auto answer = update_settings(*db, settings);
        auto elapsed = std::chrono::duration<double>(Clock::now() - started).count();
        if (!answer) state.SkipWithError(answer.error().c_str());
        state.SetIterationTime(elapsed);
        samples.push_back(elapsed * 1000);
    }
    state.counters["median_ms"] = median_ms(samples);
    state.counters["kept"] = static_cast<double>(settings.history_size);
}

void BM_ClearHistory(benchmark::State& state) {
    std::vector<double> samples;
    for (auto _ : state) {
        auto db = open_db(fresh_copy(state.range(0), "clear"));
        auto started = Clock::now();
        auto answer = clear_history(*db);
        auto elapsed = std::chrono::duration<double>(Clock::now() - started).count();
        if (!answer) state.SkipWithError(answer.error().c_str());
        state.SetIterationTime(elapsed);
        samples.push_back(elapsed * 1000);
    }
    state.counters["median_ms"] = median_ms(samples);
}

// Times one call per iteration and reports the median; `call` answers false on failure.
template <class Call>
void timed(benchmark::State& state, Call&& call) {
    std::vector<double> samples;
    for (auto _ : state) {
        auto started = Clock::now();
        const bool ok = call();
        auto elapsed = std::chrono::duration<double>(Clock::now() - started).count();
        if (!ok) state.SkipWithError("the call failed");
        state.SetIterationTime(elapsed);
        samples.push_back(elapsed * 1000);
    }
    state.counters["median_ms"] = median_ms(samples);
}

// A page from the middle of the history: the keyset position of the clip half-way down.
void BM_GetClipsLaterPage(benchmark::State& state) {
    const std::int64_t clips = state.range(0);
    auto db = open_db(fresh_copy(clips, "page"));
    const auto middle = static_cast<std::uint64_t>(clips / 2);
    auto anchor = get_clips(*db, std::string("clip ") + std::to_string(middle), 1);
    if (!anchor || anchor->empty()) die("cannot find the middle clip");
    const ClipPosition position{anchor->front().created_at, anchor->front().id};
    std::size_t answered = 0;
    timed(state, [&] {
        auto page = get_clips(*db, std::nullopt, std::nullopt, position);
        answered = page ? page->size() : 0;
        return page && page->size() == 200;
    });
    state.counters["answered"] = static_cast<double>(answered);
}

// search_clips for a word that only one old clip holds (its number, an eighth of the way into the
// history; no other clip has a number that starts with it), and for prefixes that nearly every clip
// holds.
void BM_SearchClips(benchmark::State& state, const std::string& query_kind) {
    const std::int64_t clips = state.range(0);
    auto db = open_db(fresh_copy(clips, "search"));
    const std::string query = query_kind == "old" ? std::to_string(clips / 8 + 1) : query_kind;
    std::uint64_t total = 0;
    std::size_t answered = 0;
    timed(state, [&] {
        auto found = search_clips(*db, query, std::nullopt);
        total = found ? found->total : 0;
        answered = found ? found->clips.size() : 0;
        return found.has_value() && found->total > 0;
    });
    state.counters["total"] = static_cast<double>(total);
    state.counters["answered"] = static_cast<double>(answered);
}

void BM_CountClips(benchmark::State& state) {
    auto db = open_db(fresh_copy(state.range(0), "count"));
    timed(state, [&] { return count_clips(*db).has_value(); });
}

// delete_clip of one clip after another, spread over the history: the time until the command
// answers, which is the time the store worker is busy before the next command can start. Each
// delete is then settled (the merge and checkpoint the worker runs once it is idle), timed apart
// as the counter settle_ms: the worker's later cost when deletes come one at a time.
void BM_DeleteClip(benchmark::State& state) {
    const std::int64_t clips = state.range(0);
    auto db = open_db(fresh_copy(clips, "delete"));
    std::uint64_t next = 0;
    std::vector<double> samples;
    std::vector<double> settles;
    for (auto _ : state) {
        const auto seed = (next++ * 7919) % static_cast<std::uint64_t>(clips);
        const std::string id = clip_id_for_hash(sha256_hex(clip_text(seed)));
        auto started = Clock::now();
        auto deleted = delete_clip(*db, id);
        auto elapsed = std::chrono::duration<double>(Clock::now() - started).count();
        if (!deleted) state.SkipWithError(deleted.error().c_str());
        state.SetIterationTime(elapsed);
        samples.push_back(elapsed * 1000);
        started = Clock::now();
        if (!db->settle()) state.SkipWithError("nothing to settle after a delete");
        settles.push_back(std::chrono::duration<double, std::milli>(Clock::now() - started).count());
    }
    state.counters["median_ms"] = median_ms(samples);
    state.counters["settle_ms"] = median_ms(settles);
}

// The first page with `huge` clips of 1 MiB among the newest: each answer reads their bodies whole
// to cut the previews; the counter answer_kb is the size of the JSON the page receives.
void BM_GetClipsWithHugeClips(benchmark::State& state) {
    const std::int64_t huge = state.range(1);
    auto db = open_db(fresh_copy(state.range(0), "huge"));
    for (std::int64_t i = 0; i < huge; ++i) {
        std::string text(1024 * 1024, static_cast<char>('a' + i % 26));
        text += std::to_string(i);
        if (!save_clip(*db, text, "text", std::nullopt)) die("cannot save a huge clip");
    }
    std::size_t answer_bytes = 0;
    timed(state, [&] {
        auto listed = get_clips(*db, std::nullopt, std::nullopt);
        if (!listed) return false;
        answer_bytes = 0;
        for (const auto& clip : *listed) answer_bytes += preview_json(clip).dump().size();
        return true;
    });
    state.counters["answer_kb"] = static_cast<double>(answer_bytes) / 1024.0;
}

// Saving a 50 MiB clip into a history of 5,000: the time the store worker is busy with it.
void BM_SaveHugeClip(benchmark::State& state) {
    const std::size_t mib = static_cast<std::size_t>(state.range(1));
    std::uint64_t round = 0;
    std::vector<double> samples;
    for (auto _ : state) {
        auto db = open_db(fresh_copy(state.range(0), "save-huge"));
        std::string text(mib * 1024 * 1024, 'q');
        text += std::to_string(round++);
        auto started = Clock::now();
        auto clip = save_clip(*db, text, "text", std::nullopt);
        auto elapsed = std::chrono::duration<double>(Clock::now() - started).count();
        if (!clip) state.SkipWithError(clip.error().c_str());
        state.SetIterationTime(elapsed);
        samples.push_back(elapsed * 1000);
    }
    state.counters["median_ms"] = median_ms(samples);
}

// Sized so the whole run stays within a few minutes; the 100,000-clip runs cost the most per call.
BENCHMARK(BM_GetClipsLaterPage)->Arg(5'000)->Arg(100'000)->Iterations(200)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SearchClips, old_word, std::string("old"))
    ->Arg(5'000)->Arg(100'000)->Iterations(50)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SearchClips, common_prefix, std::string("al"))
    ->Arg(5'000)->Arg(100'000)->Iterations(20)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SearchClips, every_clip, std::string("clip"))
    ->Arg(100'000)->Iterations(20)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CountClips)->Arg(5'000)->Arg(100'000)->Iterations(50)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GetClipsWithHugeClips)->Args({5'000, 20})->Iterations(20)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SaveHugeClip)->Args({5'000, 50})->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SaveNewClip)->Arg(5'000)->Iterations(500)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SaveNewClip)->Arg(100'000)->Iterations(100)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GetClips200)
    ->Args({5'000, 0})
    ->Args({5'000, 10})
    ->Args({100'000, 0})
    ->Args({100'000, 10})
    ->Iterations(200)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GetClips200)
    ->Args({5'000, 1'000})
    ->Args({100'000, 1'000})
    ->Iterations(20)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UpdateSettingsTrim)->Arg(5'000)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UpdateSettingsTrim)->Arg(100'000)->Iterations(2)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ClearHistory)->Arg(5'000)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DeleteClip)->Arg(5'000)->Arg(100'000)->Iterations(10)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ec;
    fs::remove_all(work_dir(), ec);
    return 0;
}
