// The question before a run is stopped: "Stop the upgrade?" with Continue and Stop. Continue has
// the focus when it opens, so a reflex Enter keeps flashing.
#pragma once

#include "frontends/terminal/WizardKeys.h"

namespace ui {

class StopQuestion {
public:
    // Moved: the focus went to the other button; Ignored: the key means nothing here.
    enum class Outcome { Ignored, Moved, Continue, Stop };

    void Open() {
        m_open = true;
        m_stopFocused = false;
    }
    void Close() { m_open = false; }
    bool IsOpen() const { return m_open; }
    bool StopFocused() const { return m_stopFocused; }

    // Tab and the arrows move between the buttons; Enter and Space press the focused one; s is
    // Stop, c and Esc are Continue. An answer closes the question.
    Outcome OnKey(const Key& key);

private:
    Outcome Answer(bool stop);

    bool m_open = false;
    bool m_stopFocused = false;
};

} // namespace ui
