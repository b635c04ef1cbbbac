#pragma once

#include <filesystem>
#include <optional>

#include "vessly/core/ports.hpp"

namespace vessly::core {

// The application's identifier, which names its data directory.
inline constexpr const char* kAppIdentifier = "com.vessly.desktop";
inline constexpr const char* kDatabaseFileName = "vessly.db";

// The per-user configuration directory: $XDG_CONFIG_HOME when it is an absolute path, else
// $HOME/.config; none when neither is known. Thread-safety: reads the environment only.
[[nodiscard]] std::optional<std::filesystem::path> config_dir() noexcept;

// config_dir() joined with kAppIdentifier; none when there is no configuration directory.
[[nodiscard]] std::optional<std::filesystem::path> data_dir() noexcept;

// The user's Downloads folder: XDG_DOWNLOAD_DIR from user-dirs.dirs in the configuration directory
// (with "$HOME/..." expanded), else $HOME/Downloads when that directory exists; none otherwise.
// Thread-safety: reads the environment and the file system only.
[[nodiscard]] std::optional<std::filesystem::path> default_downloads_dir() noexcept;

// The history holds whatever users copy, passwords and tokens included, so its directory and file
// are the owner's alone. create_private_dir makes dir and any missing parents (0700) and sets dir
// itself to 0700; prepare_private_file creates file when missing and sets it to 0600. Errors: the
// system's text. Thread-safety: file system only.
[[nodiscard]] Result<void> create_private_dir(const std::filesystem::path& dir);
[[nodiscard]] Result<void> prepare_private_file(const std::filesystem::path& file);

}  // namespace vessly::core
