// Start-up on Windows: the technician's --log and --trace switches, read from the command line.
#include "app/Startup.h"
#include "app/VestrelApp.h"
#include "diag/ImageHashes.h"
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

namespace {

// The name's last part up to its first dot or colon: what Windows takes as a device name (COM1,
// COM1.log and C:\x\COM1 all open the port).
std::wstring DeviceStem(const std::wstring& path) {
    std::wstring last = path.substr(path.find_last_of(L"\\/") + 1);
    return last.substr(0, last.find_first_of(L".:"));
}

// COMn, LPTn, AUX, PRN and \\.\ names (but a named pipe) lead to a line with something on it;
// NUL and CON (as /dev/null and a terminal) are fine.
bool NamesALine(const std::wstring& path) {
    if (path.compare(0, 4, L"\\\\.\\") == 0 || path.compare(0, 4, L"\\\\?\\") == 0)
        return _wcsicmp(path.c_str() + 4, L"NUL") != 0 && _wcsnicmp(path.c_str() + 4, L"pipe\\", 5) != 0;
    const std::wstring stem = DeviceStem(path);
    if (_wcsicmp(stem.c_str(), L"AUX") == 0 || _wcsicmp(stem.c_str(), L"PRN") == 0)
        return true;
    if (stem.size() < 4 ||
        (_wcsnicmp(stem.c_str(), L"COM", 3) != 0 && _wcsnicmp(stem.c_str(), L"LPT", 3) != 0))
        return false;
    return stem.find_first_not_of(L"0123456789", 3) == std::wstring::npos;
}

bool IsNullOrConsole(const std::wstring& path) {
    const std::wstring stem = DeviceStem(path);
    return _wcsicmp(stem.c_str(), L"NUL") == 0 || _wcsicmp(stem.c_str(), L"CON") == 0;
}

std::wstring FullPath(const std::wstring& path) {
    wchar_t full[MAX_PATH * 4];
    const DWORD n = GetFullPathNameW(path.c_str(), MAX_PATH * 4, full, nullptr);
    return n > 0 && n < MAX_PATH * 4 ? std::wstring(full, n) : path;
}

bool SameFile(const std::wstring& a, const std::wstring& b) {
    FileIdentity x, y;
    if (ReadFileIdentity(a.c_str(), x) && ReadFileIdentity(b.c_str(), y))
        return x.volume == y.volume && x.index == y.index;
    return _wcsicmp(FullPath(a).c_str(), FullPath(b).c_str()) == 0;
}

// Why `option` may not write to `path` ("" when it may). The image files are those in the
// current directory, where the wizard reads them.
std::string RefusedOutputPath(const char* option, const std::wstring& path, const char* otherOption,
                              const std::wstring& otherPath) {
    if (path.empty())
        return {};
    const std::string named = std::string(option) + " " + WideToUtf8(path);
    if (NamesALine(path))
        return named + " is a device: the text would go to whatever is on that line";
    if (IsNullOrConsole(path))
        return {};
    wchar_t dir[MAX_PATH * 4];
    const DWORD n = GetCurrentDirectoryW(MAX_PATH * 4, dir);
    if (n > 0 && n < MAX_PATH * 4) {
        for (std::size_t i = 0; i < diag::CImageHashes::kFiles; ++i) {
            const std::wstring image = std::wstring(dir, n) + L"\\" + diag::CImageHashes::FileName(i);
            if (SameFile(path, image))
                return named + " is the image file " + WideToUtf8(image) +
                       ": it would be overwritten and then sent";
        }
    }
    if (!otherPath.empty() && !IsNullOrConsole(otherPath) && SameFile(path, otherPath))
        return named + " is the same file as " + otherOption + " " + WideToUtf8(otherPath) +
               ": give the log and the trace a file each";
    return {};
}

} // namespace

bool OutputPathsAllowed(const diag::SessionOptions& session, std::string& error) {
    error = RefusedOutputPath("--log", session.logPath, "--trace", session.tracePath);
    if (error.empty())
        error = RefusedOutputPath("--trace", session.tracePath, "--log", session.logPath);
    return error.empty();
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
