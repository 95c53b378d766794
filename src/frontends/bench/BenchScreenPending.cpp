// TEMPORARY, replaced when the bench screen lands: the terminal face of the bench is not built in
// this branch, so asking for it refuses and says how to run the bench without it.
#include "frontends/bench/BenchView.h"

#include <cstdio>

namespace bench {

bool AskBenchConsent(const BenchConsent&) {
    std::fprintf(stderr, "vestrel: bench: the bench screen is not built yet; use --json --yes\n");
    return false;
}

std::unique_ptr<IBenchFace> MakeBenchScreen(bool) {
    return nullptr;
}

} // namespace bench
