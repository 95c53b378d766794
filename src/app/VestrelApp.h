// The application object: one copy only, then the two-page wizard, run modally. The start-up
// that creates it hands it the run it drives.
#pragma once

#include "diag/Session.h"
#include "platform/Afx.h"
#include "run/RunContext.h"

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

private:
    CRunContext& m_run;
};
