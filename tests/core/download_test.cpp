/*
 * Runs the downloader against an in-process HTTP server with scripted answers, and checks both the
 * returned result and what is left on disk. A test registers a response under a path, fetches it
 * into a fresh temporary folder, then compares the file, the error text and the progress reports.
 * Most failure tests first put an older file at the destination, since a failed download must
 * leave it untouched and leave no partial file beside it. Responses can stall partway, which holds
 * a transfer open until release_stalls, so clean-up, process exit, timeouts and competing
 * downloads can be tested in the middle of a transfer.
 */
#include <gtest/gtest.h>

#include <sys/file.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <future>
#include <sstream>

#include "support/http_server.hpp"
#include "support/test_support.hpp"
#include "vessly/core/download.hpp"
#include "vessly/core/records.hpp"

namespace vessly::test {
namespace {

using namespace core;
using namespace std::chrono_literals;

// Binary mode and a whole-buffer copy keep the bytes exact for comparison. A file that can't be
// opened reads as an empty string, so tests that expect an empty file also check that it exists.
std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

// The stream is a temporary, so the file is flushed and closed by the end of the statement and the
// downloader can work on it straight away. Existing contents are truncated.
void write_file(const std::filesystem::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// Builds a body whose bytes depend on their position, so lost or reordered chunks would normally
// show up in a comparison. 7 and 26 share no factor, so the sequence runs through the whole
// alphabet before repeating: a, h, o, v, then c for i = 4, where 28 % 26 = 2.
std::string pattern(std::size_t size) {
    std::string body(size, '\0');
    for (std::size_t i = 0; i < size; ++i) body[i] = static_cast<char>('a' + (i * 7) % 26);
    return body;
}

class DownloadTest : public ::testing::Test {
protected:
    // The handler looks up the path under the lock and returns a copy of the response, so a later
    // route call can't change an answer already handed out. An unregistered path gets a 404, which
    // the failure test uses through /missing.deb.
    DownloadTest()
        : server([this](const std::string& path) {
              std::lock_guard lock(m_mutex);
              auto it = routes.find(path);
              if (it != routes.end()) return it->second;
              ScriptedResponse missing;
              missing.status = 404;
              missing.reason = "Not Found";
              missing.body = "no such file";
              return missing;
          }) {}

    // Registering a path again replaces its earlier response. The lock is needed because the
    // server may be looking up a path at the same time.
    void route(const std::string& path, ScriptedResponse response) {
        std::lock_guard lock(m_mutex);
        routes[path] = std::move(response);
    }

    // Clears the reports of the previous download first, so percents describes just the latest
    // fetch. The vector has no lock: tests that download on another thread call download_file
    // directly with an empty callback instead of using this helper.
    Result<std::uint64_t> fetch(const std::string& path, const std::filesystem::path& destination,
                                DownloadOptions options = {}) {
        percents.clear();
        return download_file(server.url(path), destination, [this](double p) { percents.push_back(p); }, options);
    }

    // Files in the folder other than the ones named: leftovers of failed downloads.
    std::vector<std::string> stray_files(std::initializer_list<std::string> expected) {
        std::vector<std::string> stray;
        for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
            auto name = entry.path().filename().string();
            if (std::find(expected.begin(), expected.end(), name) == expected.end()) stray.push_back(name);
        }
        // Passing an empty list returns the name of each entry in the folder, which is how tests
        // spot the temporary file of a running download. Subfolders are listed but not entered.
        return stray;
    }

    TempDir dir;
    std::mutex m_mutex;
    std::map<std::string, ScriptedResponse> routes;
    std::vector<double> percents;
    // Declared last so that it is built after the mutex and the route map its handler uses, and
    // destroyed before them. Moving it up would let a request reach members that don't exist yet
    // or are already gone.
    HttpServer server;
};

// 300,000 bytes are four full 64 KiB reads (262,144 bytes) and a remainder, hence at least five
// reports. The last one is compared with exactly 100.0, so the final value must not suffer from
// rounding.
TEST_F(DownloadTest, DeclaredLengthReportsProgressEndingAtExactlyOneHundred) {
    ScriptedResponse response;
    response.body = pattern(300'000);
    route("/app.deb", response);
    auto written = fetch("/app.deb", dir.path() / "app.deb");
    ASSERT_TRUE(written) << written.error();
    EXPECT_EQ(*written, 300'000u);
    EXPECT_EQ(read_file(dir.path() / "app.deb"), response.body);
    ASSERT_GE(percents.size(), 5u);  // at least one report per 64 KiB read
    EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end()));
    EXPECT_EQ(percents.back(), 100.0);
    EXPECT_TRUE(stray_files({"app.deb"}).empty());
}

// Without a declared length there is no total to compute a percentage from, so the callback must
// stay silent. The body is larger than 64 KiB, so it doesn't fit into a single read of that size.
TEST_F(DownloadTest, UnknownLengthSendsNoProgressAndStillSucceeds) {
    ScriptedResponse response;
    response.body = pattern(70'000);
    response.send_length = false;
    route("/app.deb", response);
    auto written = fetch("/app.deb", dir.path() / "app.deb");
    ASSERT_TRUE(written) << written.error();
    EXPECT_EQ(read_file(dir.path() / "app.deb"), response.body);
    EXPECT_TRUE(percents.empty());
}

TEST_F(DownloadTest, EmptyBodyCreatesAnEmptyFile) {
    route("/empty.deb", ScriptedResponse{});
    ASSERT_TRUE(fetch("/empty.deb", dir.path() / "empty.deb"));
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "empty.deb"));
    EXPECT_EQ(std::filesystem::file_size(dir.path() / "empty.deb"), 0u);
}

// The old file is 1,000 bytes and the new body only 12, so writing over the old file without
// dropping its tail would fail the comparison.
TEST_F(DownloadTest, ASecondDownloadReplacesTheFirstFile) {
    ScriptedResponse response;
    response.body = "new contents";
    route("/app.deb", response);
    write_file(dir.path() / "app.deb", std::string(1000, 'o'));
    ASSERT_TRUE(fetch("/app.deb", dir.path() / "app.deb"));
    EXPECT_EQ(read_file(dir.path() / "app.deb"), "new contents");
}

TEST_F(DownloadTest, FailuresAnswerTheirTextAndKeepTheEarlierFile) {
    ScriptedResponse cut;
    cut.body = pattern(100'000);
    // The connection ends after 40,000 of 100,000 bytes, so the shortfall must be reported as a
    // read error and not taken for a complete file.
    cut.cut_after = 40'000;
    route("/cut.deb", cut);

    ScriptedResponse large;
    large.body = pattern(5'000);
    route("/large.deb", large);

    ScriptedResponse error500;
    error500.status = 500;
    // The reason differs from the standard phrase on purpose: the expected text is "500 Internal
    // Server Error", so the message must come from the status code and not from what the server
    // wrote.
    error500.reason = "Oops";
    route("/broken.deb", error500);

    ScriptedResponse to_ftp;
    to_ftp.status = 302;
    to_ftp.reason = "Found";
    to_ftp.headers = {{"Location", "ftp://127.0.0.1/app.deb"}};
    route("/to-ftp.deb", to_ftp);

    ScriptedResponse to_file;
    to_file.status = 301;
    to_file.reason = "Moved";
    to_file.headers = {{"Location", "file:///etc/hostname"}};
    route("/to-file.deb", to_file);

    DownloadOptions small;
    // The 5,000-byte body of /large.deb exceeds this limit of 4,096 bytes, so the transfer must
    // fail even though the server delivers it in full.
    small.allowance = 4'096;

    struct Case {
        const char* path;
        DownloadOptions options;
        const char* expected_prefix;
    };
    const std::vector<Case> cases = {
        {"/missing.deb", {}, "Server returned HTTP 404 Not Found"},
        {"/broken.deb", {}, "Server returned HTTP 500 Internal Server Error"},
        {"/cut.deb", {}, "Read error: "},
        {"/large.deb", small, "Read error: "},
        {"/to-ftp.deb", {}, "Download failed: "},
        {"/to-file.deb", {}, "Download failed: "},
    };
    const auto destination = dir.path() / "app.deb";
    // The old file is written anew for each case, so one case that damaged it can't affect the
    // next. SCOPED_TRACE adds the path to a failure message.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        write_file(destination, "good old file");
        auto written = fetch(c.path, destination, c.options);
        ASSERT_FALSE(written);
        EXPECT_TRUE(written.error().starts_with(c.expected_prefix)) << written.error();
        // Server errors are fixed texts and must match in full. The other messages go on with
        // details after the prefix, so only their start is compared.
        if (std::string_view(c.expected_prefix).starts_with("Server")) {
            EXPECT_EQ(written.error(), c.expected_prefix);
        }
        EXPECT_EQ(read_file(destination), "good old file");
        EXPECT_TRUE(stray_files({"app.deb"}).empty());
    }
}

// The redirect carries a body of its own, "moved", which must not end up in the file: only the
// body of the final response is kept.
TEST_F(DownloadTest, RedirectsBetweenLoopbackAddressesAreFollowed) {
    ScriptedResponse target;
    target.body = "the image";
    route("/real.deb", target);
    ScriptedResponse redirect;
    redirect.status = 302;
    redirect.reason = "Found";
    redirect.headers = {{"Location", server.url("/real.deb")}};
    redirect.body = "moved";
    route("/latest.deb", redirect);
    ASSERT_TRUE(fetch("/latest.deb", dir.path() / "latest.deb"));
    EXPECT_EQ(read_file(dir.path() / "latest.deb"), "the image");
}

TEST(DownloadAddress, HttpsOnlyExceptPlainHttpToThisMachineBeforeAnyHttps) {
    struct Case {
        const char* url;
        bool after_https;
        bool allowed;
    };
    const Case cases[] = {
        {"https://releases.vessly.app/v1/Vessly_1_x86_64.deb", false, true},
        {"HTTPS://releases.vessly.app/x.deb", false, true},
        {"https://127.0.0.1:8443/x.deb", true, true},
        {"http://releases.vessly.app/x.deb", false, false},
        {"http://10.0.0.1/x.deb", false, false},
        {"http://127.0.0.1:8080/x.deb", false, true},
        {"http://127.1.2.3/x.deb", false, true},
        {"http://localhost:8080/x.deb", false, true},
        {"http://[::1]:8080/x.deb", false, true},
        {"http://127.0.0.1.evil.example/x.deb", false, false},
        {"http://localhost.evil.example/x.deb", false, false},
        // Once a download was on https, it never steps down, not even to this machine.
        {"http://127.0.0.1:8080/x.deb", true, false},
        {"http://releases.vessly.app/x.deb", true, false},
        {"ftp://127.0.0.1/x", false, false},
        {"file:///etc/hostname", false, false},
        {"not a url", false, false},
        {"", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.url) + (c.after_https ? " after https" : ""));
        EXPECT_EQ(download_address_allowed(c.url, c.after_https), c.allowed);
    }
}

// The .invalid domain is reserved and doesn't resolve, so a lookup attempt would give a different
// error from the exact one expected here. The rule has to hold for the first address and again for
// a redirect target.
TEST_F(DownloadTest, PlainHttpToAnotherHostIsRefusedBeforeAnyContact) {
    auto direct = download_file("http://releases.invalid/app.deb", dir.path() / "app.deb", {});
    ASSERT_FALSE(direct);
    EXPECT_EQ(direct.error(), "Download failed: only https addresses are allowed");

    ScriptedResponse redirect;
    redirect.status = 302;
    redirect.reason = "Found";
    // The expected message stops after the host, so the path and the token in the query must not
    // be copied into the error text.
    redirect.headers = {{"Location", "http://releases.invalid/app.deb?token=secret"}};
    route("/latest.deb", redirect);
    write_file(dir.path() / "app.deb", "good old file");
    auto redirected = fetch("/latest.deb", dir.path() / "app.deb");
    ASSERT_FALSE(redirected);
    EXPECT_EQ(redirected.error(),
              "Download failed: only https addresses are allowed: the server redirected to http://releases.invalid");
    EXPECT_EQ(read_file(dir.path() / "app.deb"), "good old file");
    EXPECT_TRUE(stray_files({"app.deb"}).empty());
}

TEST_F(DownloadTest, TheBodyIsVerifiedAgainstItsSha256BeforeItIsKept) {
    ScriptedResponse response;
    response.body = pattern(200'000);
    route("/app.deb", response);
    const std::string good = sha256_hex(response.body);
    // The digest is accepted in upper case as well, so the comparison must ignore the case of the
    // hex digits.
    std::string upper = good;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const auto destination = dir.path() / "app.deb";

    for (const std::string& hash : {good, upper}) {
        SCOPED_TRACE(hash);
        // Removing the file first makes sure that the contents read below come from this download
        // and not from the previous round.
        std::filesystem::remove(destination);
        DownloadOptions options;
        options.sha256 = hash;
        auto written = fetch("/app.deb", destination, options);
        ASSERT_TRUE(written) << written.error();
        EXPECT_EQ(read_file(destination), response.body);
    }

    struct Case {
        std::string hash;
        std::string error;
        // A mismatch shows only after the body has arrived, so it costs one request. A malformed
        // checksum, such as 63 digits or 64 characters ending in g, is refused before any request.
        std::size_t requests;  // the server is asked only when the checksum can be checked at all
    };
    const std::vector<Case> cases = {
        {sha256_hex("something else"), "Download failed: the file does not match its SHA-256 checksum", 1},
        {good.substr(0, 63), "Download failed: the SHA-256 checksum must be 64 hexadecimal digits", 0},
        {good.substr(0, 63) + "g", "Download failed: the SHA-256 checksum must be 64 hexadecimal digits", 0},
        {"", "Download failed: the SHA-256 checksum must be 64 hexadecimal digits", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.hash);
        write_file(destination, "good old file");
        // The server's list of requests grows over the whole test, so each case counts only the
        // difference.
        auto before = server.requested_paths().size();
        DownloadOptions options;
        options.sha256 = c.hash;
        auto written = fetch("/app.deb", destination, options);
        ASSERT_FALSE(written);
        EXPECT_EQ(written.error(), c.error);
        EXPECT_EQ(server.requested_paths().size() - before, c.requests);
        EXPECT_EQ(read_file(destination), "good old file");
        EXPECT_TRUE(stray_files({"app.deb"}).empty());
    }
}

// The names to remove have a leading dot, the fixed prefix, exactly 16 lower-case hex digits and
// .part. Each of the first three kept names breaks one part of that: no hex digits, no dot, or
// upper-case digits.
TEST_F(DownloadTest, StaleTemporaryFilesOfThisProgramAreRemovedAndOthersKept) {
    const std::vector<std::string> stale = {".vessly-download-0123456789abcdef.part", ".vessly-download-ffffffff00000000.part"};
    const std::vector<std::string> kept = {".vessly-download-notours.part", "vessly-download-0123456789abcdef.part",
                                           ".vessly-download-0123456789ABCDEF.part", "app.deb.part", "app.deb"};
    for (const auto& name : stale) write_file(dir.path() / name, "partial");
    for (const auto& name : kept) write_file(dir.path() / name, "someone else's");
    // This folder and the link below have matching names but aren't regular files, so the clean-up
    // must skip them. The link is judged as a link, without following it to app.deb.
    std::filesystem::create_directory(dir.path() / ".vessly-download-aaaaaaaaaaaaaaaa.part");
    std::filesystem::create_symlink(dir.path() / "app.deb", dir.path() / ".vessly-download-bbbbbbbbbbbbbbbb.part");

    EXPECT_EQ(remove_stale_partial_downloads(dir.path()), stale.size());
    for (const auto& name : stale) EXPECT_FALSE(std::filesystem::exists(dir.path() / name)) << name;
    for (const auto& name : kept) EXPECT_EQ(read_file(dir.path() / name), "someone else's") << name;
    EXPECT_TRUE(std::filesystem::is_directory(dir.path() / ".vessly-download-aaaaaaaaaaaaaaaa.part"));
    EXPECT_TRUE(std::filesystem::is_symlink(dir.path() / ".vessly-download-bbbbbbbbbbbbbbbb.part"));
    // No folder at all and a folder that doesn't exist both count as nothing to remove.
    EXPECT_EQ(remove_stale_partial_downloads(std::nullopt), 0u);
    EXPECT_EQ(remove_stale_partial_downloads(dir.path() / "missing"), 0u);
}

TEST_F(DownloadTest, ARunningDownloadsTemporaryFileIsKeptByTheCleanUp) {
    ScriptedResponse stalled;
    stalled.body = pattern(20'000);
    stalled.stall_after = 1'000;
    route("/app.deb", stalled);
    auto running = std::async(std::launch::async, [&] { return download_file(server.url("/app.deb"), dir.path() / "app.deb", {}); });
    // Waits up to 10 seconds (2,000 times 5 ms) for the temporary file to appear. The server holds
    // the body back after 1,000 bytes, so the download can't finish before the clean-up has run.
    for (int i = 0; i < 2000 && stray_files({}).empty(); ++i) std::this_thread::sleep_for(5ms);
    ASSERT_EQ(stray_files({}).size(), 1u);
    EXPECT_EQ(remove_stale_partial_downloads(dir.path()), 0u);
    EXPECT_EQ(stray_files({}).size(), 1u);
    server.release_stalls();
    ASSERT_TRUE(running.get());
    EXPECT_TRUE(stray_files({"app.deb"}).empty());
}

TEST_F(DownloadTest, AnExitDuringADownloadRemovesItsTemporaryFile) {
    ScriptedResponse stalled;
    stalled.body = pattern(20'000);
    stalled.stall_after = 1'000;
    route("/app.deb", stalled);
    // The child inherits copies of unflushed stdio buffers and std::exit would write them out, so
    // pending output would appear twice without this flush.
    std::fflush(nullptr);
    // Only the calling thread exists in the child. The server goes on running in the parent, and
    // the child's download connects to it from there.
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The program quits while its download worker is still writing.
        std::thread([&] { (void)download_file(server.url("/app.deb"), dir.path() / "app.deb", {}); }).detach();
        for (int i = 0; i < 2000; ++i) {
            // std::exit runs exit handlers and static destructors, which _exit would skip. It
            // doesn't destroy the fixture, so the child leaves the shared temporary folder to the
            // parent, whose check below then shows what the exit itself cleaned up.
            if (!stray_files({}).empty()) std::exit(0);
            std::this_thread::sleep_for(5ms);
        }
        ::_exit(3);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the download never started";
    // With no names expected, even app.deb would count as a leftover: the unfinished download must
    // leave nothing behind.
    EXPECT_TRUE(stray_files({}).empty());
    server.release_stalls();
}

TEST_F(DownloadTest, OnlyHttpAddressesAreFetched) {
    for (const char* url : {"file:///etc/hostname", "ftp://127.0.0.1/x", "not a url"}) {
        SCOPED_TRACE(url);
        auto written = download_file(url, dir.path() / "x", {});
        ASSERT_FALSE(written);
        EXPECT_TRUE(written.error().starts_with("Download failed: ")) << written.error();
    }
    EXPECT_TRUE(stray_files({}).empty());
}

TEST_F(DownloadTest, ConnectionRefusedIsADownloadFailure) {
    // A port that was just free: bind, read the port, close.
    std::uint16_t port;
    {
        HttpServer closed([](const std::string&) { return ScriptedResponse{}; });
        // The port has to be copied out here because the server ends with this block.
        port = closed.port();
    }
    auto written = download_file("http://127.0.0.1:" + std::to_string(port) + "/x.deb", dir.path() / "x.deb", {});
    ASSERT_FALSE(written);
    EXPECT_TRUE(written.error().starts_with("Download failed: ")) << written.error();
}

// The stage at which the server goes quiet decides the message: a stall within the body is a read
// error that mentions the timeout, while a stall before the response head is a failed download.
TEST_F(DownloadTest, AStalledTransferTimesOut) {
    ScriptedResponse slow_body;
    slow_body.body = pattern(50'000);
    slow_body.stall_after = 10'000;
    route("/slow-body.deb", slow_body);
    ScriptedResponse slow_head;
    slow_head.stall_before_head = true;
    route("/slow-head.deb", slow_head);

    DownloadOptions quick;
    quick.timeout = 300ms;
    write_file(dir.path() / "app.deb", "good old file");

    auto body = fetch("/slow-body.deb", dir.path() / "app.deb", quick);
    ASSERT_FALSE(body);
    EXPECT_TRUE(body.error().starts_with("Read error: ")) << body.error();
    EXPECT_NE(body.error().find("timed out"), std::string::npos) << body.error();

    auto head = fetch("/slow-head.deb", dir.path() / "app.deb", quick);
    ASSERT_FALSE(head);
    EXPECT_TRUE(head.error().starts_with("Download failed: ")) << head.error();

    // Released only after both fetches have returned, so the errors above must come from the 300
    // ms limit and not from the server moving on.
    server.release_stalls();
    EXPECT_EQ(read_file(dir.path() / "app.deb"), "good old file");
    EXPECT_TRUE(stray_files({"app.deb"}).empty());
}

// The path /x has no route, so a request would have answered 404. The file error expected here
// shows that the destination is checked first.
TEST_F(DownloadTest, AddressesWithoutAFileNameAreRefused) {
    for (const char* name : {"", ".", ".."}) {
        SCOPED_TRACE(name);
        auto written = fetch("/x", dir.path() / name);
        ASSERT_FALSE(written);
        EXPECT_TRUE(written.error().starts_with("Failed to create file: ")) << written.error();
    }
    // An existing folder does have a usable file name, so this case gets as far as one request
    // before it fails.
    std::filesystem::create_directory(dir.path() / "folder");
    ScriptedResponse response;
    response.body = "x";
    route("/folder", response);
    auto written = fetch("/folder", dir.path() / "folder");
    ASSERT_FALSE(written);
    EXPECT_TRUE(written.error().starts_with("Failed to create file: ")) << written.error();
    EXPECT_TRUE(server.requested_paths().size() == 1u);  // the three nameless ones never reached the network
}

TEST_F(DownloadTest, ASecondDownloadToTheSameFileIsRefusedAtOnce) {
    ScriptedResponse stalled;
    stalled.body = pattern(20'000);
    stalled.stall_after = 1'000;
    route("/app.deb", stalled);
    auto destination = dir.path() / "app.deb";
    // The lambda holds destination by reference. That is sound because first is declared later and
    // a future from std::async waits for its task when destroyed.
    auto first = std::async(std::launch::async, [&] { return download_file(server.url("/app.deb"), destination, {}); });
    // Wait until the first download is under way on the server.
    for (int i = 0; i < 2000 && server.requested_paths().empty(); ++i) std::this_thread::sleep_for(5ms);
    ASSERT_FALSE(server.requested_paths().empty());

    // This call runs while the first transfer is still stalled, so it has to refuse immediately.
    // If it waited its turn, the release below would not be reached.
    auto second = download_file(server.url("/app.deb"), destination, {});
    ASSERT_FALSE(second);
    EXPECT_TRUE(second.error().starts_with("Download failed: ")) << second.error();
    EXPECT_NE(second.error().find("already"), std::string::npos) << second.error();

    server.release_stalls();
    auto done = first.get();
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ(read_file(destination), stalled.body);
    // Once the first has ended, the destination is free again.
    EXPECT_TRUE(download_file(server.url("/app.deb"), destination, {}));
}

// A code without a known phrase, such as 599, gives just the number. The file name is whatever
// follows the last slash, query and fragment included, so an address ending in a slash gives an
// empty name and one without a slash is returned whole.
TEST(DownloadText, StatusTextsAndFileNames) {
    EXPECT_EQ(http_status_text(404), "404 Not Found");
    EXPECT_EQ(http_status_text(503), "503 Service Unavailable");
    EXPECT_EQ(http_status_text(599), "599");
    EXPECT_EQ(file_name_from_url("https://host/a/b/vessly_0.9.0_amd64.deb?x=1#f"), "vessly_0.9.0_amd64.deb?x=1#f");
    EXPECT_EQ(file_name_from_url("https://host/dir/"), "");
    EXPECT_EQ(file_name_from_url("nofolder"), "nofolder");
}

TEST(DownloadUpdate, AnswersThroughTheResponderOnAWorker) {
    TempDir downloads;
    HttpServer server([](const std::string&) {
        ScriptedResponse response;
        response.status = 404;
        response.reason = "Not Found";
        return response;
    });
    std::promise<Result<JsonAnswer>> promise;
    auto future = promise.get_future();
    auto caller = std::this_thread::get_id();
    std::thread::id answered_on;
    download_update(server.url("/x.deb"), downloads.path(), nullptr, [&](Result<JsonAnswer> answer) {
        // Stored before set_value, which publishes it: once future.get has returned, the test
        // thread can read answered_on without a lock.
        answered_on = std::this_thread::get_id();
        promise.set_value(std::move(answer));
    });
    ASSERT_EQ(future.wait_for(30s), std::future_status::ready);
    auto answer = future.get();
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "Server returned HTTP 404 Not Found");
    EXPECT_NE(answered_on, caller);
    EXPECT_FALSE(std::filesystem::exists(downloads.path() / "x.deb"));
}

}  // namespace
}  // namespace vessly::test
