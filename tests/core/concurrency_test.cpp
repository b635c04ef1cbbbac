// Two writers on one database file at once: two stores in this process on two threads, and two
// loops of vessly-cmd processes. Whatever the interleaving, no save is lost or doubled, no deleted
// clip comes back, a pin survives a repeated save, the full-text index stays in step with the
// clips, and no command fails with "database is locked" while the other writer finishes in time.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "support/test_support.hpp"
#include "vessly/core/commands.hpp"
#include "vessly/core/db_state.hpp"

namespace vessly::test {
namespace {

using namespace core;

struct Op {
    std::string command;  // save_clip, delete_clip, toggle_pin, clear_history
    std::string argument;  // the text to save, or the clip id
};

// Runs one operation on a store of this process; the error text on failure.
std::optional<std::string> run_in_process(DbState& db, const Op& op) {
    auto error = [](const auto& result) -> std::optional<std::string> {
        if (result) return std::nullopt;
        return result.error();
    };
    if (op.command == "save_clip") return error(save_clip(db, op.argument, "text", std::nullopt));
    if (op.command == "delete_clip") {
        auto deleted = delete_clip(db, op.argument);
        // Deleting what the other writer deleted first is a fair answer, not a failure.
        if (!deleted && deleted.error().starts_with("Clip not found")) return std::nullopt;
        return error(deleted);
    }
    if (op.command == "toggle_pin") return error(toggle_pin(db, op.argument));
    if (op.command == "clear_history") return error(clear_history(db));
    return "unknown operation " + op.command;
}

// Runs one operation as its own vessly-cmd process.
std::optional<std::string> run_as_process(const std::filesystem::path& db, const std::filesystem::path& scratch,
                                          const Op& op) {
    nlohmann::json args = nlohmann::json::object();
    if (op.command == "save_clip") {
        args = {{"content", op.argument}, {"contentType", "text"}};
    } else if (op.command != "clear_history") {
        args = {{"clipId", op.argument}};
    }
    const std::string command = quote(VESSLY_CMD_PATH) + " --db " + quote(db.string()) + " " + op.command + " " +
                                quote(args.dump()) + " >/dev/null 2>" + quote(scratch.string());
    const int raw = std::system(command.c_str());
    if (WIFEXITED(raw) && WEXITSTATUS(raw) == 0) return std::nullopt;
    std::string err = slurp(scratch);
    if (err.find("Clip not found") != std::string::npos && op.command == "delete_clip") return std::nullopt;
    return err.empty() ? std::string("exit status ") + std::to_string(raw) : err;
}

// What the database holds after both writers finished.
struct Outcome {
    std::map<std::string, ClipEntry> clips;  // by id
    std::map<std::string, std::set<std::string>> found_by;  // content -> ids its search finds
    std::string fts_check;                                   // "ok" or the failure
};

Outcome inspect(const std::filesystem::path& path) {
    Outcome outcome;
    auto opened = vessly::core::open_store(path);
    if (!opened) {
        outcome.fts_check = opened.error().display();
        return outcome;
    }
    DbState db(std::move(*opened));
    auto clips = get_clips(db, std::nullopt, 100000);
    if (!clips) {
        outcome.fts_check = clips.error();
        return outcome;
    }
    for (auto& clip : *clips) outcome.clips.emplace(clip.id, clip);
    for (const auto& [id, clip] : outcome.clips) {
        auto hits = get_clips(db, clip.content, 100);
        if (!hits) continue;
        for (const auto& hit : *hits) outcome.found_by[clip.content].insert(hit.id);
    }
    {
        auto guard = db.lock();
        auto checked = guard->store().check_search_index();
        outcome.fts_check = checked ? std::string("ok") : checked.error().display();
    }
    return outcome;
}

std::vector<Op> ops(const std::string& command, const std::vector<std::string>& arguments) {
    std::vector<Op> out;
    for (const auto& argument : arguments) out.push_back({command, argument});
    return out;
}

std::vector<std::string> texts(const std::string& stem, int n) {
    std::vector<std::string> out;
    for (int i = 0; i < n; ++i) out.push_back(stem + "w" + std::to_string(i) + "z words of " + stem);
    return out;
}

// The ids of texts saved before the writers start, in order.
using Ids = std::vector<std::string>;

struct Case {
    std::string name;
    std::vector<std::string> before;  // saved first; their ids are handed to the writers
    std::function<std::vector<Op>(const Ids&)> first;
    std::function<std::vector<Op>(const Ids&)> second;
    std::function<void(const Outcome&, const Ids&)> check;
};

// Every clip that is stored is found by a search for its own text: no clip is stored without its
// index row (a revived clip used to be).
void expect_index_in_step(const Outcome& outcome) {
    EXPECT_EQ(outcome.fts_check, "ok");
    for (const auto& [id, clip] : outcome.clips) {
        const auto found = outcome.found_by.find(clip.content);
        EXPECT_TRUE(found != outcome.found_by.end() && found->second.contains(id)) << clip.content;
    }
}

std::vector<Case> cases(int n) {
    return {
        {"SaveSave",
         {},
         [n](const Ids&) {
             auto both = ops("save_clip", texts("shared", n / 2));
             auto own = ops("save_clip", texts("first", n));
             own.insert(own.end(), both.begin(), both.end());
             return own;
         },
         [n](const Ids&) {
             auto own = ops("save_clip", texts("shared", n / 2));
             auto more = ops("save_clip", texts("second", n));
             own.insert(own.end(), more.begin(), more.end());
             return own;
         },
         [n](const Outcome& outcome, const Ids&) {
             EXPECT_EQ(outcome.clips.size(), static_cast<std::size_t>(2 * n + n / 2));
             for (const auto& stem : {"shared", "first", "second"}) {
                 for (const auto& text : texts(stem, stem == std::string("shared") ? n / 2 : n)) {
                     const auto found = outcome.found_by.find(text);
                     ASSERT_TRUE(found != outcome.found_by.end()) << text << " lost";
                     EXPECT_EQ(found->second.size(), 1u) << text;
                 }
             }
         }},
        {"SaveDelete",
         texts("doomed", n),
         [n](const Ids&) { return ops("save_clip", texts("fresh", n)); },
         [](const Ids& ids) { return ops("delete_clip", ids); },
         [n](const Outcome& outcome, const Ids& ids) {
             EXPECT_EQ(outcome.clips.size(), static_cast<std::size_t>(n));
             for (const auto& id : ids) EXPECT_FALSE(outcome.clips.contains(id)) << id << " revived";
         }},
        {"SaveAgainWhileDeleting",
         texts("contested", n),
         [n](const Ids&) { return ops("save_clip", texts("contested", n)); },
         [](const Ids& ids) { return ops("delete_clip", ids); },
         [](const Outcome&, const Ids&) {}},
        {"PinSave",
         texts("pinned", n),
         [](const Ids& ids) { return ops("toggle_pin", ids); },
         [n](const Ids&) { return ops("save_clip", texts("pinned", n)); },
         [n](const Outcome& outcome, const Ids& ids) {
             EXPECT_EQ(outcome.clips.size(), static_cast<std::size_t>(n));
             for (const auto& id : ids) {
                 const auto clip = outcome.clips.find(id);
                 ASSERT_NE(clip, outcome.clips.end()) << id;
                 EXPECT_TRUE(clip->second.is_pinned) << id << " lost its pin to a repeated save";
             }
         }},
        {"ClearSave",
         texts("old", n),
         [n](const Ids&) { return ops("save_clip", texts("later", n)); },
         [](const Ids&) { return std::vector<Op>(4, Op{"clear_history", ""}); },
         [n](const Outcome& outcome, const Ids& ids) {
             EXPECT_LE(outcome.clips.size(), static_cast<std::size_t>(n));
             for (const auto& id : ids) EXPECT_FALSE(outcome.clips.contains(id)) << id << " survived the clear";
         }},
    };
}

enum class Via { Threads, Processes };

class ConcurrentWritersTest : public ::testing::TestWithParam<Via> {};

TEST_P(ConcurrentWritersTest, NothingLostDoubledOrRevivedAndNoLockErrors) {
    const Via via = GetParam();
    // Processes start slowly; fewer rounds give them the same overlap.
    const int n = via == Via::Threads ? 40 : 12;
    for (const auto& c : cases(n)) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const auto path = dir.path() / "vessly.db";
        Ids ids;
        {
            auto store = vessly::core::open_store(path);
            ASSERT_TRUE(store) << store.error().display();
            DbState db(std::move(*store));
            for (const auto& text : c.before) {
                auto saved = save_clip(db, text, "text", std::nullopt);
                ASSERT_TRUE(saved) << saved.error();
                ids.push_back(saved->id);
            }
        }

        const std::vector<std::vector<Op>> writers = {c.first(ids), c.second(ids)};
        std::vector<std::vector<std::string>> failures(writers.size());
        std::vector<std::thread> threads;
        for (std::size_t w = 0; w < writers.size(); ++w) {
            threads.emplace_back([&, w] {
                std::optional<DbState> db;
                if (via == Via::Threads) {
                    auto store = vessly::core::open_store(path);
                    if (!store) {
                        failures[w].push_back(store.error().display());
                        return;
                    }
                    db.emplace(std::move(*store));
                }
                const auto scratch = dir.path() / ("err" + std::to_string(w));
                for (const auto& op : writers[w]) {
                    auto failed = via == Via::Threads ? run_in_process(*db, op) : run_as_process(path, scratch, op);
                    if (failed) failures[w].push_back(op.command + ": " + *failed);
                }
            });
        }
        for (auto& thread : threads) thread.join();
        for (const auto& list : failures) {
            for (const auto& failure : list) ADD_FAILURE() << failure;
        }

        const Outcome outcome = inspect(path);
        expect_index_in_step(outcome);
        c.check(outcome, ids);
    }
}

INSTANTIATE_TEST_SUITE_P(TwoWriters, ConcurrentWritersTest, ::testing::Values(Via::Threads, Via::Processes),
                         [](const auto& test_info) { return test_info.param == Via::Threads ? "Threads" : "Processes"; });

}  // namespace
}  // namespace vessly::test
