/*
 * Checks that the start-at-login setting follows a desktop entry file in the user's configuration
 * folder: updating the settings writes or removes the file, and reading them looks at it. The
 * tests send commands through a Dispatcher over the fixture's store and then inspect the file, or
 * change it behind the dispatcher's back. XDG_CONFIG_HOME points into the test's own directory
 * meanwhile, which keeps the real autostart folder out of reach.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <future>
#include <sstream>

#include "support/test_support.hpp"
#include "vessly/core/autostart.hpp"
#include "vessly/core/dispatch.hpp"

namespace vessly::test {
namespace {

using namespace core;
using nlohmann::json;

class AutostartTest : public StoreTest {
protected:
    void SetUp() override {
        StoreTest::SetUp();
        const char* old = std::getenv("XDG_CONFIG_HOME");
        // Copied before setenv, which may invalidate the pointer from getenv. An unset variable
        // stays nullopt, so TearDown can tell it from an empty one.
        if (old != nullptr) m_old_config = old;
        ::setenv("XDG_CONFIG_HOME", (dir() / "config").c_str(), 1);
        m_dispatcher = std::make_unique<Dispatcher>(db(), Ports{});
    }
    void TearDown() override {
        if (m_old_config) {
            ::setenv("XDG_CONFIG_HOME", m_old_config->c_str(), 1);
        } else {
            ::unsetenv("XDG_CONFIG_HOME");
        }
        StoreTest::TearDown();
    }

    // Turns the callback into a blocking call. The callback must run, since get() waits without a
    // timeout. An error answer fails the test and yields a null JSON value.
    json call(std::string_view command, const json& args = json::object()) {
        std::promise<Result<JsonAnswer>> promise;
        auto future = promise.get_future();
        EXPECT_TRUE(m_dispatcher->dispatch(command, args, [&promise](Result<JsonAnswer> a) { promise.set_value(std::move(a)); }));
        auto answer = future.get();
        EXPECT_TRUE(answer.has_value()) << answer.error();
        return answer ? json::parse(answer->dump()) : json();
    }
    // Starts from the current settings, so the update differs from them in this one member.
    json settings_with(bool start_at_login) {
        json settings = call("get_settings");
        settings["startAtLogin"] = start_at_login;
        return settings;
    }
    std::filesystem::path entry() const { return dir() / "config" / "autostart" / "com.vessly.desktop.desktop"; }

    std::optional<std::string> m_old_config;
    std::unique_ptr<Dispatcher> m_dispatcher;
};

TEST_F(AutostartTest, TheSwitchWritesAndRemovesTheUsersOwnEntry) {
    EXPECT_EQ(call("get_settings")["startAtLogin"], false);
    EXPECT_FALSE(std::filesystem::exists(entry()));

    call("update_settings", {{"newSettings", settings_with(true)}});
    // Fatal, because the checks below read the file.
    ASSERT_TRUE(std::filesystem::exists(entry()));
    std::ifstream in(entry());
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_NE(text.str().find("[Desktop Entry]\nType=Application\nName=Vessly\n"), std::string::npos) << text.str();
    EXPECT_NE(text.str().find("\nExec="), std::string::npos);
    EXPECT_EQ(call("get_settings")["startAtLogin"], true);

    call("update_settings", {{"newSettings", settings_with(false)}});
    EXPECT_FALSE(std::filesystem::exists(entry()));
    EXPECT_EQ(call("get_settings")["startAtLogin"], false);
    EXPECT_TRUE(std::filesystem::exists(entry().parent_path())) << "the autostart folder itself stays";
}

TEST_F(AutostartTest, TheSettingReportsTheFileNotTheStoredRecord) {
    call("update_settings", {{"newSettings", settings_with(true)}});
    // The user removes the entry with the desktop's own tool.
    std::filesystem::remove(entry());
    // No command has run since the switch-on, so false can only come from the missing file.
    EXPECT_EQ(call("get_settings")["startAtLogin"], false);
    // ... or hides it, as desktops do for entries they switch off.
    call("update_settings", {{"newSettings", settings_with(true)}});
    // Appending keeps the rest of the entry, so the file still exists but must count as off. The
    // temporary stream closes at the end of this statement, which puts the line on disk before the
    // next check.
    std::ofstream(entry(), std::ios::app) << "Hidden=true\n";
    EXPECT_FALSE(autostart_enabled());
    EXPECT_EQ(call("get_settings")["startAtLogin"], false);
    // Switching on again writes a fresh entry over the hidden one.
    call("update_settings", {{"newSettings", settings_with(true)}});
    // Would be false if the update had left the old Hidden line in place.
    EXPECT_TRUE(autostart_enabled());
}

TEST_F(AutostartTest, AFailedSwitchIsAnErrorAndStoresNothing) {
    // A file where the autostart folder should be.
    std::filesystem::create_directories(dir() / "config");
    // A regular file at this path prevents an entry from being created beneath it, whatever the
    // user's permissions.
    std::ofstream(dir() / "config" / "autostart") << "not a folder";
    std::promise<Result<JsonAnswer>> promise;
    auto future = promise.get_future();
    // Dispatched directly because call() treats an error answer as a test failure.
    m_dispatcher->dispatch("update_settings", {{"newSettings", settings_with(true)}},
                           [&promise](Result<JsonAnswer> a) { promise.set_value(std::move(a)); });
    auto answer = future.get();
    ASSERT_FALSE(answer.has_value());
    EXPECT_TRUE(answer.error().starts_with("Unable to change start at login: ")) << answer.error();
    // The file is changed before the record is stored, or the record is not kept: a failed switch
    // must leave none behind.
    EXPECT_EQ(raw_body("settings", "user"), std::nullopt);
}

}  // namespace
}  // namespace vessly::test
