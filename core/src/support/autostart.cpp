/*
 * Turns start at login on or off by writing or removing one desktop entry in the autostart folder
 * of the configuration directory. That file is the whole state: nothing is cached, so each query
 * reads the disk again. A change runs the query first and does nothing when the state already
 * matches. The command in the entry is worked out from the running executable when the entry is
 * written.
 */
#include "vessly/core/autostart.hpp"

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <system_error>

#include "vessly/core/dirs.hpp"

namespace vessly::core {
namespace {

constexpr std::string_view kErrorPrefix = "Unable to change start at login: ";

// The command the entry runs, quoted as desktop entries quote arguments.
std::string exec_command() {
    std::string program = "vessly";
    std::error_code error;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (!error) {
        const auto beside = self.parent_path() / "vessly";
        // A sibling of the running executable is used only if it is another file name and may be
        // executed. Otherwise the bare name stays, to be looked up through PATH.
        if (beside != self && ::access(beside.c_str(), X_OK) == 0) program = beside.string();
    }
    if (program == "vessly") return program;
    std::string quoted = "\"";
    for (char c : program) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
        // A percent sign starts a field code; doubled, it stands for itself.
        if (c == '%') quoted += '%';
        quoted += c;
    }
    return quoted + "\"";
}

}  // namespace

std::optional<std::filesystem::path> autostart_entry_path() noexcept {
    try {
        if (auto config = config_dir()) return *config / "autostart" / (std::string(kAppIdentifier) + ".desktop");
    } catch (...) {
    }
    return std::nullopt;
}

bool autostart_enabled() noexcept {
    try {
        const auto path = autostart_entry_path();
        if (!path) return false;
        std::ifstream in(*path);
        if (!in) return false;
        std::string line;
        while (std::getline(in, line)) {
            // A hidden entry counts as absent, so turning autostart on rewrites it, and turning it
            // off leaves it as it is.
            if (line == "Hidden=true") return false;
        }
        return true;
    } catch (...) {
        return false;
    }
}

Result<void> set_autostart(bool enabled) {
    if (autostart_enabled() == enabled) return {};
    const auto path = autostart_entry_path();
    if (!path) return std::unexpected(std::string(kErrorPrefix) + "no configuration directory");
    std::error_code error;
    if (!enabled) {
        // A file that is already gone is not an error here, so losing a race with another removal
        // still succeeds.
        std::filesystem::remove(*path, error);
        if (error) return std::unexpected(std::string(kErrorPrefix) + error.message());
        return {};
    }
    std::filesystem::create_directories(path->parent_path(), error);
    if (error) return std::unexpected(std::string(kErrorPrefix) + error.message());
    const std::string entry = "[Desktop Entry]\n"
                              "Type=Application\n"
                              "Name=Vessly\n"
                              "Comment=Clipboard history\n"
                              "Exec=" + exec_command() + "\n"
                              "Icon=" + std::string(kAppIdentifier) + "\n"
                              "Terminal=false\n"
                              "X-GNOME-Autostart-enabled=true\n";
    // Written beside and renamed over, so a failure never leaves half an entry.
    const auto temporary = path->parent_path() / ("." + path->filename().string() + ".tmp");
    {
        std::ofstream out(temporary, std::ios::trunc);
        out << entry;
        // Closed before the check because buffered bytes may reach the disk only now; a full disk
        // would otherwise go unnoticed.
        out.close();
        if (!out) {
            std::filesystem::remove(temporary, error);
            return std::unexpected(std::string(kErrorPrefix) + "unable to write " + temporary.string());
        }
    }
    std::filesystem::rename(temporary, *path, error);
    if (error) {
        // A second error code keeps the rename's own error for the message.
        std::error_code ignored;
        std::filesystem::remove(temporary, ignored);
        return std::unexpected(std::string(kErrorPrefix) + error.message());
    }
    return {};
}

}  // namespace vessly::core
