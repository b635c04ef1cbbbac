/*
 * Checks how accelerator texts are parsed and written in GTK form, and which reason is given for a
 * refused text. Tables of inputs run through parse_accelerator, whose result holds either an
 * accelerator or an error text. Accepted ones are compared through to_gtk or with each other.
 */
#include <gtest/gtest.h>

#include "services/accelerator.hpp"

namespace vessly::shell {
namespace {

struct Parsed {
    const char* text;
    const char* gtk;  // expected GTK form
};

TEST(Accelerator, ParsesModifierWordsAndKeys) {
    // Modifiers come out as Control, Shift, Alt, Super whatever their order in the text. CmdOrCtrl
    // means Control, while Cmd alone means Super.
    const Parsed cases[] = {
        {"CmdOrCtrl+Shift+C", "<Control><Shift>c"},
        {"CommandOrControl+Shift+V", "<Control><Shift>v"},
        {"ctrl+alt+delete", "<Control><Alt>Delete"},
        {"Control+Space", "<Control>space"},
        {"Cmd+Arrowup", "<Super>Up"},
        {"Super+ArrowDown", "<Super>Down"},
        {"Meta+F12", "<Super>F12"},
        {"Option+F1", "<Alt>F1"},
        {"Alt+Shift+1", "<Shift><Alt>1"},
        {"Shift+Alt+Ctrl+Super+K", "<Control><Shift><Alt><Super>k"},
        {"F24", "F24"},
        {"Ctrl+Enter", "<Control>Return"},
        {"Ctrl+Escape", "<Control>Escape"},
        {"Ctrl+PageDown", "<Control>Page_Down"},
        {"Ctrl++", "<Control>plus"},
        {"Ctrl+Plus", "<Control>plus"},
        {"Ctrl+,", "<Control>comma"},
        {"Ctrl+/", "<Control>slash"},
        {" Ctrl + Shift + C ", "<Control><Shift>c"},
    };
    for (const auto& [text, gtk] : cases) {
        SCOPED_TRACE(text);
        const auto parsed = parse_accelerator(text);
        // Asserted because the next line dereferences the result.
        ASSERT_TRUE(parsed.has_value()) << parsed.error();
        EXPECT_EQ(parsed->to_gtk(), gtk);
    }
}

TEST(Accelerator, CmdOrCtrlAndCtrlAreTheSameAccelerator) {
    EXPECT_EQ(parse_accelerator("CmdOrCtrl+Shift+C"), parse_accelerator("ctrl+SHIFT+c"));
}

TEST(Accelerator, RefusesMalformedTextsWithAReason) {
    // A plus sign can be a separator or the key. "Ctrl+" ends in an empty part, "Ctrl++" names the
    // plus key, and "Ctrl++A" therefore names two keys. Function keys run from F1 to F24.
    const std::pair<const char*, const char*> cases[] = {
        {"", "it is empty"},
        {"   ", "it is empty"},
        {"Ctrl+Shift", "it names no key"},
        {"Ctrl+A+B", "it names more than one key"},
        {"Ctrl+Hyper+A", "unknown key \"Hyper\""},
        {"Ctrl+F25", "unknown key \"F25\""},
        {"Ctrl+F0", "unknown key \"F0\""},
        {"A+Ctrl", "a modifier follows the key"},
        {"Ctrl++A", "it names more than one key"},
        {"Ctrl+", "a part between \"+\" signs is empty"},
        {"Ctrl+é", "unknown key \"é\""},
    };
    for (const auto& [text, why] : cases) {
        SCOPED_TRACE(text);
        const auto parsed = parse_accelerator(text);
        ASSERT_FALSE(parsed.has_value());
        // The message repeats the input unchanged, blanks included.
        EXPECT_EQ(parsed.error(), std::string("Invalid accelerator \"") + text + "\": " + why);
    }
}

}  // namespace
}  // namespace vessly::shell
