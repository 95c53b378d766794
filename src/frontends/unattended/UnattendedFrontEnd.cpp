// The wizard without a terminal (CI, a pipe), run only when asked for with --unattended: every
// change the user would see is printed as a line (or a JSON object), and the wizard is driven as
// a user would drive it: tick the agreement, press Next, close each message box with OK, press
// Finish at the end, or Cancel once a run has failed or the handset has kept silent too long.
#include "diag/Session.h"
#include "frontends/unattended/Unattended.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cwchar>
#include <map>
#include <nlohmann/json.hpp>
#include <poll.h>
#include <string>
#include <unistd.h>

namespace ui {
namespace {

using Clock = std::chrono::steady_clock;

// How long the wizard must stay unchanged, with no run going on, before the driver cancels.
constexpr auto kSettle = std::chrono::milliseconds(300);

bool IsPercentage(const std::wstring& text) {
    return text.size() >= 2 && text.back() == L'%' &&
           text.find_first_not_of(L"0123456789") == text.size() - 1;
}

const char* IconMarker(UINT type) {
    switch (type & kIconMask) {
    case MB_ICONERROR:
        return " [X]";
    case MB_ICONINFORMATION:
        return " [i]";
    case kIconWarning:
        return " [!]";
    case kIconQuestion:
        return " [?]";
    default:
        return "";
    }
}

class UnattendedFrontEnd final : public FrontEnd {
public:
    UnattendedFrontEnd(std::FILE* out, const UnattendedOptions& options, CRunContext& run)
        : m_out(options.json ? stderr : out), m_options(options), m_run(run), m_start(Clock::now()) {}

    void Run(CPropertySheet& sheet) override;
    int ShowMessageBox(const MessageBoxRequest& request) override;
    void Changed(Node& node, Change what) override;

private:
    void Line(const std::string& label, const std::wstring& text);
    void Say(const std::string& text) { Line(text, L""); }
    // What only the driver knows (why it acts, what it was told from outside) also goes into the
    // log; what the user sees and does on the wizard gets there from the window model.
    void Note(const std::string& label, const std::wstring& text = L"") {
        diag::LogLine(text.empty() ? label : label + ": " + ToUtf8(text));
        Line(label, text);
    }
    void DumpPage();
    void ReportButtons();
    bool Act();
    std::string Label(const Node& node) const;

    void Json(const char* event, const std::string& label, const std::wstring& text);
    bool SilenceLimitReached();

    std::FILE* m_out;
    UnattendedOptions m_options;
    CRunContext& m_run;
    Clock::time_point m_start;
    CPropertySheet* m_sheet = nullptr;
    TitleBeacon m_beacon;
    bool m_activating = false;
    std::wstring m_title;
    std::string m_buttons;
    std::map<const Node*, std::wstring> m_texts;
    std::map<const Node*, int> m_bars;
    // What the driver has done on the page shown.
    int m_ticks = 0;
    int m_nextPresses = 0;
    int m_pageActivations = -1;
    Clock::time_point m_lastChange;
};

std::string UnattendedFrontEnd::Label(const Node& node) const {
    if (node.role != nullptr && *node.role != '\0')
        return node.role;
    return "item " + std::to_string(node.id);
}

// One event a line, flushed at once so that a reader sees it as it happens. Texts that are not
// valid UTF-8 are mended rather than ending the run.
static void PrintJsonLine(const nlohmann::ordered_json& line) {
    const std::string text = line.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    std::fprintf(stdout, "%s\n", text.c_str());
    std::fflush(stdout);
}

void UnattendedFrontEnd::Json(const char* event, const std::string& label, const std::wstring& text) {
    const double seconds = std::chrono::duration<double>(Clock::now() - m_start).count();
    nlohmann::ordered_json line{
        {"time", std::round(seconds * 1000) / 1000}, {"event", event}, {"what", label}};
    if (!text.empty())
        line["text"] = ToUtf8(text);
    PrintJsonLine(line);
}

void UnattendedFrontEnd::Line(const std::string& label, const std::wstring& text) {
    if (m_options.json) {
        // The kind of event is the label's first word: page, buttons, message, user, note...
        const std::string kind = label.substr(0, label.find(' '));
        Json(kind.c_str(), label, text);
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - m_start).count();
    char stamp[32];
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
    std::fprintf(m_out, "%s\n", line.c_str());
    std::fflush(m_out);
}

void UnattendedFrontEnd::DumpPage() {
    Node* sn = SheetNode(*m_sheet);
    CPropertyPage* page = ActivePage(*m_sheet);
    if (sn == nullptr || page == nullptr)
        return;
    m_title = sn->text;
    m_beacon.Show(m_title);
    Say("page \"" + ToUtf8(m_title) + "\"");
    for (auto& child : AsNode(page->m_hWnd)->children) {
        Node& c = *child;
        switch (c.kind) {
        case NodeKind::Static: {
            const TextColours colours = ColoursOf(c);
            std::string label = Label(c);
            if (colours.custom && colours.text == RGB(255, 0, 0))
                label += " (red)";
            Line(label, c.text.empty() ? L"(empty)" : c.text);
            m_texts[&c] = c.text;
            break;
        }
        case NodeKind::CheckBox:
            Line(Label(c), std::wstring(c.check == BST_CHECKED ? L"[x] " : L"[ ] ") + c.text);
            break;
        case NodeKind::ProgressBar:
            Line(Label(c), std::to_wstring(c.pos) + L"%");
            m_bars[&c] = c.pos;
            break;
        case NodeKind::Picture:
            Line(Label(c), c.bitmapFile.empty() ? std::wstring(L"(built-in picture)") : c.bitmapFile);
            break;
        default:
            break;
        }
    }
    m_buttons.clear();
    ReportButtons();
}

void UnattendedFrontEnd::ReportButtons() {
    const Node* sn = SheetNode(*m_sheet);
    if (sn == nullptr)
        return;
    const WizardButtons b = ButtonsOf(*sn);
    std::string text;
    auto show = [&text](const char* name, bool enabled) {
        if (!text.empty())
            text.append(" ");
        text.append(enabled ? "[" : "(");
        text.append(name);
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

void UnattendedFrontEnd::Changed(Node& node, Change what) {
    m_lastChange = Clock::now();
    if (what == Change::Page) {
        m_activating = true;
        return;
    }
    if (m_activating || m_sheet == nullptr)
        return;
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
                Line(Label(node), node.text.empty() ? L"(empty)" : node.text);
            }
        }
        break;
    case Change::Position: {
        // Bars in steps of ten, and their ends, so a long transfer stays readable.
        auto [it, fresh] = m_bars.try_emplace(&node, -1);
        const int last = it->second;
        if (fresh || last / 10 != node.pos / 10 || node.pos == 0 || node.pos == 100) {
            if (last != node.pos) {
                it->second = node.pos;
                Line(Label(node), std::to_wstring(node.pos) + L"%");
            }
        }
        break;
    }
    case Change::Check:
        Line(Label(node), std::wstring(node.check == BST_CHECKED ? L"[x] " : L"[ ] ") + node.text);
        break;
    case Change::Buttons:
        ReportButtons();
        break;
    case Change::Bitmap:
        Line(Label(node), node.bitmapFile);
        break;
    default:
        break;
    }
}

int UnattendedFrontEnd::ShowMessageBox(const MessageBoxRequest& request) {
    Line(std::string("message box \"") + ToUtf8(request.caption) + "\"" + IconMarker(request.type) +
             (request.owner == nullptr ? " (no owner)" : ""),
         request.text);
    if (const std::wstring hint = HintFor(request); !hint.empty())
        Note("note", hint);
    Say("user: presses OK");
    m_lastChange = Clock::now();
    return kIdOk;
}

bool UnattendedFrontEnd::SilenceLimitReached() {
    const diag::CProgressModel* progress = diag::SessionProgress();
    if (m_options.silenceLimitSeconds == 0 || progress == nullptr || !m_run.RunInProgress())
        return false;
    return progress->SilenceMs(diag::SteadyMs()) >=
           static_cast<long long>(m_options.silenceLimitSeconds) * 1000;
}

// One step of the user; true when something was done.
bool UnattendedFrontEnd::Act() {
    Node* sn = SheetNode(*m_sheet);
    CPropertyPage* page = ActivePage(*m_sheet);
    if (sn == nullptr || page == nullptr || sn->closed)
        return false;
    Node* pn = AsNode(page->m_hWnd);
    if (pn->activations != m_pageActivations) {
        m_pageActivations = pn->activations;
        m_ticks = 0;
        m_nextPresses = 0;
    }
    const WizardButtons b = ButtonsOf(*sn);
    for (auto& child : pn->children) {
        if (child->kind == NodeKind::CheckBox && child->check != BST_CHECKED && child->enabled &&
            m_ticks == 0) {
            ++m_ticks;
            Say("user: ticks \"" + ToUtf8(child->text) + "\"");
            ClickCheckBox(*child);
            return true;
        }
    }
    // The worker's own word on whether a run is going on.
    const bool workersDone = !m_run.RunInProgress();
    const bool settled = Clock::now() - m_lastChange >= kSettle;
    // Finish once the run has ended (and has disabled Cancel), as a user who waits would.
    if (b.finishShown && b.finishEnabled && workersDone) {
        Say("user: presses Finish");
        PressFinish(*m_sheet);
        return true;
    }
    if (!b.finishShown && b.nextEnabled) {
        if (m_nextPresses == 0) {
            ++m_nextPresses;
            Say("user: presses Next >");
            PressNext(*m_sheet);
            return true;
        }
        // Next was pressed and the wizard stayed: pressing again would fail the same way.
        if (settled && b.cancelEnabled) {
            Note("user: presses Cancel (the wizard did not move on)");
            PressCancel(*m_sheet);
            return true;
        }
        return false;
    }
    // Nothing left to press but Cancel, and nothing runs any more: the run has failed.
    if (settled && workersDone && b.cancelEnabled) {
        Note("user: presses Cancel (nothing else is left to press)");
        PressCancel(*m_sheet);
        return true;
    }
    return false;
}

void UnattendedFrontEnd::Run(CPropertySheet& sheet) {
    m_sheet = &sheet;
    signals::Install();
    Note("vestrel: unattended (--unattended given): the wizard runs without a terminal and does what a user "
         "would");
    // What the page posted while it was being shown (its wizard buttons) comes first.
    RunPending();
    m_activating = false;
    DumpPage();
    m_lastChange = Clock::now();
    while (!SheetClosed(sheet)) {
        pollfd fds[3] = {{WakeDescriptor(), POLLIN, 0},
                         {signals::Descriptor(), POLLIN, 0},
                         {m_beacon.Descriptor(), POLLIN, 0}};
        poll(fds, 3, 50);
        RunPending();
        const unsigned caught = signals::Take();
        if ((caught & (signals::kInterrupt | signals::kTerminate | signals::kHangup)) != 0) {
            Note(caught & signals::kInterrupt ? "interrupted: cancelling the wizard"
                                              : "asked to end: cancelling the wizard");
            m_run.NoteFailure(RunOutcome::Cancelled);
            CancelSheet(sheet);
            break;
        }
        if (SilenceLimitReached()) {
            m_run.NoteFailure(RunOutcome::HandsetSilent);
            Note("handset silent: nothing came for " + std::to_string(m_options.silenceLimitSeconds) +
                 " s while an answer was awaited (--silence-limit); cancelling the wizard");
            CancelSheet(sheet);
            break;
        }
        if (m_beacon.Descriptor() >= 0 && m_beacon.TakeRequests())
            Note("another copy of the program was started and asked this one to come forward");
        if (m_activating) {
            m_activating = false;
            DumpPage();
        }
        if (Act()) {
            RunPending();
            if (m_activating) {
                m_activating = false;
                DumpPage();
            }
        }
    }
    const Node* sn = SheetNode(sheet);
    Note(sn != nullptr && sn->result == kIdWizFinish ? "wizard closed with Finish" : "wizard cancelled");
    m_beacon.Show(L"");
    signals::Uninstall();
}

} // namespace

std::unique_ptr<FrontEnd> MakeUnattendedFrontEnd(const UnattendedOptions& options, CRunContext& run) {
    return std::make_unique<UnattendedFrontEnd>(stdout, options, run);
}

void PrintJsonOutcome(const char* outcome, int exitStatus) {
    PrintJsonLine(
        nlohmann::ordered_json{{"event", "outcome"}, {"outcome", outcome}, {"exit_status", exitStatus}});
}

} // namespace ui
