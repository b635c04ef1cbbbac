/*
 * Runs the command line tool as a child process and checks its exit status, standard output and
 * standard error. The fixture's run method builds a shell command, sends both streams to files in
 * a temporary folder and reads them back into a ToolRun. Calls within one test can share a
 * database path, so a clip saved by one process is read by the next.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <fstream>
#include <sstream>

#include "support/test_support.hpp"

namespace vessly::test {
namespace {

struct ToolRun {
    // Stays -1 when the child did not end with a normal exit.
    int status = -1;
    std::string out;
    std::string err;
    [[nodiscard]] std::string last_err_line() const {
        // Trailing newlines go first, or the search would stop at the final one and return an
        // empty text: "a\nb\n" gives "b".
        std::string text = err;
        while (!text.empty() && text.back() == '\n') text.pop_back();
        auto at = text.rfind('\n');
        return at == std::string::npos ? text : text.substr(at + 1);
    }
};

class VesslyCmdTest : public ::testing::Test {
protected:
    ToolRun run(std::vector<std::string> args) {
        std::string command = quote(VESSLY_CMD_PATH);
        // Quoting keeps the braces, spaces and double quotes of a JSON argument together as one
        // shell word.
        for (const auto& arg : args) command += " " + quote(arg);
        command += " >" + quote((dir.path() / "out").string()) + " 2>" + quote((dir.path() / "err").string());
        ToolRun result;
        int raw = std::system(command.c_str());
        // std::system returns a wait status, not the exit code: on Linux an exit with 1 arrives as
        // 256.
        result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        result.out = slurp(dir.path() / "out");
        result.err = slurp(dir.path() / "err");
        return result;
    }
    std::string db() const { return (dir.path() / "vessly.db").string(); }
    TempDir dir;
};

TEST_F(VesslyCmdTest, AnswersOnStandardOutput) {
    auto saved = run({"--db", db(), "save_clip", R"({"content":"abc","contentType":"text"})"});
    EXPECT_EQ(saved.status, 0) << saved.err;
    // The id carries the first 12 hex digits of the SHA-256 of "abc", so it is the same on every
    // run.
    EXPECT_TRUE(saved.out.starts_with(R"({"id":"clip_ba7816bf8f01","content":"abc","contentType":"text",)")) << saved.out;
    EXPECT_NE(saved.err.find("  INFO Saved clip clip_id=clip_ba7816bf8f01 byte_size=3"), std::string::npos) << saved.err;

    auto content = run({"--db", db(), "get_clip_content", R"({"clipId":"clip_ba7816bf8f01"})"});
    EXPECT_EQ(content.status, 0);
    // The answer is JSON, hence the quotes around the text.
    EXPECT_EQ(content.out, "\"abc\"\n");

    auto settings = run({"--db", db(), "get_settings"});
    EXPECT_EQ(settings.status, 0);
    EXPECT_TRUE(settings.out.starts_with(R"({"id":"user","hotkey":"Super+Shift+V","historySize":5000,)"));
}

TEST_F(VesslyCmdTest, ErrorsAreTheLastLineOfStandardErrorWithStatusOne) {
    // The last case names a folder that does not exist, so the database file cannot be created.
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"--db", db(), "nope"}, "Command nope not found"},
        {{"--db", db(), "delete_clip", R"({"clipId":"clip_x"})"}, "Clip not found: clip_x"},
        {{"--db", db(), "copy_clip", "{}"}, "invalid args `clipId` for command `copy_clip`: command copy_clip missing required key clipId"},
        {{"--db", (dir.path() / "no" / "such" / "dir.db").string(), "get_settings"}, "storage error: unable to open database file"},
    };
    for (const auto& [args, expected] : cases) {
        SCOPED_TRACE(expected);
        auto result = run(args);
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.last_err_line(), expected);
    }
    auto desktop = run({"--db", db(), "toggle_window"});
    EXPECT_EQ(desktop.status, 1);
    EXPECT_NE(desktop.last_err_line().find("not available"), std::string::npos) << desktop.err;
}

}  // namespace
}  // namespace vessly::test
