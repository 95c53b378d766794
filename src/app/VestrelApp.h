// The application object: one copy only, then the two-page wizard, run modally. The start-up
// that creates it hands it the run it drives.
#pragma once

#include "platform/Afx.h"
#include "run/RunContext.h"

class CVestrelApp : public CWinApp {
public:
    // `run` outlives the application object; its device name becomes the application's.
    explicit CVestrelApp(CRunContext& run) : m_run(run) { m_deviceName = run.DeviceName(); }
    BOOL InitInstance() override;

private:
    CRunContext& m_run;
};
