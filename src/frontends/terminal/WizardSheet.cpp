#include "frontends/terminal/WizardSheet.h"
#include "run/RunOutcome.h"
#include "run/RunState.h"

namespace ui {
namespace {

class LiveWizardSheet final : public WizardSheet {
public:
    explicit LiveWizardSheet(CPropertySheet& sheet) : m_sheet(sheet) {}

    const Node* Sheet() const override { return SheetNode(m_sheet); }

    Node* Page() const override {
        CPropertyPage* page = ActivePage(m_sheet);
        return page != nullptr && page->m_hWnd != nullptr ? AsNode(page->m_hWnd) : nullptr;
    }

    bool Running() const override { return RunInProgress(); }

    void Press(Button button) override {
        if (button == Button::Back) {
            PressBack(m_sheet);
        } else if (button == Button::NextOrFinish) {
            if (ButtonsOf(*SheetNode(m_sheet)).finishShown)
                PressFinish(m_sheet);
            else
                PressNext(m_sheet);
        }
    }

    void Click(Node& checkBox) override { ClickCheckBox(checkBox); }

    void NoteCancelled() override { NoteFailure(RunOutcome::Cancelled); }

private:
    CPropertySheet& m_sheet;
};

} // namespace

std::unique_ptr<WizardSheet> MakeLiveWizardSheet(CPropertySheet& sheet) {
    return std::make_unique<LiveWizardSheet>(sheet);
}

} // namespace ui
