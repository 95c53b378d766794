// The run logs Vestrel keeps in the user's state directory: their names, their creation, the
// pruning of old ones and the link to the newest. Pure file work, shared by the start-up's default
// log and the bench, which makes a log for each run it starts.
#pragma once

#include <ctime>
#include <string>

namespace diag {

// How many run logs the state directory keeps: the oldest beyond these go when a run starts.
inline constexpr int kKeptLogs = 200;

// The name of the link to the newest run's log, beside the run logs.
inline constexpr const char* kLatestLogLink = "vestrel.log";

// $XDG_STATE_HOME/vestrel, or $HOME/.local/state/vestrel when XDG_STATE_HOME is unset, empty or
// relative (the XDG rule: such a value is ignored); "" when neither gives a place.
std::string DefaultLogDirectory(const char* xdgStateHome, const char* home);

// "2026-12-13T15-20-01_ttyACM0": the run's start in UTC (dashes, not colons, which some file
// systems and tools refuse) and the base name of its device, anything but letters, digits, '.',
// '_' and '-' made '_' so that a device name cannot lead the file out of the directory.
std::string RunLogStem(std::time_t startUtc, const std::string& device);

// Whether `name` is one of our run logs: the stem above, optionally "-N", then ".log". Only these
// are ever removed from the directory.
bool IsRunLogName(const std::string& name);

// Makes the directory (mode 0700: a log names devices and files) and creates a new, empty log in
// it, stem.log, or stem-2.log, stem-3.log ... when a copy started in the same second for a device
// of the same name has taken it: created exclusively, so no two runs ever share or clobber a file.
// Returns the log's path, or "" with the reason.
std::string CreateRunLog(const std::string& dir, const std::string& stem, std::string& why);

// Removes the oldest run logs beyond `keep` (by the start time in their names); files of any
// other name are left alone.
void PruneRunLogs(const std::string& dir, int keep);

// Points dir/vestrel.log at the log `name`, replaced in one step so a reader never finds it
// missing. A regular file of that name is a log in its own right and is left as it is.
void LinkLatestLog(const std::string& dir, const std::string& name);

// `path` with the user's home shown as "~", for messages.
std::string ShortenHome(const std::string& path, const char* home);

} // namespace diag
