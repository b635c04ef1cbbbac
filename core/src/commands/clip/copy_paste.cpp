// copy_clip and paste_clip: a store step on the worker, desktop steps on the main thread, and the
// refresh of the clip's time back on the worker. The main thread never waits for the store here,
// and the store worker never waits for the desktop.

#include "commands/clip/common.hpp"
#include "vessly/core/commands.hpp"
#include "vessly/core/log.hpp"

namespace vessly::core {

using namespace detail;

namespace {

void finish(const TextDone& done, Result<std::string> result) noexcept {
    try {
        done(std::move(result));
    } catch (...) {
        // Delivering the answer is the caller's business.
    }
}

Result<std::string> read_content(DbState& db, std::string_view clip_id) {
    return db.with_store([&](const stashd::SqliteStashStore& store) -> Result<std::string> {
        auto clip = find_clip(store, clip_id);
        if (!clip) return std::unexpected(clip.error());
        return std::move(clip->content);
    });
}

// Refreshes the clip's time through the store runner, then answers `answer` there.
void bump_then_answer(DbState& db, const CopyPasteRunners& run, std::string clip_id, TextDone done,
                      const char* answer) {
    run.store([&db, clip_id = std::move(clip_id), done = std::move(done), answer] {
        bump_clip_timestamp(db, clip_id);
        finish(done, std::string(answer));
    });
}

// Answers what an exception escaping a step means.
void answer_failure(const TextDone& done, std::string_view command) noexcept {
    try {
        std::rethrow_exception(std::current_exception());
    } catch (const std::exception& e) {
        finish(done, std::unexpected("command " + std::string(command) + " failed: " + e.what()));
    } catch (...) {
        finish(done, std::unexpected("command " + std::string(command) + " failed"));
    }
}

}  // namespace

void copy_clip(DbState& db, ClipboardWriter& clipboard, CopyPasteRunners run, std::string clip_id,
               TextDone done) noexcept {
    try {
        auto content = read_content(db, clip_id);
        if (!content) return finish(done, std::unexpected(content.error()));
        MainExecutor& main = run.main;
        main.post([&db, &clipboard, run = std::move(run), clip_id = std::move(clip_id),
                   content = std::move(*content), done]() mutable {
            try {
                log_info("Copying clip to clipboard", {{"clip_id", clip_id}});
                auto written = clipboard.write_text(content);
                if (!written) return finish(done, std::unexpected(written.error()));
                std::string().swap(content);
                bump_then_answer(db, run, std::move(clip_id), std::move(done), "Copied");
            } catch (...) {
                answer_failure(done, "copy_clip");
            }
        });
    } catch (...) {
        answer_failure(done, "copy_clip");
    }
}

void paste_clip(DbState& db, ClipboardWriter& clipboard, KeySynthesizerFactory& keys, PanelControl* panel,
                CopyPasteRunners run, std::string clip_id, TextDone done,
                std::chrono::milliseconds paste_delay) noexcept {
    try {
        auto content = read_content(db, clip_id);
        if (!content) return finish(done, std::unexpected(content.error()));
        MainExecutor& main = run.main;
        main.post([&db, &clipboard, &keys, panel, run = std::move(run), clip_id = std::move(clip_id),
                   content = std::move(*content), done, paste_delay]() mutable {
            try {
                log_info("Pasting clip", {{"clip_id", clip_id}});
                auto written = clipboard.write_text(content);
                if (!written) return finish(done, std::unexpected(written.error()));
                std::string().swap(content);

                // The keystroke goes to whatever window has the keyboard focus, so the panel steps
                // aside and hands the focus back to the window the user came from before it is
                // typed; the window manager gets paste_delay to act on that.
                if (panel != nullptr) panel->yield_focus_for_paste();
                MainExecutor& later = run.main;
                later.post(
                    [&db, &keys, run = std::move(run), clip_id = std::move(clip_id), done]() mutable {
                        try {
                            // The synthesiser lives only inside this step, so a key it still
                            // holds after a failure is released before the answer goes out; its
                            // display connection belongs to this thread.
                            const Result<void> typed = [&keys]() -> Result<void> {
                                auto synthesizer = keys.create();
                                if (!synthesizer) return std::unexpected(synthesizer.error());
                                auto& synth = **synthesizer;
                                if (auto pressed = synth.press_paste_modifier(); !pressed) return pressed;
                                if (auto clicked = synth.click_v(); !clicked) return clicked;
                                return synth.release_paste_modifier();
                            }();
                            if (!typed) return finish(done, std::unexpected(typed.error()));
                            bump_then_answer(db, run, std::move(clip_id), std::move(done), "Pasted");
                        } catch (...) {
                            answer_failure(done, "paste_clip");
                        }
                    },
                    paste_delay);
            } catch (...) {
                answer_failure(done, "paste_clip");
            }
        });
    } catch (...) {
        answer_failure(done, "paste_clip");
    }
}

namespace {

// Every step on the calling thread; the answer is known when the call returns.
CopyPasteRunners inline_runners(InlineExecutor& main) {
    return {main, [](std::function<void()> job) { job(); }};
}

}  // namespace

Result<std::string> copy_clip(DbState& db, ClipboardWriter& clipboard, std::string_view clip_id) {
    InlineExecutor main;
    Result<std::string> answer = std::unexpected(std::string("copy_clip gave no answer"));
    copy_clip(db, clipboard, inline_runners(main), std::string(clip_id),
              [&answer](Result<std::string> result) { answer = std::move(result); });
    return answer;
}

Result<std::string> paste_clip(DbState& db, ClipboardWriter& clipboard, KeySynthesizerFactory& keys,
                               PanelControl* panel, std::string_view clip_id, std::chrono::milliseconds paste_delay) {
    InlineExecutor main;
    Result<std::string> answer = std::unexpected(std::string("paste_clip gave no answer"));
    paste_clip(db, clipboard, keys, panel, inline_runners(main), std::string(clip_id),
               [&answer](Result<std::string> result) { answer = std::move(result); }, paste_delay);
    return answer;
}

}  // namespace vessly::core
