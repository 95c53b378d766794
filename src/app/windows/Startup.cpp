// Start-up on Windows: the technician's --log and --trace switches, read from the command line.
#include "app/Startup.h"
#include "app/VestrelApp.h"
#include "diag/Session.h"
#include "platform/Afx.h"
#include "platform/Utf8.h"
#include "run/RunContext.h"

#include <cwchar>
#include <shellapi.h>
#include <string>

// The one run and the one application object; the platform's entry point runs its
// InitInstance. Defined together, so the run exists before the object that drives it.
CRunContext g_run;
CVestrelApp theApp(g_run);

namespace app {

// The technician's switches, --log FILE, --trace FILE, --trace-bytes, --strict, --flash-image-only and
// --skip-programmer; the rest of the command line is left alone, and without them nothing changes.
void ReadSystemSwitches(std::optional<diag::SessionOptions>& session, CRunContext& run) {
    int argc = 0;
    LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (argv == nullptr)
        return;
    diag::SessionOptions options;
    options.progress = false;
    options.device = "\\\\.\\wceusbsh001";
    bool any = false;
    for (int i = 1; i < argc; ++i) {
        const bool valueFollows = i + 1 < argc;
        if (std::wcscmp(argv[i], L"--strict") == 0) {
            run.SetStrictAnswers(true);
        } else if (std::wcscmp(argv[i], L"--flash-image-only") == 0) {
            run.SetFlashImageOnly(true);
        } else if (std::wcscmp(argv[i], L"--skip-programmer") == 0) {
            run.SetSkipProgrammer(true);
        } else if (valueFollows && std::wcscmp(argv[i], L"--log") == 0) {
            options.logPath = argv[++i];
            any = true;
        } else if (valueFollows && std::wcscmp(argv[i], L"--trace") == 0) {
            options.tracePath = argv[++i];
            any = true;
        } else if (std::wcscmp(argv[i], L"--trace-bytes") == 0) {
            options.traceBytes = true;
        }
    }
    LocalFree(argv);
    // As Windows hands it over: it can be pasted into a command prompt as it is.
    options.commandLine = WideToUtf8(GetCommandLineW());
    if (any)
        session = options;
}

void ReportSessionStartFailure(const std::string& error, const std::string& /*reason*/) {
    // The text names the path as the user typed it, whatever the system's code page. The box
    // keeps to the one sentence its users know; the system's reason is left out.
    const std::wstring text = Utf8ToWide(error);
    MessageBoxW(nullptr, text.c_str(), L"Vestrel", MB_ICONERROR);
}

void AnotherCopyRuns(CRunContext& /*run*/) {
    // The copy brought to the front goes on; this one ends quietly: one wizard per handset, and
    // the user already sees it.
}

void AfterWizard(CVestrelApp& app, CRunContext& run) {
    // How the programmer answered the stream, for the technician who reads the log.
    if (const StreamAnswerCounts answers = run.StreamAnswers(); answers.packets != 0)
        run.Log(StreamAnswerSummary(answers));
    // The program always ends with status 0 here: the outcome is for the log alone, with the
    // next step after a failure.
    const RunOutcome outcome = run.RunCompleted()   ? RunOutcome::Success
                               : run.FailureNoted() ? run.NotedFailure()
                                                    : RunOutcome::Cancelled;
    const NextStep next = RunNextStep(outcome, run.Phase(), run.FlashImageOnly());
    if (!next.text.empty())
        run.Log("next step: " + next.text);
    if (next.flashImageOnly)
        run.Log("go on with: Vestrel.exe --flash-image-only, started in the image directory");
    app.EndSession(RunOutcomeName(outcome), 0);
}

} // namespace app
