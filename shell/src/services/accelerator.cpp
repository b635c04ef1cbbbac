/*
 * Turns an accelerator text into modifier bits and one keysym name, and writes that pair back in
 * GTK's syntax. parse_accelerator() cuts the text at "+" signs, trims and lower-cases each part,
 * then tries it as a modifier and after that as a key. The two lookup helpers report an unknown
 * word with 0 or an empty string, which the parser turns into the next step or an error. No state
 * is kept between calls.
 */
#include "services/accelerator.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

#include <fmt/format.h>

namespace vessly::shell {
namespace {

std::string lower(std::string_view text) {
    std::string out(text);
    // The lambda takes unsigned char because std::tolower is undefined for negative values, which
    // a plain char can hold for non-ASCII bytes.
    std::ranges::transform(out, out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

std::string trim(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())) != 0) {
        text.remove_prefix(1);
    }
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())) != 0) {
        text.remove_suffix(1);
    }
    return std::string(text);
}

// Expects a trimmed, lower-case word. 0 means "not a modifier", which works because each modifier
// has a bit of its own.
std::uint8_t modifier_of(std::string_view word) {
    static constexpr std::array<std::pair<std::string_view, std::uint8_t>, 11> kWords{{
        {"cmdorctrl", kModControl},
        {"commandorcontrol", kModControl},
        {"ctrl", kModControl},
        {"control", kModControl},
        {"cmd", kModSuper},
        {"command", kModSuper},
        {"meta", kModSuper},
        {"super", kModSuper},
        {"alt", kModAlt},
        {"option", kModAlt},
        {"shift", kModShift},
    }};
    for (const auto& [name, mod] : kWords) {
        if (word == name) {
            return mod;
        }
    }
    return 0;
}

// Lower-case key words and single characters to X keysym names.
std::string keysym_of(std::string_view word) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 52> kNames{{
        {"space", "space"},       {"enter", "Return"},         {"return", "Return"},
        {"tab", "Tab"},           {"escape", "Escape"},        {"esc", "Escape"},
        {"backspace", "BackSpace"}, {"delete", "Delete"},      {"del", "Delete"},
        {"insert", "Insert"},     {"home", "Home"},            {"end", "End"},
        {"pageup", "Page_Up"},    {"pagedown", "Page_Down"},   {"arrowup", "Up"},
        {"arrowdown", "Down"},    {"arrowleft", "Left"},       {"arrowright", "Right"},
        {"up", "Up"},             {"down", "Down"},            {"left", "Left"},
        {"right", "Right"},       {"plus", "plus"},            {"minus", "minus"},
        {"equal", "equal"},       {"comma", "comma"},          {"period", "period"},
        {"slash", "slash"},       {"backslash", "backslash"},  {"semicolon", "semicolon"},
        {"quote", "apostrophe"},  {"backquote", "grave"},      {"bracketleft", "bracketleft"},
        {"bracketright", "bracketright"}, {"printscreen", "Print"}, {"pause", "Pause"},
        {"capslock", "Caps_Lock"}, {"numlock", "Num_Lock"},    {"scrolllock", "Scroll_Lock"},
        {"+", "plus"},            {"-", "minus"},              {"=", "equal"},
        {",", "comma"},           {".", "period"},             {"/", "slash"},
        {"\\", "backslash"},      {";", "semicolon"},          {"'", "apostrophe"},
        {"`", "grave"},           {"[", "bracketleft"},        {"]", "bracketright"},
        {"space", "space"},
    }};
    for (const auto& [name, sym] : kNames) {
        if (word == name) {
            return std::string(sym);
        }
    }
    // Letters and digits are their own keysym names. The word is already lower-case, so "C" and
    // "c" both give "c".
    if (word.size() == 1 && std::isalnum(static_cast<unsigned char>(word.front())) != 0) {
        return std::string(word);
    }
    // A lone "f" was returned above as a letter, so at least one digit position follows here.
    if (word.size() >= 2 && word.size() <= 3 && word.front() == 'f') {
        const std::string_view digits = word.substr(1);
        // Refusing a leading zero keeps one spelling per key: "f5" passes, "f05" and "f0" do not.
        if (std::ranges::all_of(digits, [](char c) { return c >= '0' && c <= '9'; }) && digits.front() != '0') {
            int n = 0;
            for (char c : digits) {
                n = n * 10 + (c - '0');
            }
            // For "f12" the loop gives 1, then 1 * 10 + 2 = 12, hence "F12"; "f25" gives 25 and
            // falls through to the empty result.
            if (n >= 1 && n <= 24) {
                return fmt::format("F{}", n);
            }
        }
    }
    return {};
}

}  // namespace

// The modifiers come out in a fixed order whatever order the text had: "Shift+Ctrl+C" and
// "Ctrl+Shift+C" both give "<Control><Shift>c". HotkeyService relies on this to use the result as
// a map key.
std::string Accelerator::to_gtk() const {
    std::string out;
    if ((modifiers & kModControl) != 0) {
        out += "<Control>";
    }
    if ((modifiers & kModShift) != 0) {
        out += "<Shift>";
    }
    if ((modifiers & kModAlt) != 0) {
        out += "<Alt>";
    }
    if ((modifiers & kModSuper) != 0) {
        out += "<Super>";
    }
    return out + key;
}

std::expected<Accelerator, std::string> parse_accelerator(std::string_view text) {
    const auto fail = [&](std::string_view why) {
        return std::unexpected(fmt::format("Invalid accelerator \"{}\": {}", text, why));
    };
    if (trim(text).empty()) {
        return fail("it is empty");
    }
    Accelerator acc;
    std::string_view rest = text;
    bool done = false;
    // For "Ctrl++" the first round takes "Ctrl" and its separator, leaving "+"; the second takes
    // that as the plus key and ends.
    while (!done) {
        std::string_view token;
        if (rest.starts_with('+')) {
            // A "+" right after a separator is the plus key itself ("Ctrl++").
            token = rest.substr(0, 1);
            rest.remove_prefix(1);
            // This second "+" is the separator after the plus key, so it is dropped and not read
            // as another key.
            if (rest.starts_with('+')) {
                rest.remove_prefix(1);
            }
            done = rest.empty();
        } else {
            // Without a further "+", find() gives npos and substr() takes the whole rest as the
            // last token.
            const std::size_t plus = rest.find('+');
            token = rest.substr(0, plus);
            if (plus == std::string_view::npos) {
                done = true;
            } else {
                rest.remove_prefix(plus + 1);
            }
        }
        const std::string word = lower(trim(token));
        // Catches a trailing separator: "Ctrl+" leaves an empty rest, which the next round reads
        // as an empty token.
        if (word.empty()) {
            return fail("a part between \"+\" signs is empty");
        }
        if (const std::uint8_t mod = modifier_of(word); mod != 0) {
            if (!acc.key.empty()) {
                return fail("a modifier follows the key");
            }
            // Bits are combined with OR, so a repeated modifier such as "Ctrl+Control+C" changes
            // nothing.
            acc.modifiers |= mod;
            continue;
        }
        if (!acc.key.empty()) {
            return fail("it names more than one key");
        }
        // An empty name is the failure sign, so a filled acc.key always means that a key was
        // found; the checks above and below depend on it.
        acc.key = keysym_of(word);
        if (acc.key.empty()) {
            return fail(fmt::format("unknown key \"{}\"", trim(token)));
        }
    }
    // Reached with modifiers alone, such as "Ctrl+Shift".
    if (acc.key.empty()) {
        return fail("it names no key");
    }
    return acc;
}

}  // namespace vessly::shell
