/*
 * Lets tests run core code without a desktop and then look at what it did. The fakes implement
 * core interfaces and keep what they were given, and several return an error when a test sets
 * their failure field. Clipboard, keys and panel can share one Journal, which then shows the order
 * of steps across them. Log records go to a single capture for the whole process, read under its
 * mutex, and StoreTest clears it once its store is open. FakeMainLoop runs tasks on a real thread,
 * while FakeClock and FakeTimer act only when called.
 */
#pragma once

// Shared pieces of the core tests: a temporary directory, the captured log, fakes of the desktop
// ports, and a fixture with a real store.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "vessly/core/commands.hpp"
#include "vessly/core/db_state.hpp"
#include "vessly/core/log.hpp"
#include "vessly/core/ports.hpp"
#include "vessly/core/recording.hpp"

namespace vessly::test {

// Owns a new directory and deletes it with everything inside. It cannot be copied, since two
// owners would delete the same path.
class TempDir {
public:
    TempDir() {
        std::random_device random;
        auto base = std::filesystem::temp_directory_path();
        for (;;) {
            m_path = base / ("vessly-core-test-" + std::to_string(random()) + std::to_string(random()));
            // create_directory returns false when the name already exists, so the loop draws
            // another; other failures throw.
            if (std::filesystem::create_directory(m_path)) break;
        }
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    ~TempDir() {
        // The error_code overloads keep the destructor from throwing. Owner rights are added back
        // first, because a test may have removed them and remove_all could then not empty the
        // directory.
        std::error_code ec;
        std::filesystem::permissions(m_path, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
        std::filesystem::remove_all(m_path, ec);
    }
    [[nodiscard]] const std::filesystem::path& path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

// The log records written so far, without the timestamp: " INFO Saved clip clip_id=... byte_size=3".
struct LogCapture {
    // Guards lines; changed is notified after each new record.
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> lines;
};

inline LogCapture& log_capture() {
    // An inline function's static is one object across all test sources, built on first use.
    static LogCapture capture;
    return capture;
}

// Call it before any test that reads the log. It aborts if the logger cannot be installed, because
// the log helpers would otherwise see no records.
inline void install_log_capture() {
    auto installed = core::install_logger([](std::string_view line) {
        auto& capture = log_capture();
        // Drops the first 28 characters, so a line of 40 keeps its last 12; a line of 28 or fewer
        // stays whole. The space before the level is kept, and expected records must include it.
        std::string record(line.size() > 28 ? line.substr(28) : line);
        if (!record.empty() && record.back() == '\n') record.pop_back();
        {
            std::lock_guard lock(capture.mutex);
            capture.lines.push_back(std::move(record));
        }
        capture.changed.notify_all();
        if (std::getenv("VESSLY_TEST_LOG") != nullptr) std::fwrite(line.data(), 1, line.size(), stderr);
    });
    if (!installed) std::abort();
}

inline void clear_log() {
    std::lock_guard lock(log_capture().mutex);
    log_capture().lines.clear();
}

// Returns a copy, so callers can walk it without the lock while other threads go on logging.
inline std::vector<std::string> log_lines() {
    std::lock_guard lock(log_capture().mutex);
    return log_capture().lines;
}

// The whole record must match, not just its start.
inline bool logged(std::string_view record) {
    for (const auto& line : log_lines()) {
        if (line == record) return true;
    }
    return false;
}

inline std::size_t count_logged_with_prefix(std::string_view prefix) {
    std::size_t n = 0;
    for (const auto& line : log_lines()) {
        if (std::string_view(line).starts_with(prefix)) ++n;
    }
    return n;
}

// Waits (generously) until a record starting with prefix has been logged.
inline bool wait_for_log_prefix(std::string_view prefix, std::chrono::seconds limit = std::chrono::seconds(20)) {
    auto& capture = log_capture();
    std::unique_lock lock(capture.mutex);
    // Records captured before the call count too, so clear the log first if only new ones matter.
    // The predicate runs with the mutex held and therefore reads lines directly; calling log_lines
    // here would lock it twice. The result is false on timeout.
    return capture.changed.wait_for(lock, limit, [&] {
        for (const auto& line : capture.lines) {
            if (std::string_view(line).starts_with(prefix)) return true;
        }
        return false;
    });
}

// Keeps copies of the emitted events under a lock, so a test can read them while another thread
// emits.
class FakeEvents final : public core::EventSink {
public:
    void emit(std::string_view name, const nlohmann::json& payload) noexcept override {
        std::lock_guard lock(m_mutex);
        m_events.emplace_back(std::string(name), payload);
    }
    std::vector<std::pair<std::string, nlohmann::json>> events() {
        std::lock_guard lock(m_mutex);
        return m_events;
    }

private:
    std::mutex m_mutex;
    std::vector<std::pair<std::string, nlohmann::json>> m_events;
};

// A wall clock the test moves by hand.
class FakeClock final : public core::Clock {
public:
    // A fixed start makes results that depend on the time the same on each run.
    FakeClock() : m_now(std::chrono::sys_days{std::chrono::year{2026} / 12 / 16} + std::chrono::hours(10)) {}
    [[nodiscard]] std::chrono::system_clock::time_point now() const noexcept override { return m_now.load(); }
    // The load and the store are separate steps, so only one thread should advance the clock;
    // others may read it meanwhile.
    void advance(std::chrono::system_clock::duration by) { m_now.store(m_now.load() + by); }

private:
    std::atomic<std::chrono::system_clock::time_point> m_now;
};

// A one-shot timer that fires when the test says so.
class FakeTimer final : public core::OneShotTimer {
public:
    // Starting again replaces the earlier delay and function. The starts counter lets a test tell
    // a restart from a timer that simply stayed armed.
    void start(std::chrono::milliseconds delay, std::function<void()> fire) override {
        m_delay = delay;
        m_fire = std::move(fire);
        ++starts;
    }
    void cancel() noexcept override { m_fire = nullptr; }
    [[nodiscard]] std::optional<std::chrono::milliseconds> armed() const {
        return m_fire ? std::optional(m_delay) : std::nullopt;
    }
    void fire() {
        // Takes the function out before calling it, so the callback can arm the timer again and
        // keep that new setting. Firing an unarmed timer does nothing.
        auto fire = std::exchange(m_fire, nullptr);
        if (fire) fire();
    }
    int starts = 0;

private:
    std::chrono::milliseconds m_delay{0};
    std::function<void()> m_fire;
};

// Records the order of everything the paste path does, across the fakes below, and the thread
// each step ran on.
struct Journal {
    // steps[i] ran on threads[i]. There is no lock, so steps must not be added at the same time,
    // and a test should read them once the work is over.
    std::vector<std::string> steps;
    std::vector<std::thread::id> threads;
    void add(std::string step) {
        steps.push_back(std::move(step));
        threads.push_back(std::this_thread::get_id());
    }
};

// A main loop of its own: one thread that runs posted tasks in the order of their due time (then
// of posting), as the program's main loop runs its sources.
class FakeMainLoop final : public core::MainExecutor {
public:
    FakeMainLoop() : m_thread([this] { run(); }) {}
    FakeMainLoop(const FakeMainLoop&) = delete;
    FakeMainLoop& operator=(const FakeMainLoop&) = delete;
    ~FakeMainLoop() override {
        {
            // Setting the flag under the lock means the loop cannot miss it between its check and
            // its wait. A running task finishes first; tasks still queued are dropped. The join
            // means the loop must not be destroyed from its own thread.
            std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        m_wake.notify_all();
        m_thread.join();
    }

    void post(Task task, std::chrono::milliseconds delay = std::chrono::milliseconds(0)) noexcept override {
        {
            std::lock_guard lock(m_mutex);
            // The running number breaks ties between tasks with equal due times.
            m_tasks.push_back({std::chrono::steady_clock::now() + delay, m_next++, std::move(task)});
        }
        m_wake.notify_all();
    }

    [[nodiscard]] std::thread::id thread_id() const { return m_thread.get_id(); }

private:
    struct Pending {
        std::chrono::steady_clock::time_point due;
        std::uint64_t order;
        Task task;
    };

    void run() {
        std::unique_lock lock(m_mutex);
        while (!m_stop) {
            if (m_tasks.empty()) {
                // Any wake-up goes back to the top, where the stop flag and the queue are checked
                // afresh.
                m_wake.wait(lock);
                continue;
            }
            auto next = m_tasks.begin();
            for (auto it = m_tasks.begin(); it != m_tasks.end(); ++it) {
                // With (due, order) pairs (10, 0), (5, 1) and (5, 2), this picks (5, 1).
                if (std::tie(it->due, it->order) < std::tie(next->due, next->order)) next = it;
            }
            if (next->due > std::chrono::steady_clock::now()) {
                // A post during the wait wakes the loop, which then chooses again in case the new
                // task is due earlier. Adding at the end of a deque leaves references to its
                // elements valid, so next->due survives such a post.
                m_wake.wait_until(lock, next->due);
                continue;
            }
            // The task leaves the queue before the lock is dropped, and runs unlocked so that it
            // can call post itself.
            Task task = std::move(next->task);
            m_tasks.erase(next);
            lock.unlock();
            task();
            lock.lock();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<Pending> m_tasks;
    std::uint64_t m_next = 0;
    bool m_stop = false;
    std::thread m_thread;  // last: it starts running at construction
};

class FakeClipboard final : public core::ClipboardWriter {
public:
    explicit FakeClipboard(Journal* journal = nullptr) : m_journal(journal) {}
    core::Result<void> write_text(const std::string& text) override {
        // The attempt is noted before the failure check, so a failed write appears in the journal
        // while contents stays as it was.
        if (m_journal) m_journal->add("clipboard:" + text);
        if (fail_with) return std::unexpected(*fail_with);
        contents = text;
        return {};
    }
    std::optional<std::string> contents;
    std::optional<std::string> fail_with;

private:
    Journal* m_journal;
};

// Hands out key synthesizers that write to the journal, which must not be null here. Each keeps a
// reference to this factory, so the factory must outlive them.
class FakeKeys final : public core::KeySynthesizerFactory {
public:
    explicit FakeKeys(Journal* journal) : m_journal(journal) {}

    class Synth final : public core::KeySynthesizer {
    public:
        Synth(FakeKeys& owner) : m_owner(owner) {}
        ~Synth() override {
            // Shows a modifier still held when the synthesizer is dropped. If click-v fails after
            // a press, the journal reads create, press, release-on-drop.
            if (m_held) m_owner.m_journal->add("release-on-drop");
        }
        core::Result<void> press_paste_modifier() override { return step("press", [&] { m_held = true; }); }
        core::Result<void> click_v() override { return step("click-v", [] {}); }
        core::Result<void> release_paste_modifier() override { return step("release", [&] { m_held = false; }); }

    private:
        core::Result<void> step(const std::string& name, const std::function<void()>& effect) {
            // fail_step names the step to refuse: press, click-v or release. A refused step is not
            // journaled and has no effect, so a refused release leaves the modifier held.
            if (m_owner.fail_step == name) return std::unexpected("cannot post " + name);
            m_owner.m_journal->add(name);
            effect();
            return {};
        }
        FakeKeys& m_owner;
        bool m_held = false;
    };

    core::Result<std::unique_ptr<core::KeySynthesizer>> create() override {
        if (fail_create) return std::unexpected(*fail_create);
        m_journal->add("create");
        return std::unique_ptr<core::KeySynthesizer>(std::make_unique<Synth>(*this));
    }

    std::optional<std::string> fail_create;
    std::string fail_step;

private:
    Journal* m_journal;
};

class FakePanel final : public core::PanelControl {
public:
    explicit FakePanel(Journal* journal = nullptr) : m_journal(journal) {}
    core::Result<void> toggle() override {
        if (fail_toggle) return std::unexpected(*fail_toggle);
        shown = !shown;
        return {};
    }
    void yield_focus_for_paste() noexcept override {
        // Noted before the callback runs, so steps added by on_yield come after it.
        if (m_journal) m_journal->add("yield-focus");
        if (on_yield) on_yield();
    }
    void quit(int status) noexcept override { quit_status = status; }

    bool shown = false;
    std::optional<std::string> fail_toggle;
    std::function<void()> on_yield;
    std::optional<int> quit_status;

private:
    Journal* m_journal;
};

// A fresh database file per test.
class StoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto store = vessly::core::open_store(m_dir.path() / "vessly.db");
        ASSERT_TRUE(store) << store.error().display();
        m_db = std::make_unique<core::DbState>(std::move(*store));
        // Drops what opening the store logged, so a test sees only its own records.
        clear_log();
    }

    core::DbState& db() { return *m_db; }
    const std::filesystem::path& dir() const { return m_dir.path(); }

    // Writes a raw object straight into the store (to plant unreadable bodies and the like).
    void put_raw(const std::string& collection, const std::string& id, const std::string& body) {
        // A failed ASSERT leaves only this helper; the test body carries on with the failure
        // recorded.
        auto guard = m_db->lock();
        ASSERT_TRUE(guard);
        auto stored = guard->store().put_object(stashd::MemoryObject::create(collection, id, body));
        ASSERT_TRUE(stored) << stored.error().display();
    }

    // No value may mean a failed lock, a failed read or a missing object.
    std::optional<std::string> raw_body(const std::string& collection, const std::string& id) {
        auto guard = m_db->lock();
        if (!guard) return std::nullopt;
        auto object = guard->store().get_object(collection, id);
        if (!object || !*object) return std::nullopt;
        return (*object)->body;
    }

    std::uint64_t count_clips() {
        auto guard = m_db->lock();
        auto all = guard->store().list_objects(std::vector<std::string>{"clips"}, {});
        return all ? all->size() : 0;
    }

private:
    // Declared before m_db and so destroyed after it: the store is gone before its directory is
    // removed.
    TempDir m_dir;
    std::unique_ptr<core::DbState> m_db;
};

// Text quoted for a POSIX shell command line.
inline std::string quote(const std::string& text) {
    std::string quoted = "'";
    // A single quote cannot stand inside single quotes, so each one closes the quoting, adds an
    // escaped quote and opens it again: it's becomes 'it'\''s'. Empty text gives '', still one
    // argument.
    for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// The whole file, bytes as they are; empty when it does not open.
inline std::string slurp(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream buffer;
    // Copies the stream buffer directly, so whitespace and line ends are not skipped.
    buffer << in.rdbuf();
    return buffer.str();
}

}  // namespace vessly::test
