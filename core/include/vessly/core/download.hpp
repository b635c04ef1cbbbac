#pragma once

// The update download: one HTTP(S) GET streamed into the Downloads folder with progress.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "vessly/core/dispatch.hpp"
#include "vessly/core/ports.hpp"

namespace vessly::core {

inline constexpr std::uint64_t kDownloadAllowance = 524'288'000;  // bytes of body read at most
inline constexpr std::size_t kDownloadBufferSize = 65'536;

struct DownloadOptions {
    // Bounds the connection, the wait for the response head and each wait for more of the body.
    std::chrono::milliseconds timeout{30'000};
    // A body longer than this is an error.
    std::uint64_t allowance = kDownloadAllowance;
};

// Receives (bytes written ÷ declared length) × 100 after each piece; only called when the response
// declares a length greater than zero.
using ProgressCallback = std::function<void(double percent)>;

// The text after the last "/" of the address, verbatim.
[[nodiscard]] std::string file_name_from_url(std::string_view url);

// "Server returned HTTP 404 Not Found" style status text: the number, a space, the reason phrase.
[[nodiscard]] std::string http_status_text(long status);

// Fetches url (http or https only, also after redirects; no proxy) into destination. The body goes
// into a temporary file beside it, which replaces the destination only after the whole body arrived,
// so a failure leaves any earlier file untouched. Answers the number of bytes written.
// Errors: "Failed to create HTTP client: ", "Download failed: ", "Server returned HTTP ",
// "Failed to create file: ", "Read error: ", "Write error: " followed by a description; a second
// download to a destination that is still being written answers "Download failed: " at once.
// Thread-safety: any thread; blocking.
[[nodiscard]] Result<std::uint64_t> download_file(const std::string& url, const std::filesystem::path& destination,
                                                  const ProgressCallback& progress,
                                                  const DownloadOptions& options = {});

// The download_update command: resolves the destination in downloads_dir (none: "Could not find
// Downloads folder"), then runs download_file on a detached worker thread and answers through
// respond there, with the destination's path or the error text; each progress step is emitted as
// "download-progress" {"percent": p} when events is not null. Never throws; respond is called once.
void download_update(std::string url, std::optional<std::filesystem::path> downloads_dir, EventSink* events,
                     Responder respond, DownloadOptions options = {}) noexcept;

}  // namespace vessly::core
