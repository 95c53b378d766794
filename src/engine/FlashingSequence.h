// The one run of the flashing phases on the worker thread.
#pragma once

#include "protocol/PhaseHost.h"

// Runs the phases in order on `host`: 1 after a complete run (Finish offered), 0 after a failure
// (reported by the failing phase, the port closed and the bars reset).
UINT RunFlashingSequence(CPhaseHost& host);
