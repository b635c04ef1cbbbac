#pragma once

#include <filesystem>
#include <optional>

namespace vessly::core {

// Development builds only (the release program never reads ".env"): loads the working directory's
// ".env" and no other. Only keys that start with "VESSLY_" are taken, and only when the variable is
// not already set: the file can never override the environment or reach anything beyond the
// program's own settings. Lines are KEY=VALUE with an optional "export " prefix; values may be
// single- or double-quoted (double quotes understand \n, \t, \", \\); "#" starts a comment outside
// quotes; malformed lines and other keys are skipped. A missing or unreadable file is ignored.
// Returns the file that was loaded, if any.
// Thread-safety: call at start-up, before other threads exist (it changes the environment).
std::optional<std::filesystem::path> load_dotenv() noexcept;

// Same with dir's ".env" instead of the working directory's; parent directories are never read.
std::optional<std::filesystem::path> load_dotenv_from(const std::filesystem::path& dir) noexcept;

}  // namespace vessly::core
