/*
 * Checks the exact text of log lines, the loading of a .env file into the process environment, and
 * the lookup of the data and downloads folders. The environment and folder tests change real
 * variables of the test process, so their fixtures record the old values first and put them back
 * in TearDown. Files are written below a TempDir owned by the fixture, and the functions under
 * test are pointed there by argument or through HOME and XDG_CONFIG_HOME.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "support/test_support.hpp"
#include "vessly/core/dirs.hpp"
#include "vessly/core/env.hpp"
#include "vessly/core/log.hpp"

namespace vessly::test {
namespace {

using namespace core;

TEST(Log, LinesCarryTimestampLevelMessageAndFields) {
    std::string line = format_log_line("INFO", "Database path", {{"path", "/x/y/vessly.db"}});
    // The stamp takes 27 characters: 10 for the date, 1 for T, 8 for the time, 1 for the dot, 6
    // digits and Z. The size is asserted because the substr and index calls below need a line at
    // least that long.
    ASSERT_EQ(line.size(), 27u + std::string_view("  INFO Database path path=/x/y/vessly.db\n").size());
    // 2026-12-16T09:30:00.123456Z
    const std::string stamp = line.substr(0, 27);
    for (std::size_t i : {4u, 7u}) EXPECT_EQ(stamp[i], '-');
    EXPECT_EQ(stamp[10], 'T');
    EXPECT_EQ(stamp[19], '.');
    EXPECT_EQ(stamp[26], 'Z');
    EXPECT_EQ(line.substr(27), "  INFO Database path path=/x/y/vessly.db\n");
    // The level is right-aligned to five characters after one space, so WARN follows two spaces
    // and ERROR one. Without fields the newline comes straight after the message.
    EXPECT_EQ(format_log_line("WARN", "m", {}).substr(27), "  WARN m\n");
    EXPECT_EQ(format_log_line("ERROR", "m", {{"n", 5}, {"b", false}, {"p", 12.5}}).substr(27), " ERROR m n=5 b=false p=12.5\n");
    // Control characters in a value are written as escapes, so one record stays on one line.
    EXPECT_EQ(format_log_line("INFO", "m", {{"v", "two\nlines\x01"}}).substr(27), "  INFO m v=two\\nlines\\x01\n");
}

TEST(Log, OnlyInfoAndAboveAreWrittenAndASecondInstallFails) {
    // Drops lines captured earlier, since the comparison below is against the whole list.
    clear_log();
    log_debug("hidden", {{"a", 1}});
    log_info("shown");
    log_warn("warned", {{"error", "x"}});
    log_error("failed");
    EXPECT_EQ(log_lines(), (std::vector<std::string>{" INFO shown", " WARN warned error=x", "ERROR failed"}));
    // The logger has to be installed before this test starts; that is why this call is expected to
    // fail.
    auto again = install_logger();
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), "Unable to install global subscriber");
}

// Restores variables that a test changes. A test must call track before its first setenv or
// unsetenv, or TearDown would bring back the changed value.
class EnvironmentTest : public ::testing::Test {
protected:
    // Puts every tracked variable back as it was before the test.
    void TearDown() override {
        // An empty optional means the variable did not exist, so it is removed again and not set
        // to an empty string.
        for (const auto& [name, value] : m_saved) {
            if (value) ::setenv(name.c_str(), value->c_str(), 1);
            else ::unsetenv(name.c_str());
        }
    }
    void track(std::initializer_list<std::string> names) {
        for (const auto& name : names) {
            const char* value = std::getenv(name.c_str());
            // The value is copied, because a later setenv may invalidate the pointer from getenv.
            m_saved.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
        }
    }
    TempDir dir;

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> m_saved;
};

TEST_F(EnvironmentTest, DotenvAddsTheProgramsOwnKeysWithoutOverriding) {
    // Names the refused keys too, so a loader that wrongly sets one cannot affect later tests.
    track({"VESSLY_T_PLAIN", "VESSLY_T_SET", "VESSLY_T_QUOTED", "VESSLY_T_SINGLE", "VESSLY_T_EXPORTED",
           "VESSLY_T_COMMENT", "VESSLY_T_UNSET_OTHER", "VESSLY_", "XDG_CONFIG_HOME", "LD_PRELOAD",
           "vessly_t_lower"});
    ::unsetenv("LD_PRELOAD");
    ::setenv("XDG_CONFIG_HOME", "/kept", 1);
    std::filesystem::create_directories(dir.path() / "a");
    // The stream is a temporary that closes at the end of the statement, so the text is on file
    // before the loader reads it.
    std::ofstream(dir.path() / "a" / ".env") << "# settings\n"
                                                 "VESSLY_T_PLAIN=plain value\n"
                                                 "VESSLY_T_SET=from file\n"
                                                 "VESSLY_T_QUOTED=\"two\\nlines # kept\"\n"
                                                 "VESSLY_T_SINGLE='$NOT_EXPANDED'\n"
                                                 "export VESSLY_T_EXPORTED=yes\n"
                                                 "VESSLY_T_COMMENT=value # comment\n"
                                                 "this line is not an assignment\n"
                                                 "XDG_CONFIG_HOME=/elsewhere\n"
                                                 "LD_PRELOAD=/tmp/evil.so\n"
                                                 "vessly_t_lower=x\n"
                                                 "VESSLY_=empty name\n";
    ::setenv("VESSLY_T_SET", "from environment", 1);
    auto loaded = load_dotenv_from(dir.path() / "a");
    EXPECT_EQ(loaded, dir.path() / "a" / ".env");
    auto get = [](const char* name) { return std::string(std::getenv(name) ? std::getenv(name) : "<unset>"); };
    EXPECT_EQ(get("VESSLY_T_PLAIN"), "plain value");
    EXPECT_EQ(get("VESSLY_T_SET"), "from environment");
    // Double quotes turn \n into a line break and keep the #, single quotes leave $ alone, and an
    // unquoted value ends before " #".
    EXPECT_EQ(get("VESSLY_T_QUOTED"), "two\nlines # kept");
    EXPECT_EQ(get("VESSLY_T_SINGLE"), "$NOT_EXPANDED");
    EXPECT_EQ(get("VESSLY_T_EXPORTED"), "yes");
    EXPECT_EQ(get("VESSLY_T_COMMENT"), "value");
    EXPECT_EQ(get("XDG_CONFIG_HOME"), "/kept");
    // This variable was removed before the load, so its absence shows that the key itself was
    // refused, not that an older value won.
    EXPECT_EQ(get("LD_PRELOAD"), "<unset>");
    EXPECT_EQ(get("vessly_t_lower"), "<unset>");
    // The prefix alone is no name: at least one character must follow VESSLY_.
    EXPECT_EQ(get("VESSLY_"), "<unset>");
}

TEST_F(EnvironmentTest, DotenvOfAParentDirectoryIsNeverRead) {
    track({"VESSLY_T_FAR"});
    std::filesystem::create_directories(dir.path() / "a" / "b");
    std::ofstream(dir.path() / "a" / ".env") << "VESSLY_T_FAR=far\n";
    // The file lies one level above the folder asked for, so nothing is found and nothing is set.
    EXPECT_EQ(load_dotenv_from(dir.path() / "a" / "b"), std::nullopt);
    EXPECT_EQ(std::getenv("VESSLY_T_FAR"), nullptr);
}

// Points HOME into the temporary folder and clears XDG_CONFIG_HOME, so tests start from the
// fallback paths whatever the real user has set.
class DirsTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* name : {"HOME", "XDG_CONFIG_HOME"}) {
            const char* value = std::getenv(name);
            m_saved.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
        }
        ::setenv("HOME", (dir.path() / "home").c_str(), 1);
        ::unsetenv("XDG_CONFIG_HOME");
        std::filesystem::create_directories(dir.path() / "home");
    }
    void TearDown() override {
        for (const auto& [name, value] : m_saved) {
            if (value) ::setenv(name.c_str(), value->c_str(), 1);
            else ::unsetenv(name.c_str());
        }
    }
    TempDir dir;

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> m_saved;
};

TEST_F(DirsTest, DataDirectoryFollowsTheConfigurationDirectory) {
    EXPECT_EQ(data_dir(), dir.path() / "home" / ".config" / "com.vessly.desktop");
    ::setenv("XDG_CONFIG_HOME", (dir.path() / "cfg").c_str(), 1);
    // The variable is read again on this second call, so a result cached from the first one would
    // fail here.
    EXPECT_EQ(data_dir(), dir.path() / "cfg" / "com.vessly.desktop");
}

TEST_F(DirsTest, DownloadsFolderFromUserDirsThenHome) {
    // HOME exists but has no Downloads folder yet, and a missing folder is not offered.
    EXPECT_EQ(default_downloads_dir(), std::nullopt);
    std::filesystem::create_directories(dir.path() / "home" / "Downloads");
    EXPECT_EQ(default_downloads_dir(), dir.path() / "home" / "Downloads");
    std::filesystem::create_directories(dir.path() / "home" / ".config");
    std::ofstream(dir.path() / "home" / ".config" / "user-dirs.dirs")
        << "# written by the desktop\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_DOWNLOAD_DIR=\"$HOME/Téléchargements\"\n";
    // The user-dirs entry wins over the existing Downloads folder, with $HOME expanded, although
    // the folder it names was not created.
    EXPECT_EQ(default_downloads_dir(), dir.path() / "home" / "Téléchargements");
    ::setenv("XDG_CONFIG_HOME", (dir.path() / "cfg").c_str(), 1);
    std::filesystem::create_directories(dir.path() / "cfg");
    std::ofstream(dir.path() / "cfg" / "user-dirs.dirs") << "XDG_DOWNLOAD_DIR=\"/srv/dl\"\n";
    // With XDG_CONFIG_HOME set, the file in that folder is used in place of the one below HOME,
    // and an absolute path is taken as it stands.
    EXPECT_EQ(default_downloads_dir(), std::filesystem::path("/srv/dl"));
}

}  // namespace
}  // namespace vessly::test
