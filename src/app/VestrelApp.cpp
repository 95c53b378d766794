// Start-up: one copy only, then the two-page wizard, run modally; the program ends with it.
#include "app/VestrelApp.h"

#include "app/Startup.h"
#include "diag/Session.h"
#include "pages/DownloadPage.h"
#include "pages/WelcomePage.h"
#include "platform/Afx.h"

#include <string>

BOOL CVestrelApp::InitInstance() {
    // Whether the common controls came up is not looked at: the sheet fails visibly without them.
    InitCommonControlsForWizard();
    CWinApp::InitInstance();

    // The welcome page's caption marks a running copy; a copy that already shows the download
    // page is called "Download Image" and does not stop this one.
    if (BringWindowWithTitleToFront(L"Korvane")) {
        app::AnotherCopyRuns(m_run);
        return FALSE;
    }

    // The log and the trace, when asked for: only the one running copy writes them.
    app::ReadSystemSwitches(m_session, m_run);
    if (std::string error, reason;
        m_session && (!app::OutputPathsAllowed(*m_session, error) ||
                      !diag::StartSession(*m_session, m_run, m_log, error, reason))) {
        m_sessionStartFailed = true;
        app::ReportSessionStartFailure(error, reason);
        return FALSE;
    }
    // What the user sees and does goes into the log beside the wire's story (nothing is
    // written without a log).
    if (m_log)
        SetUiEventListener(m_log.get());

    // Declared in this order so that they are destroyed download page first, sheet last.
    CPropertySheet sheet;
    CWelcomePage welcome(m_run);
    CDownloadPage download(m_run);
    m_pMainWnd = &sheet;

    sheet.AddPage(&welcome);
    sheet.AddPage(&download);

    // Neither page has help to offer: no Help button anywhere.
    welcome.m_dwPageFlags &= ~PSP_HASHELP;
    download.m_dwPageFlags &= ~PSP_HASHELP;
    sheet.m_dwSheetFlags &= ~PSH_HASHELP;
    sheet.m_dwSheetFlags |= PSH_WIZARD97;

    // Finish and Cancel end the program alike.
    if (m_prepareSheet)
        m_prepareSheet(sheet);
    sheet.DoModal();
    app::AfterWizard(*this, m_run);

    // The listener stays: it lives as long as the application object, and a worker stopped late
    // may still write a text (which the ended session drops).
    m_pMainWnd = nullptr;
    return TRUE;
}
