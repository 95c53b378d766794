// Start-up on Linux: main() has read the command line and writes the outcome with the exit
// status, so the application object has little left to do here.
#include "app/Startup.h"
#include "app/linux/FrontEndChoice.h"
#include "platform/posix/ui/UiModel.h"

#include <cstdio>

namespace app {
namespace {
std::function<std::unique_ptr<ui::FrontEnd>()> g_makeFrontEnd;
} // namespace

void ChooseFrontEnd(std::function<std::unique_ptr<ui::FrontEnd>()> make) {
    g_makeFrontEnd = std::move(make);
}

void PrepareSheet(CPropertySheet& sheet) {
    if (g_makeFrontEnd)
        sheet.SetFrontEnd(g_makeFrontEnd());
}

void ReadSystemSwitches(std::optional<diag::SessionOptions>& /*session*/, CRunContext& /*run*/) {}

void ReportSessionStartFailure(const std::string& error) {
    std::fprintf(stderr, "vestrel: %s\n", error.c_str());
}

void AnotherCopyRuns(CRunContext& run) {
    if (ui::AnotherCopyHoldsTheDevice())
        run.NoteFailure(RunOutcome::DeviceBusy);
}

void AfterWizard(CRunContext& /*run*/) {}

} // namespace app
