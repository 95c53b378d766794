// The unattended run's lines on stdout and stderr, written so that they never hold up the run:
// the user-interface thread that prints them is the one the worker reports to, so a stdout that
// nobody reads (a pipe left full, a stuck ssh session) would otherwise stop the handset
// mid-sequence. A line the stream cannot take now is dropped and counted; a stream that fails
// (a reader gone: SIGPIPE is ignored, so EPIPE) is noted. The end of the run says what was lost.
#pragma once

#include <cstdio>
#include <string>

namespace ui {

// Writes `line` and a line feed to `to` when it can take them: at once for progress
// (`waitMs` 0), or within `waitMs` for a line that matters more. False when dropped or failed.
bool WriteOutputLine(std::FILE* to, const std::string& line, int waitMs = 0);

// What the run's output lost so far, in words ("12 progress lines were not printed: nobody read
// standard output in time; standard output failed: Broken pipe"); empty when nothing was lost.
std::string OutputLossText();

} // namespace ui
