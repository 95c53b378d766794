/*
 * Renders wizard state as time-stamped human lines and, when JSON is on, as one compact object per
 * event on stdout. DumpPage prints the whole active page and records each static text and bar it
 * showed. Report then prints single changes against those records, thinning percentages to steps
 * of ten. ReportButtons prints the button row only when its text differs from the last. Every line
 * passes through WriteOutputLine, so a stream that cannot take a line drops it.
 */
#include "frontends/unattended/PagePrinter.h"
#include "frontends/unattended/OutputLines.h"
#include "frontends/unattended/Unattended.h"

#include <cmath>
#include <cwchar>
#include <nlohmann/json.hpp>

namespace ui {
namespace {

// How long a line about a failure may wait for the error stream before it is dropped.
constexpr int kErrorLineWaitMs = 500;

// Only digits followed by one percent sign count: "40%" does, "%" and "4.5%" do not.
bool IsPercentage(const std::wstring& text) {
    return text.size() >= 2 && text.back() == L'%' &&
           text.find_first_not_of(L"0123456789") == text.size() - 1;
}

std::string Label(const Node& node) {
    if (node.role != nullptr && *node.role != '\0')
        return node.role;
    return "item " + std::to_string(node.id);
}

std::wstring CheckText(const Node& node) {
    return std::wstring(node.check == BST_CHECKED ? L"[x] " : L"[ ] ") + node.text;
}

// One event a line, flushed at once so that a reader sees it as it happens. Texts that are not
// valid UTF-8 are mended rather than ending the run.
void PrintJsonLine(const nlohmann::ordered_json& line) {
    const std::string text = line.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    // No wait is given, so when stdout cannot take the line at once, the JSON event is dropped and
    // counted.
    WriteOutputLine(stdout, text);
}

} // namespace

void PagePrinter::Json(const std::string& label, const std::wstring& text, int percent) {
    // The kind of event is the label's first word: page, buttons, message, user, note...
    std::string kind = label.substr(0, label.find(' '));
    if (!kind.empty() && kind.back() == ':')
        kind.pop_back();
    const double seconds = std::chrono::duration<double>(Clock::now() - m_start).count();
    // Time is in seconds since construction, rounded to milliseconds: 1.23456 becomes 1.235. A
    // percentage goes out as a number in place of the text.
    nlohmann::ordered_json line{
        {"time", std::round(seconds * 1000) / 1000}, {"event", kind}, {"what", label}};
    if (percent >= 0)
        line["percent"] = percent;
    else if (!text.empty())
        line["text"] = ToUtf8(text);
    PrintJsonLine(line);
}

void PagePrinter::Event(const nlohmann::ordered_json& event) {
    if (!m_json)
        return;
    const double seconds = std::chrono::duration<double>(Clock::now() - m_start).count();
    // The time key is added first so that it leads the object; update then appends the event's own
    // keys after it.
    nlohmann::ordered_json line{{"time", std::round(seconds * 1000) / 1000}};
    line.update(event);
    PrintJsonLine(line);
}

void PagePrinter::Line(const std::string& label, const std::wstring& text) {
    if (m_json)
        Json(label, text);
    Print(m_out, label, text);
}

void PagePrinter::ErrorLine(const std::string& label, const std::wstring& text) {
    if (m_json)
        Json(label, text);
    Print(m_errors, label, text);
}

void PagePrinter::Percent(const std::string& label, int percent) {
    const std::wstring text = std::to_wstring(percent) + L"%";
    if (m_json)
        Json(label, text, percent);
    Print(m_out, label, text);
}

void PagePrinter::Print(std::FILE* to, const std::string& label, const std::wstring& text) {
    const double seconds = std::chrono::duration<double>(Clock::now() - m_start).count();
    char stamp[32];
    // The field is seven wide with one decimal, so 1.23 s prints as "[    1.2s] " and stays
    // aligned up to 99999.9 s.
    std::snprintf(stamp, sizeof stamp, "[%7.1fs] ", seconds);
    std::string line = stamp + label;
    if (!text.empty()) {
        line += ": ";
        // Continuation lines line up under the first line's text.
        const std::string indent(line.size(), ' ');
        std::string body = ToUtf8(text);
        for (char c : body) {
            line += c;
            if (c == '\n')
                line += indent;
        }
    }
    // What goes to the error stream (failures) may wait a moment; progress never does.
    WriteOutputLine(to, line, to == stderr ? kErrorLineWaitMs : 0);
}

std::wstring PagePrinter::DumpPage(CPropertySheet& sheet) {
    Node* sn = SheetNode(sheet);
    CPropertyPage* page = ActivePage(sheet);
    if (sn == nullptr || page == nullptr)
        return {};
    std::wstring title = sn->text;
    Say("page \"" + ToUtf8(title) + "\"");
    for (auto& child : AsNode(page->m_hWnd)->children) {
        Node& c = *child;
        switch (c.kind) {
        case NodeKind::Static: {
            const TextColours colours = ColoursOf(c);
            std::string label = Label(c);
            // Only a custom colour of exactly pure red is flagged; other colours print unmarked.
            if (colours.custom && colours.text == RGB(255, 0, 0))
                label += " (red)";
            if (IsPercentage(c.text))
                Percent(label, static_cast<int>(std::wcstol(c.text.c_str(), nullptr, 10)));
            else
                Line(label, c.text.empty() ? L"(empty)" : c.text);
            // Recording what was printed lets Report skip a later notice that repeats it; bars are
            // recorded the same way, check boxes are not.
            m_texts[&c] = c.text;
            break;
        }
        case NodeKind::CheckBox:
            Line(Label(c), CheckText(c));
            break;
        case NodeKind::ProgressBar:
            Percent(Label(c), c.pos);
            m_bars[&c] = c.pos;
            break;
        case NodeKind::Picture:
            Line(Label(c), c.bitmapFile.empty() ? std::wstring(L"(built-in picture)") : c.bitmapFile);
            break;
        default:
            break;
        }
    }
    // Forgetting the last button line makes each page dump end with the button row, even when it
    // matches the previous page's.
    m_buttons.clear();
    ReportButtons(sheet);
    return title;
}

void PagePrinter::ReportButtons(CPropertySheet& sheet) {
    const Node* sn = SheetNode(sheet);
    if (sn == nullptr)
        return;
    const WizardButtons b = ButtonsOf(*sn);
    std::string text;
    auto show = [&text](const char* name, bool enabled) {
        if (!text.empty())
            text.append(" ");
        text.append(enabled ? "[" : "(");
        text.append(name);
        // An enabled button prints as "[Finish]" and a disabled one as "(Finish disabled)", so a
        // row reads, for example, "[< Back] [Next >] (Cancel disabled)".
        text.append(enabled ? "]" : " disabled)");
    };
    show("< Back", b.backEnabled);
    if (b.finishShown)
        show("Finish", b.finishEnabled);
    else
        show("Next >", b.nextEnabled);
    show("Cancel", b.cancelEnabled);
    if (text != m_buttons) {
        m_buttons = text;
        Say("buttons " + text);
    }
}

void PagePrinter::Report(Node& node, Change what, CPropertySheet& sheet) {
    switch (what) {
    case Change::Text:
        if (node.kind == NodeKind::Static && node.visible) {
            auto& last = m_texts[&node];
            // A percentage (the percent label) is shown in steps of ten, like the bars.
            if (IsPercentage(node.text) && IsPercentage(last) && node.text != L"100%" &&
                std::wcstol(node.text.c_str(), nullptr, 10) / 10 ==
                    std::wcstol(last.c_str(), nullptr, 10) / 10 &&
                node.text != L"0%")
                break;
            if (last != node.text) {
                last = node.text;
                if (IsPercentage(node.text))
                    Percent(Label(node), static_cast<int>(std::wcstol(node.text.c_str(), nullptr, 10)));
                else
                    Line(Label(node), node.text.empty() ? L"(empty)" : node.text);
            }
        }
        break;
    case Change::Position: {
        // Bars in steps of ten, and their ends, so a long transfer stays readable.
        auto [it, fresh] = m_bars.try_emplace(&node, -1);
        const int last = it->second;
        // From 30, a move to 35 prints nothing, 40 prints, and 0 or 100 print whenever they differ
        // from the last value printed.
        if (fresh || last / 10 != node.pos / 10 || node.pos == 0 || node.pos == 100) {
            if (last != node.pos) {
                it->second = node.pos;
                Percent(Label(node), node.pos);
            }
        }
        break;
    }
    case Change::Check:
        Line(Label(node), CheckText(node));
        break;
    case Change::Buttons:
        ReportButtons(sheet);
        break;
    case Change::Bitmap:
        Line(Label(node), node.bitmapFile);
        break;
    default:
        break;
    }
}

// Like PrintJsonOutcome, this writes to stdout with no time key and checks no JSON setting; the
// caller decides whether JSON is on.
void PrintJsonStreamAnswers(const StreamAnswerCounts& counts) {
    PrintJsonLine(nlohmann::ordered_json{{"event", "stream-answers"},
                                         {"packets", counts.packets},
                                         {"answered", counts.Answered()},
                                         {"in_order", counts.inOrder},
                                         {"late", counts.late},
                                         {"unanswered", counts.unanswered},
                                         {"duplicates", counts.duplicates},
                                         {"unknown_offset", counts.unknownOffset}});
}

void PrintJsonOutcome(const char* outcome, int exitStatus, const JsonOutcomeFacts& facts) {
    nlohmann::ordered_json event{{"event", "outcome"}, {"outcome", outcome}, {"exit_status", exitStatus}};
    // A script reads the step the run got to and its time after a success as after a failure.
    // The bytes only say how far a failed run got: a flashed handset took every one.
    if (!facts.phase.empty())
        event["phase"] = facts.phase;
    if (!facts.message.empty())
        event["message"] = facts.message;
    // Byte counts appear only for a failed run whose total is known; a total of 0 leaves both out.
    if (facts.failed && facts.total != 0) {
        event["acknowledged_bytes"] = facts.acked;
        event["total_bytes"] = facts.total;
    }
    event["elapsed_seconds"] = facts.elapsedSeconds;
    // After a failure next_step is always present, as an empty string if none was given; after a
    // success it appears only when non-empty.
    if (facts.failed || !facts.nextStep.empty())
        event["next_step"] = facts.nextStep;
    if (!facts.command.empty())
        event["command"] = facts.command;
    if (!facts.log.empty())
        event["log"] = facts.log;
    PrintJsonLine(event);
}

} // namespace ui
