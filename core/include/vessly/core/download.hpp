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
    // The file's expected SHA-256 (64 hexadecimal digits, either case). When set, the body is
    // verified before it replaces the destination; a mismatch is an error and nothing is kept.
    std::optional<std::string> sha256;
};

// Temporary files of downloads in progress are named ".vessly-download-<random>.part" and sit beside
// their destination.
inline constexpr std::string_view kPartialDownloadPrefix = ".vessly-download-";
inline constexpr std::string_view kPartialDownloadSuffix = ".part";

// Receives (bytes written ÷ declared length) × 100 after each piece; only called when the response
// declares a length greater than zero.
using ProgressCallback = std::function<void(double percent)>;

// The text after the last "/" of the address, verbatim.
[[nodiscard]] std::string file_name_from_url(std::string_view url);

// "Server returned HTTP 404 Not Found" style status text: the number, a space, the reason phrase.
[[nodiscard]] std::string http_status_text(long status);

// Whether a download may fetch url: https always; plain http only from a loopback host (127.0.0.0/8,
// ::1 or "localhost": a release host on this machine, as in development and tests) and never once an
// earlier step of the same download was https (after_https). Other schemes and unreadable
// addresses: false.
[[nodiscard]] bool download_address_allowed(std::string_view url, bool after_https);

// Fetches url into destination, no proxy. The address and every redirect target must pass
// download_address_allowed. The body goes into a temporary file beside the destination, which
// replaces it only after the whole body arrived (and matched options.sha256 when set), so a failure
// leaves any earlier file untouched and no temporary file behind. Answers the number of bytes written.
// Errors: "Failed to create HTTP client: ", "Download failed: ", "Server returned HTTP ",
// "Failed to create file: ", "Read error: ", "Write error: " followed by a description; a second
// download to a destination that is still being written answers "Download failed: " at once; a
// refused address or redirect answers "Download failed: only https addresses are allowed: ..."; a
// body that does not match options.sha256 answers "Download failed: the file does not match its
// SHA-256 checksum".
// Thread-safety: any thread; blocking.
[[nodiscard]] Result<std::uint64_t> download_file(const std::string& url, const std::filesystem::path& destination,
                                                  const ProgressCallback& progress,
                                                  const DownloadOptions& options = {});

// The download_update command: resolves the destination in downloads_dir (none: "Could not find
// Downloads folder"), then runs download_file on a detached worker thread and answers through
// respond there, with the destination's path or the error text; each progress step is emitted as
// "download-progress" {"percent": p} when events is not null. Never throws; respond is called once.
// A partial file left by a download that the end of the process cut short is removed at exit (when
// the process ends through exit()) or by remove_stale_partial_downloads at the next start.
void download_update(std::string url, std::optional<std::filesystem::path> downloads_dir, EventSink* events,
                     Responder respond, DownloadOptions options = {}) noexcept;

// Removes the temporary files of downloads in dir that no running download holds: the leftovers of
// a process that ended during a download. Only files named by this program
// (kPartialDownloadPrefix...kPartialDownloadSuffix) are touched. Answers how many were removed.
// Never throws.
std::size_t remove_stale_partial_downloads(const std::optional<std::filesystem::path>& dir) noexcept;

}  // namespace vessly::core
