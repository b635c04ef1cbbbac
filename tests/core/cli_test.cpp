// The `vessly` command line against a real database: each history command as a user types it.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <fstream>
#include <regex>
#include <sstream>

#include "support/test_support.hpp"

namespace vessly::test {
namespace {

// `status` keeps -1 unless the command exited normally, so a run that ended any other way can't
// pass for one of the exit codes 0, 1 or 2 that the tests expect.
struct CliRun {
    int status = -1;
    std::string out;
    std::string err;
};

class CliTest : public ::testing::Test {
protected:
    // Runs vessly with args in a private configuration and runtime directory; input goes to stdin.
    CliRun run(const std::vector<std::string>& args, const std::string& input = "") {
        // The temporary stream closes at the end of this statement, so the file is complete before
        // the command opens it. With no input the file is still created, and vessly reads an
        // immediate end of file instead of waiting on the terminal of the test run.
        std::ofstream(dir.path() / "in", std::ios::binary) << input;
        // The assignments in front of the program name hold for this one shell command, so the
        // environment of the test process stays as it was. The whole line goes to a shell, which
        // is why paths and arguments are quoted.
        std::string command = "XDG_CONFIG_HOME=" + quote((dir.path() / "config").string()) +
                              " XDG_RUNTIME_DIR=" + quote((dir.path() / "run").string()) + " " + quote(VESSLY_PATH);
        for (const auto& arg : args) command += " " + quote(arg);
        command += " <" + quote((dir.path() / "in").string()) + " >" + quote((dir.path() / "out").string()) + " 2>" +
                   quote((dir.path() / "err").string());
        std::filesystem::create_directories(dir.path() / "run");
        // The default option replaces the mode, so group and others lose access whatever the umask
        // gave them. The `config` directory is not made here: vessly has to create it.
        std::filesystem::permissions(dir.path() / "run", std::filesystem::perms::owner_all);
        CliRun result;
        const int raw = std::system(command.c_str());
        // std::system returns a wait status, not an exit code, so the code has to be unpacked
        // before it can be compared.
        result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        result.out = slurp(dir.path() / "out");
        result.err = slurp(dir.path() / "err");
        return result;
    }
    // Saves text through standard input and returns the first line of the output, which is the
    // clip's id. A failed save is recorded but does not stop the test, because a fatal assertion
    // can't be used in a function that returns a value.
    std::string add(const std::string& text) {
        auto added = run({"add"}, text);
        EXPECT_EQ(added.status, 0) << added.err;
        return added.out.substr(0, added.out.find('\n'));
    }
    std::filesystem::path db() const { return dir.path() / "config" / "com.vessly.desktop" / "vessly.db"; }
    TempDir dir;
};

// The mask drops the file type and keeps the permission, setuid, setgid and sticky bits. If stat
// fails, the zeroed struct gives 0, which matches none of the expected modes.
unsigned mode_of(const std::filesystem::path& path) {
    struct stat info{};
    ::stat(path.c_str(), &info);
    return info.st_mode & 07777;
}

TEST_F(CliTest, HistoryCommandsWorkOnTheUsersDatabase) {
    const std::string first = add("first line\nsecond line");
    const std::string second = add("\x1b]0;title\x07 beep");
    EXPECT_TRUE(std::regex_match(first, std::regex("clip_[0-9a-f]{12}"))) << first;
    // The first `add` had to create both the directory and the database, so these are the modes
    // vessly itself chose.
    EXPECT_EQ(mode_of(db().parent_path()), 0700u);
    EXPECT_EQ(mode_of(db()), 0600u);

    struct Case {
        std::vector<std::string> args;
        int status;
        std::string out;  // a regular expression
        std::string err;  // a regular expression
    };
    // The rows run in order on one database, and later rows rely on earlier ones: `unpin` undoes
    // `pin` before the next listing, and `delete` leaves only the first clip for the `list` after
    // it. Rows with status 2 also expect the usage text, rows with status 1 only the message. In
    // these patterns `.` stops at a line end, so `\t.*\n` admits one line, while `[\s\S]*` spans
    // many.
    const std::vector<Case> cases = {
        // Newest first; the control characters of a clip never reach the terminal.
        {{"list"}, 0, second + "\t\\d+s\t-\t ]0;title  beep\n" + first + "\t\\d+s\t-\tfirst line\n", ""},
        {{"list", "--limit", "1"}, 0, second + "\t.*\n", ""},
        {{"show", first}, 0, "first line\nsecond line", ""},
        {{"search", "second"}, 0, first + "\t.*\tfirst line\n", ""},
        {{"search", "nothing-like-this"}, 0, "", ""},
        {{"pin", first}, 0, first + "\n", ""},
        {{"pin", first, "--json"}, 0, "\\{\"id\":\"" + first + "\",.*\"isPinned\":true,.*\\}\n", ""},
        {{"unpin", first}, 0, first + "\n", ""},
        {{"list", "--json", "--limit", "1"}, 0, "\\[\\{\"id\":\"" + second + "\",.*\\}\\]\n", ""},
        {{"show", "clip_000000000000"}, 1, "", "vessly: Clip not found: clip_000000000000\n"},
        {{"delete", "clip_000000000000"}, 1, "", "vessly: Clip not found: clip_000000000000\n"},
        {{"show"}, 1, "", "vessly: Vessly is not running\n"},
        {{"frobnicate"}, 2, "", "vessly: unknown command: frobnicate\nusage: vessly [\\s\\S]*"},
        {{"list", "--limit", "0"}, 2, "", "vessly: --limit needs a positive whole number\nusage: [\\s\\S]*"},
        {{"list", "--bogus"}, 2, "", "vessly: unknown option: --bogus\nusage: [\\s\\S]*"},
        {{"search"}, 2, "", "vessly: search needs at least one word\nusage: [\\s\\S]*"},
        {{"delete"}, 2, "", "vessly: delete needs one clip id\nusage: [\\s\\S]*"},
        {{"add"}, 1, "", "vessly: nothing to add: standard input was empty\n"},
        {{"import", "/nonexistent/file"}, 1, "", "vessly: unable to open /nonexistent/file: No such file or directory\n"},
        {{"--version"}, 0, "vessly \\d+\\.\\d+\\.\\d+.*\n", ""},
        {{"--help"}, 0, "usage: vessly [\\s\\S]*import FILE[\\s\\S]*", ""},
        {{"delete", second}, 0, "", ""},
        {{"list"}, 0, first + "\t.*\n", ""},
        {{"clear"}, 0, "", ""},
        {{"list"}, 0, "", ""},
    };
    for (const auto& c : cases) {
        std::string joined;
        for (const auto& a : c.args) joined += a + " ";
        SCOPED_TRACE(joined);
        auto result = run(c.args);
        EXPECT_EQ(result.status, c.status) << result.err;
        // regex_match has to cover the whole stream, so an empty pattern demands that nothing was
        // written.
        EXPECT_TRUE(std::regex_match(result.out, std::regex(c.out))) << "stdout: " << result.out;
        EXPECT_TRUE(std::regex_match(result.err, std::regex(c.err))) << "stderr: " << result.err;
    }
}

TEST_F(CliTest, ShowWritesTheContentExactly) {
    // The text mixes a tab, quotes, a CRLF, multi-byte characters and a missing final newline, so
    // any trimming, escaping or newline conversion on the way in or out would show.
    const std::string text = "tabs\tand \"quotes\"\r\nno newline at the end ünïcødé";
    const std::string id = add(text);
    EXPECT_EQ(run({"show", id}).out, text);
    // The same content again is the same clip.
    EXPECT_EQ(add(text), id);
    EXPECT_EQ(run({"list"}).out.find('\n'), run({"list"}).out.size() - 1);
}

TEST_F(CliTest, ExportThenImportIntoAnEmptyDatabaseGivesTheSameHistory) {
    const std::string pinned = add("pinned one");
    add("{\"json\": true}");
    add("plain words");
    // Pinned before the export, so that the flag has to survive the round trip too.
    ASSERT_EQ(run({"pin", pinned}).status, 0);
    auto exported = run({"export"});
    ASSERT_EQ(exported.status, 0) << exported.err;
    // One line per clip: three clips, three newlines.
    EXPECT_EQ(std::count(exported.out.begin(), exported.out.end(), '\n'), 3);
    EXPECT_NE(exported.out.find("{\"content\":\"pinned one\",\"contentType\":\"text\",\"sourceApp\":null,\"pinned\":true,"
                                "\"createdAt\":\""),
              std::string::npos)
        << exported.out;
    // Taken before the rename below, after which `run` works on a different database.
    const auto before_list = run({"list", "--json"}).out;
    std::ofstream(dir.path() / "history.jsonl", std::ios::binary) << exported.out;

    // Into an empty database (another configuration directory), from a file and from stdin.
    std::filesystem::rename(dir.path() / "config", dir.path() / "config-old");
    auto imported = run({"import", (dir.path() / "history.jsonl").string()});
    EXPECT_EQ(imported.status, 0) << imported.err;
    EXPECT_EQ(imported.err, "vessly: imported 3 clips (0 already present)\n");
    EXPECT_EQ(run({"list", "--json"}).out, before_list);
    // The second import gets the same lines through standard input. All three count as already
    // present, and the listing must not change.
    auto again = run({"import", "-"}, exported.out);
    EXPECT_EQ(again.err, "vessly: imported 0 clips (3 already present)\n");
    EXPECT_EQ(run({"list", "--json"}).out, before_list);

    // Re-exported: the same lines but for the times of first save, which are the import's.
    auto strip = [](std::string text) { return std::regex_replace(text, std::regex(",\"firstSavedAt\":\"[^\"]*\""), ""); };
    EXPECT_EQ(strip(run({"export"}).out), strip(exported.out));
}

TEST_F(CliTest, ABadImportLineStopsTheImportBeforeAnythingIsWritten) {
    auto result = run({"import", "-"}, "{\"content\":\"fine\"}\n\n{\"content\":5}\n");
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "vessly: line 3: `content` must be a string\n");
    EXPECT_EQ(run({"list"}).out, "");
    result = run({"import", "-"}, "not json\n");
    EXPECT_EQ(result.err, "vessly: line 1: not a JSON object\n");
    result = run({"import", "-"}, "{\"content\":\"x\",\"createdAt\":\"yesterday\"}\n");
    EXPECT_EQ(result.err, "vessly: line 1: `createdAt` must be an RFC 3339 time\n");
}

}  // namespace
}  // namespace vessly::test
