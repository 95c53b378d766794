/*
 * Turns keys into answers for the stop, silence and flash-image-only questions. OnKey either flips
 * the focus, ignores the key, or calls Answer, which closes the question and reports Stop or
 * Continue.
 */
#include "frontends/terminal/StopQuestion.h"

#include <cwctype>

namespace ui {

StopQuestion::Outcome StopQuestion::Answer(bool stop) {
    m_open = false;
    return stop ? Outcome::Stop : Outcome::Continue;
}

StopQuestion::Outcome StopQuestion::OnKey(const Key& key) {
    switch (key.name) {
    case KeyName::Left:
    case KeyName::Right:
    case KeyName::Up:
    case KeyName::Down:
    case KeyName::BackTab:
        // There are only two buttons, so every move key just flips the focus.
        m_stopFocused = !m_stopFocused;
        return Outcome::Moved;
    case KeyName::Enter:
        return Answer(m_stopFocused);
    case KeyName::None:
        break;
    default:
        return Outcome::Ignored;
    }
    // Lowercasing makes the letter shortcuts work in either case: 'S' stops like 's'.
    const wint_t lower = std::towlower(static_cast<wint_t>(key.ch));
    if (key.ch == kTab) {
        m_stopFocused = !m_stopFocused;
        return Outcome::Moved;
    }
    if (key.ch == L'\r' || key.ch == L'\n' || key.ch == L' ')
        return Answer(m_stopFocused);
    if (m_kind == Kind::FlashImageOnly) {
        if (lower == L'y')
            return Answer(true);
        if (key.ch == kEscape || lower == L'n')
            return Answer(false);
        return Outcome::Ignored;
    }
    // A Stop question takes s and a Silence question takes g.
    if (lower == (m_kind == Kind::Stop ? L's' : L'g'))
        return Answer(true);
    if (key.ch == kEscape || lower == L'c' || (m_kind == Kind::Silence && lower == L'w'))
        return Answer(false);
    return Outcome::Ignored;
}

} // namespace ui
