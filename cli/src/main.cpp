// vessly: the command users type. Without a command it starts the desktop program (or shows the
// panel of the one already running); with one it drives the running program or reads and edits the
// history itself. Only the desktop program loads GTK and WebKit: this one links the core alone.
//
// Data goes to standard output, messages to standard error; the status is 0 on success, 1 on a
// failure and 2 on a usage error.

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "vessly/core/commands.hpp"
#include "vessly/core/db_state.hpp"
#include "vessly/core/dirs.hpp"
#include "vessly/core/instance.hpp"
#include "vessly/core/records.hpp"
#include "vessly/core/transfer.hpp"

namespace {

using namespace vessly;

// Goes to standard output when help is asked for and to standard error after a usage error, so a
// script that reads the data never receives it by mistake.
constexpr std::string_view kUsage = R"(usage: vessly [--db PATH] [COMMAND [ARGS...]]

Without a command, starts Vessly, or shows the panel of the Vessly already running.

The running program:
  toggle | show | hide     show or hide the panel
  quit                     end the program
  copy ID                  put a clip on the clipboard

The history:
  list [--limit N]         newest first: id, age, source application, first line
  search WORDS...          the clips that hold these words (also --limit N)
  show ID                  the clip's text, exactly as copied
  add                      save the text read from standard input
  pin ID | unpin ID        keep a clip however long the history grows, or stop keeping it
  delete ID                delete one clip
  clear                    delete every clip, pinned ones too
  export                   the whole history as JSON lines
  import FILE|-            read JSON lines written by export; clips already present are skipped

Options:
  --json                   structured output (list, search, add, pin, unpin)
  --db PATH                the database to use instead of the one the program uses
  --version                print the version
  --help                   print this help
)";

// Stands in for a missing --limit in both list and search.
constexpr std::uint64_t kDefaultListLimit = 20;
// Counts characters, not bytes: 80 two-byte letters take 160 bytes and still fit on the line.
constexpr std::size_t kPreviewChars = 80;

int usage_error(std::string_view message) {
    // The precision argument bounds the read, because a string_view need not end in a null byte.
    if (!message.empty()) std::fprintf(stderr, "vessly: %.*s\n", static_cast<int>(message.size()), message.data());
    std::fprintf(stderr, "%.*s", static_cast<int>(kUsage.size()), kUsage.data());
    return 2;
}

int failure(std::string_view message) {
    // Flushes what was already printed first, so that on a shared terminal the message comes after
    // the data and not in the middle of it.
    std::fflush(stdout);
    std::fprintf(stderr, "vessly: %.*s\n", static_cast<int>(message.size()), message.data());
    return 1;
}

// Writes bytes to standard output. Answers false when the output failed (a closed pipe, a full disk).
bool out(std::string_view text) {
    // Takes the size from the view, so null bytes inside a clip are written too. Callers may
    // ignore the answer when they end with finish_output, because stdout remembers the error.
    return std::fwrite(text.data(), 1, text.size(), stdout) == text.size();
}

// Every command that prints data ends here. Output is buffered, so a full disk may show only at
// the flush; ferror also catches a write that failed earlier and whose answer was dropped.
int finish_output() {
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) return failure("unable to write the output");
    return 0;
}

// Filled by run from the command line. An empty db or limit means the option was not given, which
// lets run refuse options without a command and lets run_history apply its own default.
struct Options {
    std::optional<std::string> db;
    bool json = false;
    std::optional<std::uint64_t> limit;
    std::string command;
    std::vector<std::string> args;
};

// The clip's text shown on one terminal line: its first line, without control characters (a clip
// may hold escape sequences that would drive the terminal), cut to kPreviewChars characters.
std::string one_line(std::string_view text) {
    const auto end = text.find('\n');
    if (end != std::string_view::npos) text = text.substr(0, end);
    std::string line;
    std::size_t chars = 0;
    // One pass handles one UTF-8 character: chars counts passes, while i moves on by the bytes
    // that character takes.
    for (std::size_t i = 0; i < text.size() && chars < kPreviewChars; ++chars) {
        const auto c = static_cast<unsigned char>(text[i]);
        std::size_t length = 1;
        // The lead byte gives the length of the sequence. Bytes below 0xC0, stray continuation
        // bytes included, count as one character of one byte, so the loop moves on even in
        // malformed text.
        if (c >= 0xF0) {
            length = 4;
        } else if (c >= 0xE0) {
            length = 3;
        } else if (c >= 0xC0) {
            length = 2;
        }
        // Text may end inside a sequence. With a lead byte of 0xE2 as the last byte, length drops
        // from 3 to 1, which keeps the reads below inside the view.
        length = std::min(length, text.size() - i);
        // Tabs become spaces here too, which clip_line relies on: it separates its columns with
        // tabs.
        if (c < 0x20 || c == 0x7F) {
            line += ' ';
        } else if (c == 0xC2 && length == 2 && static_cast<unsigned char>(text[i + 1]) < 0xA0) {
            line += ' ';  // the C1 controls U+0080..U+009F
        } else {
            line.append(text.substr(i, length));
        }
        i += length;
        // Runs in the pass that adds the 80th character, and only when text remains: 80 letters
        // are printed as they are, 81 give 80 letters and the ellipsis.
        if (chars + 1 == kPreviewChars && i < text.size()) line += "…";
    }
    return line;
}

// "42s", "5m", "3h", "12d": how long ago an RFC 3339 time was; "?" when it does not read.
std::string age_of(const std::string& time) {
    // Reads the six fields as if they were UTC, then corrects by the offset written after them.
    // Anything but six numbers read gives "?".
    std::tm parts{};
    int offset_hours = 0;
    int offset_minutes = 0;
    if (std::sscanf(time.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d", &parts.tm_year, &parts.tm_mon, &parts.tm_mday,
                    &parts.tm_hour, &parts.tm_min, &parts.tm_sec) != 6) {
        return "?";
    }
    // struct tm counts years from 1900 and months from 0, so 2026-03 becomes 126 and 2.
    parts.tm_year -= 1900;
    parts.tm_mon -= 1;
    // timegm reads the fields as UTC; mktime would apply the time zone of this machine.
    std::time_t at = ::timegm(&parts);
    // The search starts at 19, just past "YYYY-MM-DDTHH:MM:SS", so the hyphens of the date are not
    // taken for a sign. Fractional seconds are passed over; a time ending in Z has no sign and
    // stays as UTC.
    const auto zone = time.find_first_of("+-", 19);
    if (zone != std::string::npos && std::sscanf(time.c_str() + zone + 1, "%2d:%2d", &offset_hours, &offset_minutes) == 2) {
        const long offset = (offset_hours * 60L + offset_minutes) * 60L;
        // A zone ahead of UTC reached the same clock reading earlier: 12:00:00+02:00 has an offset
        // of 7200 seconds, which is subtracted to give 10:00 UTC.
        at -= time[zone] == '+' ? offset : -offset;
    }
    // A time ahead of this machine's clock shows as "0s" instead of a negative age. The divisions
    // below round down, so 7199 seconds show as "1h".
    const long seconds = std::max(0L, static_cast<long>(std::time(nullptr) - at));
    if (seconds < 60) return std::to_string(seconds) + "s";
    if (seconds < 3600) return std::to_string(seconds / 60) + "m";
    if (seconds < 86400) return std::to_string(seconds / 3600) + "h";
    return std::to_string(seconds / 86400) + "d";
}

// One clip per line, four columns separated by tabs. Both the source application and the content
// go through one_line, so neither can add a column or a line break.
std::string clip_line(const core::ClipEntry& clip) {
    return clip.id + "\t" + age_of(clip.created_at) + "\t" + one_line(clip.source_app.value_or("-")) + "\t" +
           one_line(clip.content) + "\n";
}

std::string json_text(const nlohmann::ordered_json& value) {
    // An indent of -1 keeps the value on one line. The replace handler puts U+FFFD where a clip
    // holds invalid UTF-8; the default handler would throw and the whole listing would be lost.
    return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

// Owns the open store for one command. DbState can be neither copied nor moved, so it sits behind
// a unique_ptr, which lets a History be returned inside a Result. Destroying it runs DbState's
// destructor, which settles and closes the store.
class History {
public:
    static core::Result<History> open(const std::optional<std::string>& db_option) {
        std::filesystem::path path;
        // A path given with --db is used as it stands, and its directory is not created; only the
        // program's own data directory is.
        if (db_option) {
            path = *db_option;
        } else {
            const auto dir = core::data_dir();
            if (!dir) return std::unexpected(std::string("no configuration directory: set HOME or XDG_CONFIG_HOME"));
            if (auto created = core::create_private_dir(*dir); !created) return std::unexpected(created.error());
            path = *dir / core::kDatabaseFileName;
        }
        // Must come before open_store, so that SQLite opens a file that has already been prepared.
        if (auto prepared = core::prepare_private_file(path); !prepared) return std::unexpected(prepared.error());
        auto store = vessly::core::open_store(path);
        if (!store) return std::unexpected(store.error().display());
        return History(std::make_unique<core::DbState>(std::move(*store)));
    }
    // The reference is valid only while this History lives.
    core::DbState& db() { return *m_db; }

private:
    explicit History(std::unique_ptr<core::DbState> db) : m_db(std::move(db)) {}
    std::unique_ptr<core::DbState> m_db;
};

int print_clips(const std::vector<core::ClipEntry>& clips, bool json) {
    // No clips give an empty array in JSON and no output at all in plain text.
    if (json) {
        auto list = nlohmann::ordered_json::array();
        for (const auto& clip : clips) list.push_back(core::preview_json(clip));
        out(json_text(list));
    } else {
        for (const auto& clip : clips) out(clip_line(clip));
    }
    return finish_output();
}

int print_clip(const core::ClipEntry& clip, bool json) {
    out(json ? json_text(core::to_json(clip)) : clip.id + "\n");
    return finish_output();
}

// Gathers the stream block by block and gives up once the text passes limit, so endless input
// cannot fill the memory: at most one block beyond the limit is held. Text of exactly limit bytes
// is accepted.
core::Result<std::string> read_all(std::istream& in, std::uint64_t limit) {
    std::string text;
    char buffer[65536];
    // A short last block sets the fail bit although it holds data, hence the gcount test. For
    // 70000 bytes the first read gives 65536, the second fails with 4464 still to append, and the
    // third gives 0 and ends the loop.
    while (in.read(buffer, sizeof(buffer)) || in.gcount() > 0) {
        text.append(buffer, static_cast<std::size_t>(in.gcount()));
        if (text.size() > limit) return std::unexpected(std::string("the text is larger than the clip size limit"));
    }
    // Reaching the end also leaves the stream in a failed state; only the bad bit tells a real
    // read error apart.
    if (in.bad()) return std::unexpected(std::string("unable to read standard input"));
    return text;
}

// Expects a command that run has already found in kHistoryCommands. The history stays open until
// the function returns, so every return after the open also closes the store.
int run_history(const Options& o) {
    const auto& args = o.args;
    const std::string& command = o.command;
    // Arguments first, so a usage error never opens (or creates) the database.
    if (command == "search") {
        if (args.empty()) return usage_error("search needs at least one word");
    } else if (command == "show" || command == "pin" || command == "unpin" || command == "delete") {
        // A show without arguments goes to run_control instead, so here this check catches a show
        // with too many.
        if (args.size() != 1) return usage_error(command + " needs one clip id");
    } else if (command == "import") {
        if (args.size() != 1) return usage_error("import needs a file, or - for standard input");
    } else if (!args.empty()) {
        return usage_error(command + " takes no arguments");
    }

    auto history = History::open(o.db);
    if (!history) return failure("unable to open the history: " + history.error());
    core::DbState& db = history->db();

    if (command == "list") {
        auto clips = core::get_clips(db, std::nullopt, o.limit.value_or(kDefaultListLimit));
        if (!clips) return failure(clips.error());
        // The listing appends pinned clips beyond the limit for the panel; here the limit holds.
        if (clips->size() > o.limit.value_or(kDefaultListLimit)) clips->resize(o.limit.value_or(kDefaultListLimit));
        return print_clips(*clips, o.json);
    }
    if (command == "search") {
        std::string words;
        // Puts back together the words the shell split: foo and bar become "foo bar".
        for (const auto& word : args) words += (words.empty() ? "" : " ") + word;
        auto clips = core::get_clips(db, words, o.limit.value_or(kDefaultListLimit));
        if (!clips) return failure(clips.error());
        return print_clips(*clips, o.json);
    }
    if (command == "show") {
        auto content = core::get_clip_content(db, args[0]);
        if (!content) return failure(content.error());
        // No newline is added, so redirecting the output to a file gives the very bytes of the
        // clip.
        out(*content);
        return finish_output();
    }
    if (command == "add") {
        // The size limit is a stored setting, so it has to be read before standard input is.
        auto settings = core::get_settings(db);
        if (!settings) return failure(settings.error());
        auto text = read_all(std::cin, settings->max_clip_bytes);
        if (!text) return failure(text.error());
        if (text->empty()) return failure("nothing to add: standard input was empty");
        auto clip = core::save_clip(db, *text, "text", std::nullopt);
        if (!clip) return failure(clip.error());
        return print_clip(*clip, o.json);
    }
    if (command == "pin" || command == "unpin") {
        auto clip = core::set_pinned(db, args[0], command == "pin");
        if (!clip) return failure(clip.error());
        return print_clip(*clip, o.json);
    }
    if (command == "delete") {
        auto deleted = core::delete_clip(db, args[0]);
        if (!deleted) return failure(deleted.error());
        return 0;
    }
    if (command == "clear") {
        auto cleared = core::clear_history(db);
        if (!cleared) return failure(cleared.error());
        return 0;
    }
    if (command == "export") {
        bool written = true;
        // out comes first in the expression, so each line is still attempted after a failure,
        // while written stays false once any line has failed.
        auto exported = core::export_history(db, [&written](std::string_view line) { written = out(line) && written; });
        if (!exported) return failure(exported.error());
        if (!written) return failure("unable to write the output");
        return finish_output();
    }
    if (command == "import") {
        core::Result<core::ImportSummary> imported;
        if (args[0] == "-") {
            imported = core::import_history(db, std::cin);
        } else {
            // Binary mode hands the bytes to the importer without any translation of line ends.
            std::ifstream file(args[0], std::ios::binary);
            if (!file) return failure("unable to open " + args[0] + ": " + std::strerror(errno));
            imported = core::import_history(db, file);
        }
        if (!imported) return failure(imported.error());
        // The summary is a message, not data, so it goes to standard error.
        std::fprintf(stderr, "vessly: imported %llu clips (%llu already present",
                     static_cast<unsigned long long>(imported->added),
                     static_cast<unsigned long long>(imported->already_present));
        if (imported->too_large > 0) {
            std::fprintf(stderr, ", %llu larger than the clip size limit left out",
                         static_cast<unsigned long long>(imported->too_large));
        }
        std::fprintf(stderr, ")\n");
        return 0;
    }
    return usage_error("unknown command: " + command);
}

// Turns one of toggle, show, hide, quit or copy into a request for the running program. The last
// branch takes whatever is left as copy, so run must not pass any other command.
int run_control(const Options& o) {
    core::ControlRequest request;
    if (o.command == "toggle") {
        request.verb = core::ControlRequest::Verb::Toggle;
    } else if (o.command == "show") {
        request.verb = core::ControlRequest::Verb::Show;
    } else if (o.command == "hide") {
        request.verb = core::ControlRequest::Verb::Hide;
    } else if (o.command == "quit") {
        request.verb = core::ControlRequest::Verb::Quit;
    } else {
        if (o.args.size() != 1) return usage_error("copy needs one clip id");
        request.verb = core::ControlRequest::Verb::Copy;
        request.clip_id = o.args[0];
        // Formats the request and parses it again, which finds an id that would not survive the
        // trip. Such an id is answered as not found without contacting the running program.
        if (!core::parse_control_request(core::format_control_request(request))) {
            return failure("Clip not found: " + o.args[0]);
        }
    }
    if (request.verb != core::ControlRequest::Verb::Copy && !o.args.empty()) {
        return usage_error(o.command + " takes no arguments");
    }
    auto dir = core::runtime_dir();
    if (!dir) return failure(dir.error());
    // Waits at most ten seconds, so a program that has stopped answering does not hang the
    // command.
    auto sent = core::send_control_request(*dir, request, std::chrono::seconds(10));
    if (!sent) return failure(sent.error());
    return 0;
}

// The desktop program: beside this executable in a build tree, else in ../lib/vessly/ as installed
// (/usr/bin/vessly and /usr/lib/vessly/vessly-app).
std::filesystem::path desktop_program() {
    std::error_code error;
    // The link names the executable itself, however it was started, through the PATH or a symbolic
    // link.
    const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return "/usr/lib/vessly/vessly-app";
    auto beside = self.parent_path() / "vessly-app";
    if (::access(beside.c_str(), X_OK) == 0) return beside;
    // Going up twice from /usr/bin/vessly gives /usr. This path is not tested; if nothing is
    // there, start_desktop reports the failed start.
    return self.parent_path().parent_path() / "lib" / "vessly" / "vessly-app";
}

int start_desktop(char** argv) {
    // The running program shows its panel; asking here spares loading the toolkit only to exit.
    if (auto dir = core::runtime_dir()) {
        // Any failure here, such as no program listening, falls through to starting the desktop
        // program.
        if (core::send_control_request(*dir, {core::ControlRequest::Verb::Show, {}}, std::chrono::seconds(10))) {
            return 0;
        }
    }
    const auto program = desktop_program();
    // A successful execv replaces this process and drops whatever is still in the stdio buffers,
    // so they are flushed first.
    std::fflush(stdout);
    std::fflush(stderr);
    ::execv(program.c_str(), argv);
    // Reached only when execv failed, since on success it does not return.
    return failure("unable to start " + program.string() + ": " + std::strerror(errno));
}

std::optional<std::uint64_t> parse_count(std::string_view text) {
    std::uint64_t value = 0;
    // from_chars takes digits only, so a sign or a leading space is an error, as is a number
    // beyond 64 bits. It stops at the first other character, so "20x" is caught by comparing end;
    // "0" is refused as well.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value == 0) return std::nullopt;
    return value;
}

// Reads the arguments from left to right, then picks who does the work. Options may stand before
// or after the command. Help and version answer as soon as they are met, so an error further left
// is reported first.
int run(int argc, char** argv) {
    Options o;
    bool options_end = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (!options_end && arg == "--") {
            // From here on everything is a plain word, so a search can look for text that begins
            // with a hyphen: search -- --json.
            options_end = true;
        } else if (!options_end && (arg == "--help" || arg == "-h")) {
            out(kUsage);
            return finish_output();
        } else if (!options_end && arg == "--version") {
            out(std::string("vessly ") + VESSLY_VERSION + "\n");
            return finish_output();
        } else if (!options_end && arg == "--json") {
            o.json = true;
        } else if (!options_end && (arg == "--db" || arg == "--limit")) {
            if (i + 1 >= argc) return usage_error(std::string(arg) + " needs a value");
            // Takes the next argument whatever it looks like: after --db, even --json is read as a
            // path.
            const std::string_view value = argv[++i];
            if (arg == "--db") {
                o.db = std::string(value);
            } else if (auto count = parse_count(value)) {
                o.limit = count;
            } else {
                return usage_error("--limit needs a positive whole number");
            }
        } else if (!options_end && arg.size() > 1 && arg.front() == '-') {
            return usage_error("unknown option: " + std::string(arg));
        } else if (o.command.empty()) {
            o.command = arg;
        } else {
            o.args.emplace_back(arg);
        }
    }

    if (o.command.empty()) {
        if (o.json || o.limit || o.db) return usage_error("these options need a command");
        return start_desktop(argv);
    }
    if (o.command == "help") {
        out(kUsage);
        return finish_output();
    }
    // show has two meanings: alone it shows the panel of the running program, with an id it prints
    // that clip from the history.
    const bool panel_show = o.command == "show" && o.args.empty();
    if (o.command == "toggle" || panel_show || o.command == "hide" || o.command == "quit" || o.command == "copy") {
        return run_control(o);
    }
    static constexpr std::string_view kHistoryCommands[] = {"list", "search", "show", "add", "pin", "unpin",
                                                            "delete", "clear", "export", "import"};
    // Checked before run_history, so a mistyped command does not open or create a database.
    if (std::find(std::begin(kHistoryCommands), std::end(kHistoryCommands), o.command) == std::end(kHistoryCommands)) {
        return usage_error("unknown command: " + o.command);
    }
    return run_history(o);
}

}  // namespace

int main(int argc, char** argv) {
    // Library calls may throw, for example when memory runs out. Catching here turns that into a
    // message and status 1 instead of an abort.
    try {
        return run(argc, argv);
    } catch (const std::exception& e) {
        return failure(e.what());
    } catch (...) {
        return failure("unexpected failure");
    }
}
