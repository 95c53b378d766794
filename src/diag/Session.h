// The technician's record of a run: the log (--log), the wire trace (--trace) and the progress
// model the terminal shows, all fed by one observer of the wire and of the flashing sequence.
#pragma once

#include "diag/Progress.h"
#include "run/RunContext.h"

#include <string>

class IUiEventListener;

namespace diag {

struct SessionOptions {
    std::wstring logPath;   // empty: no log
    std::wstring tracePath; // empty: no trace
    std::string device;     // for the log
    // Watch the wire even without a log or trace (the terminal's progress).
    bool progress = true;
};

// Opens the files and starts watching the run (its observers are plugged into `run`); false with
// the reason when a file cannot be written. The start-up calls it once the program knows it is
// the only copy (a second copy must not empty the first one's log). The image directory is the
// current directory.
bool StartSession(const SessionOptions& options, CRunContext& run, std::string& error);
// Unplugs the observers from `run`, writes the outcome (nullptr: none to write) and closes the
// files.
void EndSession(CRunContext& run, const char* outcome);

// The progress model of the session, or nullptr.
const CProgressModel* SessionProgress();

// A line in the log, with the time; nothing without a log. Safe from any thread.
void LogLine(const std::string& text);
void LogLine(const std::wstring& text);

// What the wizard's user sees and does, beside the wire's story: a user-interface event as one
// log line, its line breaks written as \n.
void LogUiEvent(const std::wstring& line);
// The listener the application hands to the window model: it logs each event with LogUiEvent.
IUiEventListener& UiEventLog();

} // namespace diag
