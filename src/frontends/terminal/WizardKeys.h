// A key as the terminal wizard takes it: a character, or one of the few named keys it acts on.
// The curses screen turns what curses reads into these, so the wizard's rules can be exercised
// without a terminal.
#pragma once

namespace ui {

inline constexpr wchar_t kCtrlC = 3;
inline constexpr wchar_t kEscape = 27;
inline constexpr wchar_t kTab = 9;

// Other: a function key the wizard has no use for.
enum class KeyName { None, Up, Down, Left, Right, BackTab, Enter, Resize, Other };

struct Key {
    wchar_t ch = 0; // the character typed, when name is None
    KeyName name = KeyName::None;
    bool alt = false; // came right after an Escape: Alt was held

    bool Named() const { return name != KeyName::None; }
    bool Is(wchar_t c) const { return name == KeyName::None && ch == c; }
};

inline Key CharKey(wchar_t c, bool alt = false) {
    return {c, KeyName::None, alt};
}
inline Key NamedKey(KeyName name, bool alt = false) {
    return {0, name, alt};
}

} // namespace ui
