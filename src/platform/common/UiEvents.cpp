#include "platform/common/UiEvents.h"

#include <atomic>
#include <map>

namespace {

// The names are looked up for every text a control is given. The C++ library's mutex would pull
// in a threading runtime that needs a newer Windows than the program supports; a lookup is short
// enough for a flag to guard it.
struct ControlNames {
    std::atomic_flag busy;
    std::map<int, std::wstring> names;
};

ControlNames& Names() {
    static ControlNames names;
    return names;
}

class NamesLock {
public:
    explicit NamesLock(ControlNames& names) : m_names(names) {
        while (m_names.busy.test_and_set(std::memory_order_acquire))
            Sleep(0);
    }
    ~NamesLock() { m_names.busy.clear(std::memory_order_release); }
    NamesLock(const NamesLock&) = delete;
    NamesLock& operator=(const NamesLock&) = delete;

private:
    ControlNames& m_names;
};

} // namespace

void NameControlForEvents(int id, const std::wstring& name) {
    ControlNames& all = Names();
    const NamesLock lock(all);
    if (name.empty())
        all.names.erase(id);
    else
        all.names[id] = name;
}

namespace uievent {

void Report(const std::wstring& line) {
    if (CWinApp* app = AfxGetApp())
        if (IUiEventListener* listener = app->UiEventListener())
            listener->OnUiEvent(line);
}

std::wstring Text(int id, const std::wstring& text) {
    std::wstring name;
    {
        ControlNames& all = Names();
        const NamesLock lock(all);
        if (const auto found = all.names.find(id); found != all.names.end())
            name = found->second;
    }
    if (name.empty())
        return L"text of item " + std::to_wstring(id) + L": " + text;
    // "status: " with nothing after it reads like a line cut short.
    return text.empty() ? name + L" cleared" : name + L": " + text;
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
