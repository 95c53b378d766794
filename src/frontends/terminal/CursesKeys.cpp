/*
 * Reads one key at a time from curses without waiting and turns it into the wizard's Key: curses'
 * function-key codes become named keys, and anything else becomes a character.
 */
#include "frontends/terminal/CursesKeys.h"
#include "frontends/terminal/CursesCanvas.h"

namespace ui {
namespace {

KeyName NameOf(wint_t code) {
    switch (code) {
    case KEY_UP:
        return KeyName::Up;
    case KEY_DOWN:
        return KeyName::Down;
    case KEY_LEFT:
        return KeyName::Left;
    case KEY_RIGHT:
        return KeyName::Right;
    case KEY_BTAB:
        return KeyName::BackTab;
    case KEY_ENTER:
        return KeyName::Enter;
    case KEY_RESIZE:
        return KeyName::Resize;
    // Function keys with no name here, such as F1 or Home, all come back as Other.
    default:
        return KeyName::Other;
    }
}

Key Translate(int kind, wint_t code, bool alt) {
    if (kind == KEY_CODE_YES)
        return NamedKey(NameOf(code), alt);
    return CharKey(static_cast<wchar_t>(code), alt);
}

} // namespace

bool ReadKey(Key& key) {
    wint_t code = 0;
    const int kind = get_wch(&code);
    if (kind == ERR)
        return false;
    // An Escape is read as Alt on the key right behind it; a lone Escape, or one whose next key
    // has not arrived yet, falls through as Escape itself.
    if (kind != KEY_CODE_YES && code == static_cast<wint_t>(kEscape)) {
        wint_t next = 0;
        const int nextKind = get_wch(&next);
        if (nextKind != ERR) {
            key = Translate(nextKind, next, true);
            return true;
        }
    }
    key = Translate(kind, code, false);
    return true;
}

} // namespace ui
