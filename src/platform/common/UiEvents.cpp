#include "platform/common/UiEvents.h"

namespace uievent {

void Report(const std::wstring& line) {
    if (CWinApp* app = AfxGetApp())
        if (IUiEventListener* listener = app->UiEventListener())
            listener->OnUiEvent(line);
}

std::wstring Text(int id, const std::wstring& text) {
    return L"text of item " + std::to_wstring(id) + L": " + text;
}

std::wstring Page(const std::wstring& caption) {
    return L"page \"" + caption + L"\"";
}

std::wstring MessageBoxShown(bool owned, const std::wstring& caption, const std::wstring& text) {
    return std::wstring(L"message box ") + (owned ? L"of the wizard" : L"without owner") + L" \"" + caption +
           L"\": " + text;
}

std::wstring MessageBoxClosed() {
    return L"user closes the message box";
}

std::wstring WizardButtons(DWORD flags) {
    std::wstring enabled;
    if (flags & PSWIZB_BACK)
        enabled += L" Back";
    if (flags & PSWIZB_NEXT)
        enabled += L" Next";
    if (flags & PSWIZB_FINISH)
        enabled += L" Finish";
    return L"wizard buttons enabled:" + (enabled.empty() ? std::wstring(L" none but Cancel") : enabled);
}

std::wstring CancelDisabled() {
    return L"wizard button Cancel disabled";
}

std::wstring Press(const wchar_t* button) {
    return std::wstring(L"user presses ") + button;
}

std::wstring CheckBoxClicked(bool nowChecked, const std::wstring& text) {
    return std::wstring(L"user ") + (nowChecked ? L"ticks" : L"unticks") + L" \"" + text + L"\"";
}

} // namespace uievent
