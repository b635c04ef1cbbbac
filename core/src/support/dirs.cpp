/*
 * Finds the user's configuration, data and downloads directories from the environment, and creates
 * directories and files with owner-only modes. The lookups never throw: a missing variable and an
 * exception both come back as an empty optional. The data directory is built on the configuration
 * directory, which also holds the user-dirs.dirs file consulted for downloads. The two creating
 * functions set the mode again after creation, because the mode given at creation does not touch
 * something that already exists.
 */
#include "vessly/core/dirs.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <system_error>

namespace vessly::core {
namespace {

std::optional<std::filesystem::path> env_path(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') return std::nullopt;
    std::filesystem::path path(value);
    // A relative value counts as unset, as the XDG base directory rules ask.
    if (!path.is_absolute()) return std::nullopt;
    return path;
}

// The value of XDG_DOWNLOAD_DIR in a user-dirs.dirs file: XDG_DOWNLOAD_DIR="$HOME/Downloads".
std::optional<std::filesystem::path> download_dir_from_user_dirs(const std::filesystem::path& file,
                                                                 const std::optional<std::filesystem::path>& home) {
    std::ifstream in(file);
    if (!in) return std::nullopt;
    std::string line;
    std::optional<std::filesystem::path> found;
    while (std::getline(in, line)) {
        std::string_view view(line);
        while (!view.empty() && (view.front() == ' ' || view.front() == '\t')) view.remove_prefix(1);
        constexpr std::string_view key = "XDG_DOWNLOAD_DIR=";
        if (!view.starts_with(key)) continue;
        view.remove_prefix(key.size());
        while (!view.empty() && (view.back() == ' ' || view.back() == '\t' || view.back() == '\r')) view.remove_suffix(1);
        if (view.size() < 2 || view.front() != '"' || view.back() != '"') continue;
        view = view.substr(1, view.size() - 2);
        std::string value;
        for (std::size_t i = 0; i < view.size(); ++i) {
            if (view[i] == '\\' && i + 1 < view.size()) {
                value += view[++i];
            } else {
                value += view[i];
            }
        }
        std::filesystem::path path;
        if (value == "$HOME" || value.starts_with("$HOME/")) {
            if (!home) continue;
            // Skips "$HOME/" with its slash, so "$HOME/Downloads" leaves "Downloads". With the
            // slash kept, the rest would be an absolute path and would replace the home directory
            // instead of extending it.
            path = *home / std::string_view(value).substr(value.size() > 5 ? 6 : 5);
        } else if (!value.empty() && value.front() == '/') {
            path = value;
        } else {
            continue;
        }
        // No return yet: when the key appears more than once, the last usable line wins.
        found = path;
    }
    return found;
}

}  // namespace

std::optional<std::filesystem::path> config_dir() noexcept {
    try {
        if (auto xdg = env_path("XDG_CONFIG_HOME")) return xdg;
        if (auto home = env_path("HOME")) return *home / ".config";
    } catch (...) {
    }
    return std::nullopt;
}

std::optional<std::filesystem::path> data_dir() noexcept {
    try {
        if (auto config = config_dir()) return *config / kAppIdentifier;
    } catch (...) {
    }
    return std::nullopt;
}

std::optional<std::filesystem::path> default_downloads_dir() noexcept {
    try {
        auto home = env_path("HOME");
        if (auto config = config_dir()) {
            // A configured directory is returned without checking that it exists; only the
            // fallback below has to be an existing directory.
            if (auto dir = download_dir_from_user_dirs(*config / "user-dirs.dirs", home)) return dir;
        }
        if (home) {
            std::error_code ec;
            auto dir = *home / "Downloads";
            if (std::filesystem::is_directory(dir, ec)) return dir;
        }
    } catch (...) {
    }
    return std::nullopt;
}

Result<void> create_private_dir(const std::filesystem::path& dir) {
    std::filesystem::path partial;
    // Walks the path from its root, so /a/b tries /, /a and /a/b in turn. Levels that exist are
    // passed over with their modes unchanged.
    for (const auto& part : dir) {
        partial /= part;
        if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) {
            return std::unexpected(partial.string() + ": " + std::strerror(errno));
        }
    }
    if (::chmod(dir.c_str(), 0700) != 0) {
        return std::unexpected(dir.string() + ": " + std::strerror(errno));
    }
    return {};
}

Result<void> prepare_private_file(const std::filesystem::path& file) {
    // There is no O_TRUNC, so an existing file keeps its contents.
    const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        return std::unexpected(file.string() + ": " + std::strerror(errno));
    }
    const int changed = ::fchmod(fd, 0600);
    // Saved because close may overwrite errno before the message is built.
    const int saved = errno;
    ::close(fd);
    if (changed != 0) {
        return std::unexpected(file.string() + ": " + std::strerror(saved));
    }
    return {};
}

}  // namespace vessly::core
