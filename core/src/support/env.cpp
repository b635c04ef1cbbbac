/*
 * Reads a .env file and copies its settings into the process environment. The loaders find the
 * file and read it whole; apply then walks the text by offset and hands each value to parse_value,
 * which may move the offset over several lines. A pair is set only if it parses, its key is
 * accepted and the variable does not exist yet, so the real environment wins over the file and the
 * first of two equal keys wins over the second. Since setenv must not run while other threads read
 * the environment, loading belongs early in the program.
 */
#include "vessly/core/env.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>

namespace vessly::core {
namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// Carriage returns go too, so files with CRLF line ends give the same keys and values.
std::string_view trim(std::string_view s) {
    while (!s.empty() && (is_blank(s.front()) || s.front() == '\r')) s.remove_prefix(1);
    while (!s.empty() && (is_blank(s.back()) || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

// Only the program's own settings: a file must never reach the loader's, the toolkit's or the
// data directory's variables (LD_PRELOAD, GTK_MODULES, XDG_CONFIG_HOME...).
constexpr std::string_view kKeyPrefix = "VESSLY_";

bool valid_key(std::string_view key) {
    // The size test refuses the bare prefix, so at least one character has to follow it.
    if (key.size() <= kKeyPrefix.size() || !key.starts_with(kKeyPrefix)) return false;
    for (char c : key) {
        bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.';
        if (!ok) return false;
    }
    return !(key.front() >= '0' && key.front() <= '9');
}

// Reads the value after "=": quoted (which may span lines) or bare up to a " #" comment.
// pos points into text just after "="; on return it points past the consumed value.
bool parse_value(std::string_view text, std::size_t& pos, std::string& value) {
    while (pos < text.size() && is_blank(text[pos])) ++pos;
    if (pos < text.size() && (text[pos] == '"' || text[pos] == '\'')) {
        char quote = text[pos++];
        while (pos < text.size() && text[pos] != quote) {
            char c = text[pos++];
            // Escapes work only in double quotes; in single quotes a backslash is an ordinary
            // character. An unknown escape gives the character itself, so \" yields a quote.
            if (quote == '"' && c == '\\' && pos < text.size()) {
                char e = text[pos++];
                switch (e) {
                    case 'n': value += '\n'; break;
                    case 'r': value += '\r'; break;
                    case 't': value += '\t'; break;
                    default: value += e;
                }
            } else {
                value += c;
            }
        }
        if (pos >= text.size()) return false;  // no closing quote
        ++pos;
        // The rest of the line may hold only blanks and a comment.
        while (pos < text.size() && text[pos] != '\n') {
            if (text[pos] == '#') {
                while (pos < text.size() && text[pos] != '\n') ++pos;
                break;
            }
            if (!is_blank(text[pos]) && text[pos] != '\r') return false;
            ++pos;
        }
        return true;
    }
    std::size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view raw = text.substr(pos, end - pos);
    for (std::size_t i = 0; i < raw.size(); ++i) {
        // A hash starts a comment only at the start of the value or after a blank: a#b stays
        // whole, while "a #b" gives a.
        if (raw[i] == '#' && (i == 0 || is_blank(raw[i - 1]))) {
            raw = raw.substr(0, i);
            break;
        }
    }
    value = std::string(trim(raw));
    // Stops on the line end, not past it; apply looks for that line end to find the next line.
    pos = end;
    return true;
}

void apply(std::string_view text) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t line_end = text.find('\n', pos);
        if (line_end == std::string_view::npos) line_end = text.size();
        // The line has to remain a view into text, because its address is later subtracted from
        // the start of text to get the value's offset. A copy would break that.
        std::string_view line = trim(text.substr(pos, line_end - pos));
        if (line.empty() || line.front() == '#') {
            pos = line_end + 1;
            continue;
        }
        // The blank after the word is required, so a key such as exported=1 is not cut.
        if (line.starts_with("export") && line.size() > 6 && is_blank(line[6])) {
            line = trim(line.substr(7));
        }
        std::size_t eq = line.find('=');
        if (eq == std::string_view::npos) {
            pos = line_end + 1;
            continue;
        }
        std::string key(trim(line.substr(0, eq)));
        // Continue parsing in the original text so quoted values may span lines.
        std::size_t value_pos = static_cast<std::size_t>(line.data() - text.data()) + eq + 1;
        std::string value;
        bool ok = parse_value(text, value_pos, value);
        if (ok && valid_key(key) && std::getenv(key.c_str()) == nullptr) {
            ::setenv(key.c_str(), value.c_str(), 0);
        }
        if (!ok) {
            // Resuming from this line's end means an unclosed quote costs one line, not the rest
            // of the file.
            value_pos = line_end;  // skip a malformed line
        }
        std::size_t next = text.find('\n', value_pos);
        pos = next == std::string_view::npos ? text.size() : next + 1;
    }
}

}  // namespace

std::optional<std::filesystem::path> load_dotenv_from(const std::filesystem::path& dir) noexcept {
    try {
        std::error_code ec;
        // Made absolute so that the returned path still names the same file if the working
        // directory changes later.
        std::filesystem::path candidate = std::filesystem::absolute(dir, ec) / ".env";
        if (ec || !std::filesystem::is_regular_file(candidate, ec)) return std::nullopt;
        std::ifstream in(candidate, std::ios::binary);
        if (!in) return std::nullopt;
        std::stringstream buffer;
        buffer << in.rdbuf();
        // Only a read error counts. An empty file is accepted, sets nothing and still has its path
        // returned.
        if (in.bad()) return std::nullopt;
        apply(buffer.str());
        return candidate;
    } catch (...) {
        return std::nullopt;
    }
}

std::optional<std::filesystem::path> load_dotenv() noexcept {
    std::error_code ec;
    auto cwd = std::filesystem::current_path(ec);
    if (ec) return std::nullopt;
    return load_dotenv_from(cwd);
}

}  // namespace vessly::core
