// The application object: one copy only, then the two-page wizard, run modally. The start-up
// that creates it hands it the run it drives.
#pragma once

#include "diag/Session.h"
#include "platform/Afx.h"
#include "run/RunContext.h"

#include <functional>
#include <memory>
#include <optional>

class CVestrelApp : public CWinApp {
public:
    // `run` outlives the application object; its device name becomes the application's.
    explicit CVestrelApp(CRunContext& run) : m_run(run) { m_deviceName = run.DeviceName(); }
    BOOL InitInstance() override;

    // The log and the trace, when asked for; started once this is known to be the only copy.
    std::optional<diag::SessionOptions> m_session;
    // Set when a log or trace could not be written, which stopped the start.
    bool m_sessionStartFailed = false;
    // Where the program chose who shows the sheet (the Linux program: the terminal or the
    // unattended driver), it hands the sheet that front end here, just before the wizard runs.
    std::function<void(CPropertySheet&)> m_prepareSheet;

    // The transfer in figures while the session runs, or nullptr.
    const diag::CProgressModel* Progress() const { return m_log ? &m_log->Progress() : nullptr; }
    // Ends the session: writes the outcome (nullptr: none) with the program's exit status and
    // closes the log and the trace.
    void EndSession(const char* outcome, int exitStatus) {
        if (m_log)
            m_log->End(outcome, exitStatus);
    }
    // Once ended: what of the log and trace could not be written ("log incomplete: ..."), or "".
    std::string SessionIncomplete() const { return m_log ? m_log->Incomplete() : std::string(); }
    // The log's system handle while the session runs, -1 without one.
    std::intptr_t SessionLogHandle() const { return m_log ? m_log->LogHandle() : -1; }

private:
    CRunContext& m_run;
    std::unique_ptr<diag::CSession> m_log;
};
