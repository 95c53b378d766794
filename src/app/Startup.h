// The few steps of start-up that differ between the two systems; app/windows and app/linux each
// implement them, and the build picks one.
#pragma once

#include "diag/Session.h"
#include "run/RunContext.h"

#include <optional>

#include <string>

class CVestrelApp;

namespace app {

// Reads the technician's switches where the system hands them to the application object
// (Windows), setting the session's options when a log or trace is asked for and the run's
// strictness (--strict); where main() has already read the command line (Linux), opens the
// default log when the command line named none.
void ReadSystemSwitches(std::optional<diag::SessionOptions>& session, CRunContext& run);
// Where the system hands the switches to the application object (Windows): false, with the
// reason in `error`, when --log or --trace names a file they must not write (a device or serial
// port, an image file, or each other), before anything is opened. Where main() has read the
// command line (Linux) it has checked them already: true.
bool OutputPathsAllowed(const diag::SessionOptions& session, std::string& error);
// Tells the user that the log or the trace cannot be written (`error`), and why (`reason`, the
// system's words), in the system's usual way.
void ReportSessionStartFailure(const std::string& error, const std::string& reason);
// Another copy runs (it was brought to the front): where that copy holds this one's device
// (Linux), the run ends as "device busy".
void AnotherCopyRuns(CRunContext& run);
// After the wizard has closed: where the exit status does not carry the outcome (Windows), the
// log gets it here; on Linux main() writes it together with the exit status.
void AfterWizard(CVestrelApp& app, CRunContext& run);

} // namespace app
