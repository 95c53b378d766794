// The log every run on Linux writes when --log is not given: a technician who comes back after a
// failed run finds what happened without having thought of asking for it. It lives where the XDG
// base directories put state a program keeps between runs, and the last few runs are kept.
#pragma once

#include "diag/Session.h"

#include <optional>
#include <string>

namespace vestrel {

// How many earlier logs are kept beside the current one: vestrel.log.1 (the last run) to .4.
inline constexpr int kKeptLogs = 4;

// $XDG_STATE_HOME/vestrel/vestrel.log, or $HOME/.local/state/vestrel/vestrel.log when
// XDG_STATE_HOME is unset, empty or relative (the XDG rule: such a value is ignored); "" when
// neither gives a place.
std::string DefaultLogPath(const char* xdgStateHome, const char* home);

// Makes the log's directory (mode 0700: a log names devices and files), takes the directory's
// lock so that a copy for another device does not rotate this one's log away, moves the earlier
// logs one up (path -> path.1 ... path.(keep-1) -> path.keep, the oldest dropped) and checks the
// new log can be written. Returns the lock's descriptor, to be kept open as long as the log is
// written, or -1 with the reason.
int PrepareDefaultLog(const std::string& path, int keep, std::string& why);

// `path` with the user's home shown as "~", for messages.
std::string ShortenHome(const std::string& path, const char* home);

// The start-up's side. main() asks for the default log when the command line named none; the
// application object opens it (OpenDefaultLog, from app::ReadSystemSwitches) once this copy is
// known to be the only one for its device, so that a copy that is refused rotates nothing. A
// default log that cannot be written does not stop the run: it is said once on stderr and the
// run goes on without a log.
void AskForDefaultLog(std::string path);
void OpenDefaultLog(std::optional<diag::SessionOptions>& session);

} // namespace vestrel
