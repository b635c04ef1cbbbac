#pragma once

// Start at login: the user's own autostart entry, $XDG_CONFIG_HOME/autostart/com.vessly.desktop.desktop
// (never a system-wide one). The file is the truth: the setting reads as on exactly when the file
// is there and not hidden. Thread-safety: file system and environment only.

#include <filesystem>
#include <optional>

#include "vessly/core/ports.hpp"

namespace vessly::core {

// Where the entry lives; none without a configuration directory.
[[nodiscard]] std::optional<std::filesystem::path> autostart_entry_path() noexcept;

// True when the entry exists and does not say Hidden=true.
[[nodiscard]] bool autostart_enabled() noexcept;

// Writes the entry (starting the `vessly` beside this executable when there is one, as in a build
// tree, else `vessly` from the PATH) or removes it. Does nothing when the file already agrees.
// Errors: "Unable to change start at login: " and the system's text.
[[nodiscard]] Result<void> set_autostart(bool enabled);

}  // namespace vessly::core
