#pragma once

// Parsing of accelerator texts such as "CmdOrCtrl+Shift+C" into a modifier set and one key.
// Pure functions; thread-safe.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace vessly::shell {

enum Modifier : std::uint8_t {
    kModControl = 1U << 0U,
    kModShift = 1U << 1U,
    kModAlt = 1U << 2U,
    kModSuper = 1U << 3U,
};

struct Accelerator {
    std::uint8_t modifiers = 0;
    // The X keysym name of the key, as GTK's accelerator syntax spells it ("c", "F12", "space", "Up").
    std::string key;

    // The accelerator in GTK's syntax, for example "<Control><Shift>c".
    [[nodiscard]] std::string to_gtk() const;
    friend bool operator==(const Accelerator&, const Accelerator&) = default;
};

// Reads modifier words and exactly one key joined by "+". Modifier words and keys are
// case-insensitive: "CmdOrCtrl", "CommandOrControl", "Ctrl", "Control" mean Control; "Cmd", "Command",
// "Meta", "Super" mean Super; "Alt", "Option" mean Alt; "Shift". Keys: letters, digits, F1 to F24,
// named keys ("Space", "Enter", "ArrowUp", ...) and punctuation characters.
// Errors: a text naming the accelerator and what is wrong with it.
[[nodiscard]] std::expected<Accelerator, std::string> parse_accelerator(std::string_view text);

}  // namespace vessly::shell
