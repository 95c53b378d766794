// What the unattended run prints of the wizard: every page, text, bar, check box and button
// change as a time-stamped line (or one JSON object per event), thinned where a long transfer
// would otherwise flood the reader.
#pragma once

#include "platform/posix/ui/UiModel.h"

#include <chrono>
#include <cstdio>
#include <map>
#include <nlohmann/json.hpp>
#include <string>

namespace ui {

class PagePrinter {
public:
    using Clock = std::chrono::steady_clock;

    // `out`: where the human lines of the run's progress go; `errors`: where those that report a
    // failure go, so a script that keeps the progress apart still sees what went wrong. With
    // `json`, the events go to stdout as well.
    PagePrinter(std::FILE* out, std::FILE* errors, bool json)
        : m_out(out), m_errors(errors), m_json(json), m_start(Clock::now()) {}

    // One line: "[   1.2s] label: text", continuation lines aligned under the text. The JSON
    // event is named by the label's first word ("page", "user", "message"...).
    void Line(const std::string& label, const std::wstring& text);
    // The same, for a failure: on the error stream.
    void ErrorLine(const std::string& label, const std::wstring& text);
    void Say(const std::string& text) { Line(text, L""); }
    // An event of its own (progress figures, a wait) with the run's time put first; nothing
    // without `json`.
    void Event(const nlohmann::ordered_json& event);

    // The whole page just shown, item by item; returns the wizard's title.
    std::wstring DumpPage(CPropertySheet& sheet);
    // The wizard buttons, when they differ from the last line about them.
    void ReportButtons(CPropertySheet& sheet);
    // One change of an item on the page shown.
    void Report(Node& node, Change what, CPropertySheet& sheet);

private:
    void Print(std::FILE* to, const std::string& label, const std::wstring& text);
    // A bar or the percent label: "label: 40%", and in JSON the figure as a number.
    void Percent(const std::string& label, int percent);
    void Json(const std::string& label, const std::wstring& text, int percent = -1);

    std::FILE* m_out;
    std::FILE* m_errors;
    bool m_json;
    Clock::time_point m_start;
    std::string m_buttons;
    std::map<const Node*, std::wstring> m_texts;
    std::map<const Node*, int> m_bars;
};

} // namespace ui
