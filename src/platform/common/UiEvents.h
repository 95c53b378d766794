// The words of the user-interface events both window models report, in one place so that the
// Windows and the Linux logs of the same run read alike.
#pragma once

#include "platform/Afx.h"

#include <string>

namespace uievent {

// Hands the line to the application's listener, if there is one.
void Report(const std::wstring& line);

// "status: Rebooting...", "status cleared"; "text of item 1040: ..." for a control never named
// (NameControlForEvents).
std::wstring Text(int id, const std::wstring& text);
std::wstring Page(const std::wstring& caption);
// `owned`: the box belongs to the wizard; otherwise it has no owner.
std::wstring MessageBoxShown(bool owned, const std::wstring& caption, const std::wstring& text);
std::wstring MessageBoxClosed();
// PSWIZB_ flags as the sheet was asked for them.
std::wstring WizardButtons(DWORD flags);
std::wstring CancelDisabled();
// "Next", "Back", "Finish", "Cancel".
std::wstring Press(const wchar_t* button);
std::wstring CheckBoxClicked(bool nowChecked, const std::wstring& text);

} // namespace uievent
