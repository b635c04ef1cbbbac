#pragma once

// The URL opener: mail, telephone and web addresses go to the desktop's default application; a local
// file only when it is one that download_update saved during this run.
// Thread-safety: allow_file() may be called from any thread; open() on the main thread.

#include <filesystem>
#include <mutex>
#include <set>
#include <string>

#include "platform/platform.hpp"

namespace vessly::shell {

class Opener {
public:
    // Errors: "Not allowed to open {url}" for addresses outside the allowed forms; the desktop's
    // text when no application can open it.
    [[nodiscard]] platform::Result<void> open(const std::string& url);
    // Allows opening exactly this file (a completed download) from now on.
    void allow_file(const std::filesystem::path& path);
    // The file an address names when it is an allowed file: a plain absolute path or a file:// URI.
    [[nodiscard]] std::optional<std::filesystem::path> allowed_file(const std::string& url) const;

private:
    mutable std::mutex m_mutex;
    std::set<std::filesystem::path> m_files;
};

}  // namespace vessly::shell
