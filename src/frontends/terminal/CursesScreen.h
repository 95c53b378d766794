// The terminal wizard on the screen: draws the frame the wizard lays out (the title line, the
// page's controls, the progress in words, the separator, the keys and the wizard buttons), then
// the stop question and the message boxes over it.
#pragma once

#include "frontends/terminal/CursesCanvas.h"
#include "frontends/terminal/TerminalWizard.h"
#include "run/RunContext.h"

namespace ui {

class CursesScreen {
public:
    // `progress`: what the log's model knows of the transfer, or nullptr.
    explicit CursesScreen(const diag::CProgressModel* progress) : m_progress(progress) {}
    void Begin(bool utf8) { m_canvas.Begin(utf8); }
    // Draws the wizard afresh for the terminal's size; the page's fit is remembered by the wizard.
    void Draw(TerminalWizard& wizard, const CRunContext& run);

private:
    void DrawPage(const WizardFrame& frame);
    void DrawStatic(const PlacedControl& p);
    void DrawBar(const PlacedControl& p);
    void DrawProgress(const WizardFrame& frame, const TerminalWizard& wizard, bool running,
                      const WaitState& wait, const std::string& deviceNote);
    void DrawButtons(const WizardFrame& frame);

    const diag::CProgressModel* m_progress;
    CursesCanvas m_canvas;
};

// Over the page: a message box (the one on top in bold, with the plain sentence about its error
// code under it), and the question before a run is stopped or given up on (`silenceMs`: how long
// the handset has not answered, for the latter).
void DrawMessageBox(CursesCanvas& canvas, const OpenBox& box, bool top);
void DrawStopQuestion(CursesCanvas& canvas, StopQuestion::Kind kind, bool stopFocused, long long silenceMs);

} // namespace ui
