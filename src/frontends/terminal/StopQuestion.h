// The questions before a run is stopped: "Stop the upgrade?" with Continue and Stop, asked when
// the user cancels; and whether to give up on a handset that has not answered for the silence
// limit, with Keep waiting and Give up. The button that keeps the run going has the focus when a
// question opens, so a reflex Enter keeps flashing.
#pragma once

#include "frontends/terminal/WizardKeys.h"

namespace ui {

class StopQuestion {
public:
    // FlashImageOnly: "Send FLASH.bin only now?" to a handset found waiting for its flash image,
    // with No (kept as the default, Continue) and Yes (Stop's place: the other way on).
    enum class Kind { Stop, Silence, FlashImageOnly };
    // Moved: the focus went to the other button; Ignored: the key means nothing here.
    enum class Outcome { Ignored, Moved, Continue, Stop };

    void Open(Kind kind = Kind::Stop) {
        m_open = true;
        m_kind = kind;
        m_stopFocused = false;
    }
    void Close() { m_open = false; }
    bool IsOpen() const { return m_open; }
    Kind Which() const { return m_kind; }
    bool StopFocused() const { return m_stopFocused; }

    // Tab and the arrows move between the buttons; Enter and Space press the focused one; s
    // (Stop) or g (Give up) stops, c, w and Esc keep the run going; y and n answer the offer to
    // send FLASH.bin alone. An answer closes the question.
    Outcome OnKey(const Key& key);

private:
    Outcome Answer(bool stop);

    bool m_open = false;
    Kind m_kind = Kind::Stop;
    bool m_stopFocused = false;
};

} // namespace ui
