// Start-up on Linux: main() has read the command line and writes the outcome with the exit
// status, so the application object has little left to do here.
#include "app/Startup.h"
#include "app/linux/DefaultLog.h"
#include "platform/posix/ui/UiModel.h"

#include <cstdio>

namespace app {

// Only the one copy for this device gets here: the default log is made now.
void ReadSystemSwitches(std::optional<diag::SessionOptions>& session, CRunContext& /*run*/) {
    vestrel::OpenDefaultLog(session);
}

bool OutputPathsAllowed(const diag::SessionOptions& /*session*/, std::string& /*error*/) {
    return true; // main() refused a bad --log or --trace before the application object ran
}

void ReportSessionStartFailure(const std::string& error, const std::string& reason) {
    if (reason.empty())
        std::fprintf(stderr, "vestrel: %s\n", error.c_str());
    else
        std::fprintf(stderr, "vestrel: %s: %s\n", error.c_str(), reason.c_str());
}

void AnotherCopyRuns(CRunContext& run) {
    if (ui::AnotherCopyHoldsTheDevice())
        run.NoteFailure(RunOutcome::DeviceBusy);
}

void AfterWizard(CVestrelApp& /*app*/, CRunContext& /*run*/) {}

} // namespace app
