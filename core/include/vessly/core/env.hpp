#pragma once

#include <filesystem>
#include <optional>

namespace vessly::core {

// Loads ".env" from the working directory or, failing that, from the nearest ancestor directory
// that has one. Each variable is added to the environment unless it is already set. Lines are
// KEY=VALUE with an optional "export " prefix; values may be single- or double-quoted (double quotes
// understand \n, \t, \", \\); "#" starts a comment outside quotes; malformed lines are skipped.
// A missing or unreadable file is ignored. Returns the file that was loaded, if any.
// Thread-safety: call at start-up, before other threads exist (it changes the environment).
std::optional<std::filesystem::path> load_dotenv() noexcept;

// Same, starting the search at dir instead of the working directory.
std::optional<std::filesystem::path> load_dotenv_from(const std::filesystem::path& dir) noexcept;

}  // namespace vessly::core
