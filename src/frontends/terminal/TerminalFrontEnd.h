// The terminal wizard's front end: the loop that waits for keys, handed-over work, signals and
// another copy's call, feeds the keys to the wizard's rules (TerminalWizard) and has the curses
// screen draw it; and the terminal's modes, put back on every way out.
#pragma once

#include "frontends/terminal/CursesScreen.h"
#include "frontends/terminal/TerminalWizard.h"
#include "platform/posix/ui/UiModel.h"

#include <chrono>
#include <memory>

namespace ui {

using TerminalClock = std::chrono::steady_clock;

class TerminalFrontEnd final : public FrontEnd {
public:
    // `run`: the run the wizard drives, which outlives the front end; `devicePath`: the tty it
    // opens, for the hints under device errors.
    // `progress`: the transfer in figures, or nullptr; `silenceLimitSeconds`: the silence after
    // which the user is asked whether to give up (0: never).
    TerminalFrontEnd(CRunContext& run, std::string devicePath, const diag::CProgressModel* progress,
                     unsigned long silenceLimitSeconds, bool quiet)
        : m_run(run), m_devicePath(std::move(devicePath)), m_progress(progress),
          m_silenceLimitSeconds(silenceLimitSeconds), m_quiet(quiet), m_screen(progress) {}
    ~TerminalFrontEnd() override;

    void Run(CPropertySheet& sheet) override;
    int ShowMessageBox(const MessageBoxRequest& request) override;
    void Changed(Node& node, Change what) override;

private:
    void Start();
    void Stop();
    // One turn of the loop: wait for a key, handed-over work, a signal or a redraw; handle it.
    void Pump();
    void TakeSignals();
    void ReadKeys();
    void Resize();
    void Draw();
    void WatchSilence();

    CRunContext& m_run;
    std::string m_devicePath;
    const diag::CProgressModel* m_progress;
    unsigned long m_silenceLimitSeconds;
    bool m_quiet; // --quiet: no bell
    CPropertySheet* m_sheet = nullptr;
    std::unique_ptr<WizardSheet> m_live;
    std::unique_ptr<TerminalWizard> m_wizard;
    CursesScreen m_screen;
    TitleBeacon m_beacon;
    bool m_started = false;
    bool m_dirty = true;
    TerminalClock::time_point m_lastDraw{};
};

} // namespace ui
