// The unattended driver's choices, from the command line.
#pragma once

#include "diag/Progress.h"
#include "platform/posix/ui/UiModel.h"
#include "run/RunContext.h"

#include <cstdint>
#include <string>

namespace ui {

struct UnattendedOptions {
    // Seconds without a byte from the handset, while an answer is awaited, before the run is
    // given up as Cancel would; 0 waits for ever.
    unsigned long silenceLimitSeconds = 120;
    // One JSON object per event on stdout, the human lines on stderr.
    bool json = false;
};

// `run`: the run it drives, which outlives the front end.
// `progress`: the transfer in figures, for the silence limit; nullptr: no limit applies.
std::unique_ptr<FrontEnd> MakeUnattendedFrontEnd(const UnattendedOptions& options, CRunContext& run,
                                                 const diag::CProgressModel* progress);

// The JSON event that tells how the programmer answered the stream-write packets of the run.
void PrintJsonStreamAnswers(const StreamAnswerCounts& counts);

// What the outcome event adds: the log's path; after a failure the step the run stopped in,
// the message its box showed, the bytes acknowledged of all, the time it took, the next step
// and the command to go on with (where that is a run with --flash-image-only). Empty texts are
// left out.
struct JsonOutcomeFacts {
    std::string log;
    bool failed = false;
    std::string phase;
    std::string message;
    std::uint64_t acked = 0;
    std::uint64_t total = 0; // 0: not known
    long long elapsedSeconds = 0;
    std::string nextStep;
    std::string command;
};

// The last JSON event of a run: its outcome and the exit status that goes with it.
void PrintJsonOutcome(const char* outcome, int exitStatus, const JsonOutcomeFacts& facts = {});

} // namespace ui
