/*
 * Downloads one address into a file: the body goes to a temporary file, which replaces the
 * destination only after the status, the size limit and any expected SHA-256 have passed.
 * download_update() runs download_file() on a detached thread and answers through its responder.
 * download_file() claims the destination, configures curl and shares one Transfer with the header,
 * body and progress callbacks, which stop the transfer by recording a reason there. The claim, the
 * temporary file and the curl handle are tied to local objects, so an early return releases them
 * too.
 */
#include "vessly/core/download.hpp"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <dirent.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <random>
#include <set>
#include <thread>
#include <vector>

#include <fmt/format.h>

namespace vessly::core {
namespace {

using Clock = std::chrono::steady_clock;

struct CurlDeleter {
    void operator()(CURL* handle) const noexcept { curl_easy_cleanup(handle); }
};
using CurlHandle = std::unique_ptr<CURL, CurlDeleter>;

// A file descriptor that closes itself.
class FileDescriptor {
public:
    FileDescriptor() = default;
    explicit FileDescriptor(int fd) : m_fd(fd) {}
    // The source is left at -1, so exactly one of the two objects closes the descriptor.
    FileDescriptor(FileDescriptor&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept {
        // Without this test a self-assignment would close the descriptor and keep -1.
        if (this != &other) {
            close();
            m_fd = std::exchange(other.m_fd, -1);
        }
        return *this;
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() { close(); }
    [[nodiscard]] int get() const noexcept { return m_fd; }
    [[nodiscard]] bool valid() const noexcept { return m_fd >= 0; }
    // Answers errno of a failed close, 0 on success.
    int close() noexcept {
        if (m_fd < 0) return 0;
        // The member becomes -1 before the system call, even if that call fails. A later close()
        // or the destructor therefore cannot close the same number again, which by then may belong
        // to another file.
        int rc = ::close(std::exchange(m_fd, -1));
        return rc == 0 ? 0 : errno;
    }

private:
    int m_fd = -1;
};

std::string os_error_text(int error) { return fmt::format("{} (os error {})", std::strerror(error), error); }

// The destinations being written right now, so two downloads never write one file at once.
class DestinationRegistry {
public:
    bool claim(const std::filesystem::path& path) {
        std::lock_guard lock(m_mutex);
        // The key is the path normalised as text, so /d/./a.zip and /d/a.zip count as one
        // destination. insert() reports false for a path already present: a second download is
        // turned away, not made to wait.
        return m_active.insert(path.lexically_normal().string()).second;
    }
    void release(const std::filesystem::path& path) {
        std::lock_guard lock(m_mutex);
        m_active.erase(path.lexically_normal().string());
    }

private:
    std::mutex m_mutex;
    std::set<std::string> m_active;
};

DestinationRegistry& registry() {
    // Built on first use; the language runs this initialisation once even when two download
    // threads arrive together.
    static DestinationRegistry instance;
    return instance;
}

// Holds a destination for as long as the object lives. m_held records whether this object won the
// claim, so the destructor of a loser does not release the path under the download that has it.
class Claim {
public:
    explicit Claim(std::filesystem::path path) : m_path(std::move(path)), m_held(registry().claim(m_path)) {}
    Claim(const Claim&) = delete;
    Claim& operator=(const Claim&) = delete;
    ~Claim() {
        if (m_held) registry().release(m_path);
    }
    [[nodiscard]] bool held() const noexcept { return m_held; }

private:
    // Declared before m_held, whose initialiser reads it; by then the constructor's parameter has
    // been moved from.
    std::filesystem::path m_path;
    bool m_held;
};

// The temporary files being written in this process. When the process ends through exit() while a
// download runs (a quit), its worker never reaches its clean-up, so exit removes them.
class PartialFiles {
public:
    static PartialFiles& instance() {
        static auto* files = new PartialFiles();  // never destroyed: the exit handler needs it last
        return *files;
    }
    void add(const std::string& path) {
        std::lock_guard lock(m_mutex);
        m_paths.insert(path);
        // Registered together with the first path. If atexit() refuses, the flag stays false and
        // the next add() tries again.
        if (!m_handler_installed) m_handler_installed = std::atexit([] { instance().remove_all(); }) == 0;
    }
    void forget(const std::string& path) {
        std::lock_guard lock(m_mutex);
        m_paths.erase(path);
    }

private:
    void remove_all() noexcept {
        std::lock_guard lock(m_mutex);
        for (const auto& path : m_paths) ::unlink(path.c_str());
        m_paths.clear();
    }

    std::mutex m_mutex;
    std::set<std::string> m_paths;
    bool m_handler_installed = false;
};

bool is_partial_download_name(std::string_view name) {
    if (!name.starts_with(kPartialDownloadPrefix) || !name.ends_with(kPartialDownloadSuffix)) return false;
    auto middle = name.substr(kPartialDownloadPrefix.size(),
                              name.size() - kPartialDownloadPrefix.size() - kPartialDownloadSuffix.size());
    // Two random words printed with eight digits each give 16: 0x1f and 0xa0b1c2d3 become
    // 0000001fa0b1c2d3. A name with another length or with upper-case digits cannot come from
    // TempFile::create(), so the clean-up leaves it alone.
    return middle.size() == 16 && std::all_of(middle.begin(), middle.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

// The partly written body: a uniquely named file beside the destination, removed unless committed.
// It holds an exclusive lock on the file while it lives, which tells a clean-up at start (of this or
// another process) that the file is still being written.
class TempFile {
public:
    explicit TempFile(std::filesystem::path destination) : m_destination(std::move(destination)) {}
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    // The lock goes last: the name is unlinked while the lock is still held, so a clean-up does
    // not find an unlocked file under it. An empty m_path means that nothing was created or that
    // commit() succeeded, and then there is nothing to remove.
    ~TempFile() {
        m_fd.close();
        if (!m_path.empty()) {
            ::unlink(m_path.c_str());
            PartialFiles::instance().forget(m_path.string());
        }
        m_lock.close();
    }

    // Errors: the system's description.
    Result<void> create() {
        struct stat info {};
        // A directory at the destination is refused here, because otherwise the rename would fail
        // only after the whole body had been transferred.
        if (::stat(m_destination.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
            return std::unexpected(os_error_text(EISDIR));
        }
        std::random_device random;
        for (int attempt = 0; attempt < 16; ++attempt) {
            // The file sits in the destination's own directory so that the later rename stays
            // within one file system and replaces the destination in a single step.
            auto candidate = m_destination.parent_path() / fmt::format("{}{:08x}{:08x}{}", kPartialDownloadPrefix, random(),
                                                                       random(), kPartialDownloadSuffix);
            // O_EXCL makes an existing name fail with EEXIST, and only that error leads to another
            // random name. Other errors end the attempt at once, and 16 collisions in a row are
            // reported as EEXIST.
            int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (fd >= 0) {
                m_fd = FileDescriptor(fd);
                // The lock lives on a second descriptor of the same open file, so that it outlasts
                // the close that reports write errors and still covers the rename.
                m_lock = FileDescriptor(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
                if (m_lock.valid()) ::flock(m_lock.get(), LOCK_EX | LOCK_NB);
                // Set only once the file exists, since the destructor takes a non-empty path as
                // the sign that there is something to unlink.
                m_path = std::move(candidate);
                PartialFiles::instance().add(m_path.string());
                return {};
            }
            if (errno != EEXIST) return std::unexpected(os_error_text(errno));
        }
        return std::unexpected(os_error_text(EEXIST));
    }

    [[nodiscard]] bool is_open() const noexcept { return m_fd.valid(); }

    // Errors: the system's description.
    Result<void> write(const char* data, std::size_t size) {
        // The system may accept less than it was given, so the loop moves on by n: if 10000 of
        // 16384 bytes are taken, the next call passes the remaining 6384. A call interrupted by a
        // signal wrote nothing and is simply repeated.
        while (size > 0) {
            ssize_t n = ::write(m_fd.get(), data, size);
            if (n < 0) {
                if (errno == EINTR) continue;
                return std::unexpected(os_error_text(errno));
            }
            data += n;
            size -= static_cast<std::size_t>(n);
        }
        return {};
    }

    // Closes the file and moves it over the destination. Errors: "Write error: ..." for a failed
    // close (the data may not have reached the disk), "Failed to create file: ..." for the rename.
    Result<void> commit() {
        // Both failures return with m_path still set, so the destructor removes the temporary file
        // and the destination keeps its earlier content.
        if (int error = m_fd.close(); error != 0) return std::unexpected("Write error: " + os_error_text(error));
        if (::rename(m_path.c_str(), m_destination.c_str()) != 0) {
            return std::unexpected("Failed to create file: " + os_error_text(errno));
        }
        // The temporary name is gone after the rename. It leaves the exit list and m_path is
        // cleared, so neither the exit handler nor the destructor unlinks it later.
        PartialFiles::instance().forget(m_path.string());
        m_path.clear();
        m_lock.close();
        return {};
    }

private:
    std::filesystem::path m_destination;
    std::filesystem::path m_path;
    FileDescriptor m_fd;
    FileDescriptor m_lock;
};

struct DigestDeleter {
    void operator()(EVP_MD_CTX* context) const noexcept { EVP_MD_CTX_free(context); }
};
using Digest = std::unique_ptr<EVP_MD_CTX, DigestDeleter>;

std::string lower_ascii(std::string_view text) {
    std::string out(text);
    // std::tolower is defined only for unsigned char values and EOF; a plain char above 0x7F may
    // be negative, hence the cast.
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

bool is_sha256_hex(std::string_view text) {
    return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) {
               return std::isxdigit(static_cast<unsigned char>(c)) != 0;
           });
}

// Writes two lower-case digits for each byte: 0x0a 0xff gives 0aff. A checksum must be lower-cased
// before it is compared with this.
std::string hex(const unsigned char* bytes, unsigned int size) {
    std::string out;
    out.reserve(size * 2);
    for (unsigned int i = 0; i < size; ++i) out += fmt::format("{:02x}", bytes[i]);
    return out;
}

struct UrlDeleter {
    void operator()(CURLU* url) const noexcept { curl_url_cleanup(url); }
};
using Url = std::unique_ptr<CURLU, UrlDeleter>;

// One part of a parsed address, or empty.
std::string url_part(CURLU* url, CURLUPart part) {
    char* text = nullptr;
    // curl hands over a string that it allocated, so it is copied and then returned with
    // curl_free(). A part that is absent and a failed lookup both give an empty string.
    if (curl_url_get(url, part, &text, 0) != CURLUE_OK || text == nullptr) return {};
    std::string out(text);
    curl_free(text);
    return out;
}

bool is_loopback_host(std::string_view host) {
    if (lower_ascii(host) == "localhost") return true;
    // curl keeps the brackets around an IPv6 host, so ::1 is compared in that form.
    if (host == "[::1]") return true;
    in_addr address{};
    std::string text(host);
    return ::inet_pton(AF_INET, text.c_str(), &address) == 1 && (ntohl(address.s_addr) >> 24) == 127;
}

// "scheme://host" of an address, for messages (never its path or query, which may carry tokens).
std::string scheme_and_host(std::string_view address) {
    Url url(curl_url());
    if (!url) return {};
    std::string text(address);
    if (curl_url_set(url.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) return {};
    return url_part(url.get(), CURLUPART_SCHEME) + "://" + url_part(url.get(), CURLUPART_HOST);
}

// The absolute address a Location header leads to from base, or empty when it cannot be read.
std::string resolve_location(const char* base, std::string_view location) {
    Url url(curl_url());
    if (!url || base == nullptr) return {};
    std::string target(location);
    if (curl_url_set(url.get(), CURLUPART_URL, base, 0) != CURLUE_OK) return {};
    // Setting an address on a handle that already holds one resolves it against the first. From
    // the path /a/b, the location c leads to /a/c, while an absolute location replaces the base.
    if (curl_url_set(url.get(), CURLUPART_URL, target.c_str(), 0) != CURLUE_OK) return {};
    return url_part(url.get(), CURLUPART_URL);
}

// substr() clamps its length, so an address shorter than eight characters compares unequal instead
// of throwing.
bool is_https(std::string_view address) { return lower_ascii(address.substr(0, 8)) == "https://"; }

// curl passes a header line with its line ending, so " /new\r\n" has to become "/new" before it
// can be resolved.
std::string_view trim_header_value(std::string_view value) {
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' ' || value.back() == '\t')) {
        value.remove_suffix(1);
    }
    return value;
}

// The state that download_file() shares with the curl callbacks. The pointers only borrow objects
// that live in or above download_file()'s frame, and curl_easy_perform() calls back on the thread
// that called it, so no lock is needed.
struct Transfer {
    CURL* curl = nullptr;
    const ProgressCallback* progress = nullptr;
    const DownloadOptions* options = nullptr;
    TempFile* file = nullptr;
    EVP_MD_CTX* digest = nullptr;  // null when no checksum is expected
    // Any step of this download so far was https: every later step must be https too.
    bool seen_https = false;
    std::string location;  // the Location header of the current head
    // Body bytes written so far. It never exceeds options->allowance, and the subtraction in
    // on_body() relies on that.
    std::uint64_t total = 0;
    // Stays -1 when the length is unknown, which is also what curl reports when the server sends
    // none; no progress is given then.
    curl_off_t content_length = -1;
    bool head_received = false;
    Clock::time_point last_activity = Clock::now();
    // Our own reason for stopping the transfer, which wins over curl's generic code.
    std::optional<std::string> error;
    bool timed_out = false;
};

// curl calls this once for each complete header line, including the status line and the blank line
// that ends a head. Returning a count other than length stops the transfer.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    std::size_t length = size * count;
    transfer->last_activity = Clock::now();
    std::string_view line(data, length);
    if (line.starts_with("HTTP/")) {
        // A status line opens a new head, so an address left from an earlier interim or redirect
        // response must not be taken for this one's.
        transfer->location.clear();
    } else if (line.size() > 9 && lower_ascii(line.substr(0, 9)) == "location:") {
        transfer->location = std::string(trim_header_value(line.substr(9)));
    } else if (line == "\r\n" || line == "\n") {
        // The blank line closes the head: the status is known and a Location, if there was one,
        // has been read, whatever order the fields came in.
        long status = 0;
        curl_easy_getinfo(transfer->curl, CURLINFO_RESPONSE_CODE, &status);
        // Interim and redirect heads are followed by another; the final head starts the body.
        if (status >= 200 && !(status >= 300 && status < 400)) transfer->head_received = true;
        if (status >= 300 && status < 400 && !transfer->location.empty()) {
            // Checked before the client follows it, so a refused address is never contacted.
            const char* current = nullptr;
            curl_easy_getinfo(transfer->curl, CURLINFO_EFFECTIVE_URL, &current);
            std::string target = resolve_location(current, transfer->location);
            if (!download_address_allowed(target, transfer->seen_https)) {
                std::string shown = scheme_and_host(target);
                transfer->error = "Download failed: only https addresses are allowed: the server redirected to " +
                                  (shown.empty() ? std::string("an address that cannot be read") : shown);
                // curl stops here without following the redirect, and download_file() reports the
                // reason recorded above.
                return 0;
            }
            // The flag is never reset within a download. A chain from loopback http to https and
            // back to loopback http is refused at the last step, although the first address was
            // allowed.
            transfer->seen_https = transfer->seen_https || is_https(target);
        }
    }
    return length;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    std::size_t length = size * count;
    transfer->last_activity = Clock::now();
    transfer->head_received = true;
    // The file is created with the first body bytes and not before the transfer, so a refused
    // address or an HTTP error with a body leaves nothing on disk. curl does not deliver the
    // bodies of redirects it follows, but a 3xx without a Location arrives here and fails the
    // status test.
    if (!transfer->file->is_open()) {
        long status = 0;
        curl_easy_getinfo(transfer->curl, CURLINFO_RESPONSE_CODE, &status);
        if (status < 200 || status > 299) {
            transfer->error = "Server returned HTTP " + http_status_text(status);
            return CURL_WRITEFUNC_ERROR;
        }
        curl_easy_getinfo(transfer->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &transfer->content_length);
        if (auto created = transfer->file->create(); !created) {
            transfer->error = "Failed to create file: " + created.error();
            return CURL_WRITEFUNC_ERROR;
        }
    }
    // Written as a subtraction so that no sum can overflow. With an allowance of 1000 and 900
    // bytes written, a chunk of 100 passes and one of 101 stops the transfer before any of it is
    // written.
    if (length > transfer->options->allowance - transfer->total) {
        transfer->error = fmt::format("Read error: the file is larger than the limit of {} bytes",
                                      transfer->options->allowance);
        return CURL_WRITEFUNC_ERROR;
    }
    if (auto written = transfer->file->write(data, length); !written) {
        transfer->error = "Write error: " + written.error();
        return CURL_WRITEFUNC_ERROR;
    }
    // The checksum is fed chunk by chunk with the bytes just written, so the file need not be read
    // back at the end.
    if (transfer->digest != nullptr && EVP_DigestUpdate(transfer->digest, data, length) != 1) {
        transfer->error = std::string("Read error: the checksum could not be computed");
        return CURL_WRITEFUNC_ERROR;
    }
    transfer->total += length;
    // A length of 0 would divide by zero and -1 means unknown, so both go without a report, as
    // does an empty callback. With 50 of 200 bytes written, percent is 25.
    if (transfer->content_length > 0 && *transfer->progress) {
        double percent = static_cast<double>(transfer->total) / static_cast<double>(transfer->content_length) * 100.0;
        try {
            (*transfer->progress)(percent);
        } catch (...) {
            // A progress report that fails does not stop the download.
        }
    }
    return length;
}

// Called by curl at least once a second while the transfer idles: bounds each wait for data.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* transfer = static_cast<Transfer*>(user);
    auto idle = Clock::now() - transfer->last_activity;
    // The wait is measured from the last header line or body chunk, not from the start. With a
    // timeout of 30 seconds, a server that sends something every 20 seconds may take as long as it
    // needs.
    if (idle > transfer->options->timeout) {
        // curl itself will only say that a callback aborted the transfer; this flag lets
        // download_file() name the timeout.
        transfer->timed_out = true;
        return 1;
    }
    return 0;
}

void ensure_curl_initialised() {
    static std::once_flag once;
    // Several download threads may get here together; call_once lets one of them initialise curl
    // and makes the others wait until it has finished.
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The path as UTF-8 text, every invalid sequence replaced by U+FFFD, so it can travel as JSON.
std::string to_utf8_lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        auto b0 = static_cast<unsigned char>(bytes[i]);
        // The lead byte gives the length of the sequence. 0xC0 and 0xC1 could start only overlong
        // forms and 0xF5 upwards lies beyond Unicode, so these get 0, as do continuation bytes
        // without a lead.
        std::size_t len = b0 < 0x80 ? 1 : (b0 >= 0xC2 && b0 <= 0xDF) ? 2 : (b0 & 0xF0) == 0xE0 ? 3
                          : (b0 >= 0xF0 && b0 <= 0xF4) ? 4 : 0;
        // A sequence cut off by the end of the text is invalid, and this test comes first because
        // the checks below read the bytes after the lead.
        bool ok = len > 0 && i + len <= bytes.size();
        for (std::size_t k = 1; ok && k < len; ++k) ok = (static_cast<unsigned char>(bytes[i + k]) & 0xC0) == 0x80;
        if (ok && len >= 3) {
            auto b1 = static_cast<unsigned char>(bytes[i + 1]);
            if (b0 == 0xE0 && b1 < 0xA0) ok = false;   // overlong
            if (b0 == 0xED && b1 >= 0xA0) ok = false;  // surrogate
            if (b0 == 0xF0 && b1 < 0x90) ok = false;   // overlong
            if (b0 == 0xF4 && b1 >= 0x90) ok = false;  // beyond U+10FFFF
        }
        if (ok) {
            out.append(bytes.substr(i, len));
            i += len;
        } else {
            out += "\xEF\xBF\xBD";
            // Only one byte is skipped, so a good character after a broken lead survives: C3 41
            // gives U+FFFD and then A. A cut sequence such as E2 82 yields two replacements, one
            // for each byte.
            ++i;
        }
    }
    return out;
}

bool names_no_file(const std::string& name) {
    // An address that ends in a slash yields the empty name, and the dot names stand for
    // directories. A null byte would cut the path short once it is passed on as a C string.
    return name.empty() || name == "." || name == ".." || name.find('\0') != std::string::npos;
}

}  // namespace

// https passes for whatever host it names; http passes only for a loopback host and only while
// after_https is false. An address that cannot be parsed, or an exception on the way, counts as
// refused.
bool download_address_allowed(std::string_view address, bool after_https) {
    try {
        Url url(curl_url());
        if (!url) return false;
        // curl_url_set() needs a terminated string, which a string_view does not promise.
        std::string text(address);
        if (curl_url_set(url.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) return false;
        std::string scheme = lower_ascii(url_part(url.get(), CURLUPART_SCHEME));
        if (scheme == "https") return true;
        return scheme == "http" && !after_https && is_loopback_host(url_part(url.get(), CURLUPART_HOST));
    } catch (...) {
        return false;
    }
}

std::size_t remove_stale_partial_downloads(const std::optional<std::filesystem::path>& dir) noexcept {
    if (!dir) return 0;
    std::size_t removed = 0;
    try {
        DIR* listing = ::opendir(dir->c_str());
        if (listing == nullptr) return 0;
        std::vector<std::string> names;
        while (const dirent* entry = ::readdir(listing)) {
            // Names are collected first and unlinked after the listing is closed, so the directory
            // does not change while it is being read.
            if (is_partial_download_name(entry->d_name)) names.emplace_back(entry->d_name);
        }
        ::closedir(listing);
        for (const auto& name : names) {
            auto path = *dir / name;
            // A file that a running download holds stays; links are never followed.
            FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
            struct stat info {};
            // O_NONBLOCK keeps the open above from hanging on a named pipe with a matching name;
            // this test then skips it along with anything else that is not a regular file.
            if (!fd.valid() || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
            // TempFile locks its file through another open of it, and flock() conflicts between
            // separate opens even within one process. The test therefore spares this process's own
            // downloads as well as those of others. The lock taken here is held until after the
            // unlink.
            if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) continue;
            if (::unlink(path.c_str()) == 0) ++removed;
        }
    } catch (...) {
    }
    return removed;
}

// Takes the text after the last slash as it stands: percent escapes are not decoded and a query
// stays in the name, so /dl/app.zip?v=2 gives app.zip?v=2. A trailing slash gives an empty name,
// which download_file() refuses.
std::string file_name_from_url(std::string_view url) {
    auto slash = url.rfind('/');
    return std::string(slash == std::string_view::npos ? url : url.substr(slash + 1));
}

std::string http_status_text(long status) {
    static constexpr std::pair<long, const char*> kReasons[] = {
        {100, "Continue"}, {101, "Switching Protocols"}, {102, "Processing"}, {103, "Early Hints"},
        {200, "OK"}, {201, "Created"}, {202, "Accepted"}, {203, "Non Authoritative Information"},
        {204, "No Content"}, {205, "Reset Content"}, {206, "Partial Content"}, {207, "Multi-Status"},
        {208, "Already Reported"}, {226, "IM Used"},
        {300, "Multiple Choices"}, {301, "Moved Permanently"}, {302, "Found"}, {303, "See Other"},
        {304, "Not Modified"}, {305, "Use Proxy"}, {307, "Temporary Redirect"}, {308, "Permanent Redirect"},
        {400, "Bad Request"}, {401, "Unauthorized"}, {402, "Payment Required"}, {403, "Forbidden"},
        {404, "Not Found"}, {405, "Method Not Allowed"}, {406, "Not Acceptable"},
        {407, "Proxy Authentication Required"}, {408, "Request Timeout"}, {409, "Conflict"}, {410, "Gone"},
        {411, "Length Required"}, {412, "Precondition Failed"}, {413, "Payload Too Large"},
        {414, "URI Too Long"}, {415, "Unsupported Media Type"}, {416, "Range Not Satisfiable"},
        {417, "Expectation Failed"}, {418, "I'm a teapot"}, {421, "Misdirected Request"},
        {422, "Unprocessable Entity"}, {423, "Locked"}, {424, "Failed Dependency"}, {426, "Upgrade Required"},
        {428, "Precondition Required"}, {429, "Too Many Requests"}, {431, "Request Header Fields Too Large"},
        {451, "Unavailable For Legal Reasons"},
        {500, "Internal Server Error"}, {501, "Not Implemented"}, {502, "Bad Gateway"},
        {503, "Service Unavailable"}, {504, "Gateway Timeout"}, {505, "HTTP Version Not Supported"},
        {506, "Variant Also Negotiates"}, {507, "Insufficient Storage"}, {508, "Loop Detected"},
        {510, "Not Extended"}, {511, "Network Authentication Required"},
    };
    for (const auto& [code, reason] : kReasons) {
        if (code == status) return fmt::format("{} {}", status, reason);
    }
    // A code outside the table is shown as the bare number: 599 gives "599", where 404 gives "404
    // Not Found".
    return fmt::format("{}", status);
}

// Blocks the calling thread until the file is in place or the download has failed, and returns the
// number of body bytes. The order of the locals matters: they are destroyed in reverse, so the
// temporary file is removed before the claim ends and another download can take the same
// destination.
Result<std::uint64_t> download_file(const std::string& url, const std::filesystem::path& destination,
                                    const ProgressCallback& progress, const DownloadOptions& options) {
    // Joining an empty name to a directory leaves a trailing slash, and filename() of such a path
    // is empty, so that case is caught here too.
    if (names_no_file(destination.filename().string())) {
        return std::unexpected(
            "Failed to create file: the address does not end in a file name (it is empty, \".\" or \"..\")");
    }
    // A malformed checksum could never match, and without this test that would show only after the
    // whole transfer.
    if (options.sha256 && !is_sha256_hex(*options.sha256)) {
        return std::unexpected(std::string("Download failed: the SHA-256 checksum must be 64 hexadecimal digits"));
    }
    // Comes before the address check, which already uses curl's parser.
    ensure_curl_initialised();
    if (!download_address_allowed(url, false)) {
        return std::unexpected(std::string("Download failed: only https addresses are allowed"));
    }
    Claim claim(destination);
    if (!claim.held()) {
        return std::unexpected("Download failed: another download is already writing " + destination.string());
    }

    CurlHandle curl(curl_easy_init());
    if (!curl) return std::unexpected(std::string("Failed to create HTTP client: could not initialise the client"));

    TempFile file(destination);
    Transfer transfer;
    transfer.curl = curl.get();
    transfer.progress = &progress;
    transfer.options = &options;
    transfer.file = &file;
    // The first address counts as a step of its own: a download that starts with https may not be
    // redirected to http, not even on loopback.
    transfer.seen_https = is_https(url);
    Digest digest;
    if (options.sha256) {
        digest.reset(EVP_MD_CTX_new());
        if (!digest || EVP_DigestInit_ex(digest.get(), EVP_sha256(), nullptr) != 1) {
            return std::unexpected(std::string("Failed to create HTTP client: the checksum could not be set up"));
        }
        transfer.digest = digest.get();
    }

    // Zeroed so that a first byte of 0 later means curl left no text; a general description is
    // used then.
    char error_buffer[CURL_ERROR_SIZE] = {};
    const long timeout_ms = static_cast<long>(options.timeout.count());
    CURL* h = curl.get();
    // The chain stops at the first option that is refused, and the download then fails instead of
    // running without a limit or callback it relies on. NOSIGNAL matters because transfers run on
    // threads besides the main one, and on_progress() is called only because NOPROGRESS is
    // switched off.
    bool configured =
        curl_easy_setopt(h, CURLOPT_URL, url.c_str()) == CURLE_OK &&
        curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_buffer) == CURLE_OK &&
        curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
        curl_easy_setopt(h, CURLOPT_PROXY, "") == CURLE_OK &&
        curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK &&
        // Redirects are checked one by one as their heads arrive; the client refuses a step down too.
        curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, transfer.seen_https ? "https" : "http,https") == CURLE_OK &&
        curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L) == CURLE_OK &&
        curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L) == CURLE_OK &&
        curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, timeout_ms) == CURLE_OK &&
        curl_easy_setopt(h, CURLOPT_BUFFERSIZE, static_cast<long>(kDownloadBufferSize)) == CURLE_OK &&
        curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header) == CURLE_OK &&
        curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer) == CURLE_OK &&
        curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body) == CURLE_OK &&
        curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer) == CURLE_OK &&
        curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress) == CURLE_OK &&
        curl_easy_setopt(h, CURLOPT_XFERINFODATA, &transfer) == CURLE_OK &&
        curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L) == CURLE_OK;
    if (!configured) {
        return std::unexpected(fmt::format("Failed to create HTTP client: {}",
                                           error_buffer[0] ? error_buffer : "unsupported client option"));
    }

    // Set again just before the transfer, so that the time spent on setting up does not count as
    // waiting.
    transfer.last_activity = Clock::now();
    CURLcode code = curl_easy_perform(h);
    if (transfer.error) return std::unexpected(*transfer.error);
    if (code != CURLE_OK) {
        std::string description;
        if (transfer.timed_out) {
            description = fmt::format("operation timed out after {} ms without data", options.timeout.count());
        } else {
            description = error_buffer[0] ? std::string(error_buffer) : std::string(curl_easy_strerror(code));
            while (!description.empty() && description.back() == '\n') description.pop_back();
        }
        // The wording depends on how far the server got: a refused connection is "Download
        // failed", while a body that breaks off after its head is "Read error".
        return std::unexpected((transfer.head_received ? "Read error: " : "Download failed: ") + description);
    }

    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    // on_body() tests the status only when bytes arrive. A 404 with an empty body ends as a
    // success for curl and is caught here.
    if (status < 200 || status > 299) return std::unexpected("Server returned HTTP " + http_status_text(status));
    if (!file.is_open()) {
        // An empty body never reached the write callback; the file is created all the same.
        if (auto created = file.create(); !created) return std::unexpected("Failed to create file: " + created.error());
    }
    if (digest) {
        unsigned char value[EVP_MAX_MD_SIZE];
        unsigned int size = 0;
        if (EVP_DigestFinal_ex(digest.get(), value, &size) != 1) {
            return std::unexpected(std::string("Read error: the checksum could not be computed"));
        }
        // The expected checksum may use upper-case digits, whereas hex() writes lower case, so it
        // is lowered first.
        if (hex(value, size) != lower_ascii(*options.sha256)) {
            // The temporary file goes with `file`; the earlier file of that name stays.
            return std::unexpected(std::string("Download failed: the file does not match its SHA-256 checksum"));
        }
    }
    // Until this step a file already at the destination is untouched; each failure above leaves it
    // as it was.
    if (auto committed = file.commit(); !committed) return std::unexpected(committed.error());
    return transfer.total;
}

// Returns without waiting for the transfer; the answer comes from the download thread, or from
// this call when there is no folder or the thread cannot start. events is only borrowed and may be
// null, in which case no progress is sent. Otherwise it must outlive the detached thread.
void download_update(std::string url, std::optional<std::filesystem::path> downloads_dir, EventSink* events,
                     Responder respond, DownloadOptions options) noexcept {
    try {
        if (!downloads_dir) {
            respond(std::unexpected(std::string("Could not find Downloads folder")));
            return;
        }
        std::filesystem::path destination = *downloads_dir / file_name_from_url(url);
        // Shared so that two places can answer. If std::thread fails to start, its function object
        // is destroyed along with the captures, and this copy still lets the catch below respond.
        auto shared_respond = std::make_shared<Responder>(std::move(respond));
        try {
            // The thread outlives this call, so the address, destination and options are captured
            // by value.
            std::thread([url = std::move(url), destination, events, shared_respond, options]() noexcept {
                Result<JsonAnswer> answer = std::unexpected(std::string());
                // An exception that left this noexcept function would end the process, so it is
                // turned into an error answer for the caller.
                try {
                    ProgressCallback progress = [events](double percent) {
                        if (events != nullptr) events->emit("download-progress", nlohmann::json{{"percent", percent}});
                    };
                    auto written = download_file(url, destination, progress, options);
                    if (written) {
                        answer = JsonAnswer(to_utf8_lossy(destination.string()));
                    } else {
                        answer = std::unexpected(written.error());
                    }
                } catch (const std::exception& e) {
                    answer = std::unexpected(std::string("Download task panicked: ") + e.what());
                } catch (...) {
                    answer = std::unexpected(std::string("Download task panicked: unknown failure"));
                }
                try {
                    (*shared_respond)(std::move(answer));
                } catch (...) {
                    // The responder owns delivery; nothing more can be done from here.
                }
            }).detach();
        } catch (const std::exception& e) {
            (*shared_respond)(std::unexpected(std::string("Download task panicked: ") + e.what()));
        }
    } catch (...) {
        // respond itself failed; the caller's responder is responsible for its own errors.
    }
}

}  // namespace vessly::core
