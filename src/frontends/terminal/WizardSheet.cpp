/*
 * Supplies the live WizardSheet, which holds references to the running property sheet and the run
 * context, so both must outlive the object MakeLiveWizardSheet returns. Nothing is cached: every
 * query reads the current state, and every action goes straight to the sheet or the run.
 */
#include "frontends/terminal/WizardSheet.h"
#include "run/RunContext.h"

namespace ui {
namespace {

class LiveWizardSheet final : public WizardSheet {
public:
    LiveWizardSheet(CPropertySheet& sheet, CRunContext& run) : m_sheet(sheet), m_run(run) {}

    const Node* Sheet() const override { return SheetNode(m_sheet); }

    Node* Page() const override {
        CPropertyPage* page = ActivePage(m_sheet);
        return page != nullptr && page->m_hWnd != nullptr ? AsNode(page->m_hWnd) : nullptr;
    }

    bool Running() const override { return m_run.RunInProgress(); }

    void Press(Button button) override {
        if (button == Button::Back) {
            PressBack(m_sheet);
        } else if (button == Button::NextOrFinish) {
            // The one slot acts as Finish or Next, whichever the sheet shows now; Button::None and
            // Button::Cancel press nothing here.
            if (ButtonsOf(*SheetNode(m_sheet)).finishShown)
                PressFinish(m_sheet);
            else
                PressNext(m_sheet);
        }
    }

    void Click(Node& checkBox) override { ClickCheckBox(checkBox); }

    void NoteEnded(RunOutcome why) override { m_run.NoteFailure(why); }
    void Log(const std::string& line) override { m_run.Log(line); }
    // False while a run is in progress, even when that outcome was already noted.
    bool HandsetAwaitsFlashImage() const override {
        return !m_run.RunInProgress() && m_run.NotedFailure() == RunOutcome::AwaitsFlashImage;
    }
    bool StartFlashImageOnly() override { return m_run.StartFlashImageOnly(); }

private:
    CPropertySheet& m_sheet;
    CRunContext& m_run;
};

} // namespace

std::unique_ptr<WizardSheet> MakeLiveWizardSheet(CPropertySheet& sheet, CRunContext& run) {
    return std::make_unique<LiveWizardSheet>(sheet, run);
}

} // namespace ui
