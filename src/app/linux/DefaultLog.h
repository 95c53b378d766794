// The log every run on Linux writes when --log is not given: a technician who comes back after a
// failed run finds what happened without having thought of asking for it. It lives where the XDG
// base directories put state a program keeps between runs. Each run has a file of its own, named by
// its start time and its device, so that two copies for two handsets each keep their log.
#pragma once

#include "diag/RunLogs.h"
#include "diag/Session.h"

#include <ctime>
#include <optional>
#include <string>

namespace vestrel {

using diag::CreateRunLog;
using diag::DefaultLogDirectory;
using diag::IsRunLogName;
using diag::kKeptLogs;
using diag::kLatestLogLink;
using diag::LinkLatestLog;
using diag::PruneRunLogs;
using diag::RunLogStem;
using diag::ShortenHome;

// The start-up's side. main() asks for the default log when the command line named none; the
// application object opens it (OpenDefaultLog, from app::ReadSystemSwitches) once this copy is
// known to be the only one for its device, so that a copy that is refused leaves no empty log. A
// default log that cannot be written does not stop the run: it is said once on stderr and the
// run goes on without a log.
void AskForDefaultLog(std::string directory);
void OpenDefaultLog(std::optional<diag::SessionOptions>& session);

} // namespace vestrel
