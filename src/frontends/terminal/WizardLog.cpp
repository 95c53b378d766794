/*
 * Writes window-model changes to the log only when they differ from what was last written: visible
 * static texts keyed by node address, the sheet's page title, and the wizard buttons drawn as one
 * line with brackets for enabled and parentheses for disabled.
 */
#include "frontends/terminal/WizardLog.h"
#include "diag/Session.h"

#include <string_view>

namespace ui {

void WizardLog::Note(Node& node, Change what, const Node* sheet) {
    if (what == Change::Text && node.kind == NodeKind::Static && node.visible &&
        std::string_view(node.role) != "percent") {
        // A node not seen before gets an empty entry, so its first non-empty text is logged; the
        // percent label is never logged here.
        std::wstring& last = m_texts[&node];
        if (last != node.text) {
            last = node.text;
            diag::LogLine(std::string(*node.role != '\0' ? node.role : "text") + ": " + ToUtf8(node.text));
        }
    } else if (what == Change::Page && node.kind == NodeKind::Sheet) {
        diag::LogLine("page \"" + ToUtf8(node.text) + "\"");
    } else if (what == Change::Buttons && sheet != nullptr) {
        const WizardButtons b = ButtonsOf(*sheet);
        std::wstring text = std::wstring(b.backEnabled ? L"[< Back] " : L"(< Back) ") +
                            (b.finishShown ? (b.finishEnabled ? L"[Finish] " : L"(Finish) ")
                                           : (b.nextEnabled ? L"[Next >] " : L"(Next >) ")) +
                            (b.cancelEnabled ? L"[Cancel]" : L"(Cancel)");
        if (text != m_buttons) {
            m_buttons = text;
            diag::LogLine(L"buttons " + text);
        }
    }
}

} // namespace ui
