// The log gets what the terminal wizard's user sees change: the status line and the other texts,
// the page shown, the wizard buttons; each once, when it changes.
#pragma once

#include "platform/posix/ui/UiModel.h"

#include <map>
#include <string>

namespace ui {

class WizardLog {
public:
    // `sheet`: the sheet's node, for the buttons; nullptr before the wizard runs.
    void Note(Node& node, Change what, const Node* sheet);

private:
    std::map<const Node*, std::wstring> m_texts;
    std::wstring m_buttons;
};

} // namespace ui
