// Start-up: one copy only, then the two-page wizard, run modally; the program ends with it.
#include "diag/Session.h"
#include "engine/RunOutcome.h"
#include "engine/RunState.h"
#include "pages/DownloadPage.h"
#include "pages/WelcomePage.h"
#include "platform/Afx.h"

#include <cstdio>
#include <string>

#ifdef _WIN32
#include <cwchar>
#include <shellapi.h>

namespace {

// The technician's two switches, --log FILE and --trace FILE; the rest of the command line is
// left alone, and without them nothing changes.
void ReadDiagnosticSwitches() {
    int argc = 0;
    LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (argv == nullptr)
        return;
    diag::SessionOptions options;
    options.progress = false;
    options.device = "\\\\.\\wceusbsh001";
    bool any = false;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::wcscmp(argv[i], L"--log") == 0) {
            options.logPath = argv[++i];
            any = true;
        } else if (std::wcscmp(argv[i], L"--trace") == 0) {
            options.tracePath = argv[++i];
            any = true;
        }
    }
    LocalFree(argv);
    if (any) {
        diag::ConfigureSession(options);
        // What the user sees and does goes into the log beside the wire's story.
        // One line an event: the line breaks of a multi-line text are written as \n.
        SetUiEventSink([](const std::wstring& line) {
            std::wstring oneLine;
            for (wchar_t c : line) {
                if (c == L'\n')
                    oneLine += L"\\n";
                else if (c != L'\r')
                    oneLine += c;
            }
            diag::LogLine(oneLine);
        });
    }
}

} // namespace
#endif

class CVestrelApp : public CWinApp {
public:
    BOOL InitInstance() override;
};

// The one application object; the platform's entry point runs its InitInstance.
CVestrelApp theApp;

BOOL CVestrelApp::InitInstance() {
    // Whether the common controls came up is not looked at: the sheet fails visibly without them.
    InitCommonControlsForWizard();
    CWinApp::InitInstance();

    // The welcome page's caption marks a running copy; a copy that already shows the download
    // page is called "Download Image" and does not stop this one.
    if (BringWindowWithTitleToFront(L"Korvane")) {
        return FALSE;
    }

    // The log and the trace, when asked for: only the one running copy writes them.
#ifdef _WIN32
    ReadDiagnosticSwitches();
#endif
    if (std::string error; !diag::StartConfiguredSession(error)) {
#ifdef _WIN32
        const std::wstring text(error.begin(), error.end());
        MessageBoxW(nullptr, text.c_str(), L"Vestrel", MB_ICONERROR);
#else
        std::fprintf(stderr, "vestrel: %s\n", error.c_str());
#endif
        return FALSE;
    }

    // Declared in this order so that they are destroyed download page first, sheet last.
    CPropertySheet sheet;
    CWelcomePage welcome;
    CDownloadPage download;
    m_pMainWnd = &sheet;

    sheet.AddPage(&welcome);
    sheet.AddPage(&download);

    // Neither page has help to offer: no Help button anywhere.
    welcome.m_dwPageFlags &= ~PSP_HASHELP;
    download.m_dwPageFlags &= ~PSP_HASHELP;
    sheet.m_dwSheetFlags &= ~PSH_HASHELP;
    sheet.m_dwSheetFlags |= PSH_WIZARD97;

    // Finish and Cancel end the program alike.
    sheet.DoModal();
#ifdef _WIN32
    // The posix entry point writes the outcome itself, as it also makes it the exit status.
    diag::EndSession(RunCompleted()   ? "success"
                     : FailureNoted() ? RunOutcomeName(NotedFailure())
                                      : "cancelled");
#endif

    m_pMainWnd = nullptr;
    return TRUE;
}
