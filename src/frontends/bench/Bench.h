// `vestrel --bench`: one image set checked once, one consent, then a run of `vestrel --unattended
// --json` for every handset plugged in, a row per port. main() parses the command line into
// BenchOptions; RunBench does the rest and returns the exit status.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace bench {

struct BenchOptions {
    std::vector<std::string> ids; // --usb-id, lower case; empty: the udev rule's
    std::string devicesDir;       // --bench-devices: watch this directory instead of the USB bus
    std::string images;           // absolute
    bool yes = false;
    bool json = false;
    bool quiet = false;
    bool strict = false;
    int count = 0; // 0: until stopped
    std::optional<unsigned long> silenceLimit;
    std::string logDir; // the state directory the runs' logs and the bench's go to
    std::string program = "/proc/self/exe";
    std::string sysfs = "/sys", dev = "/dev", proc = "/proc";
    std::vector<std::string> rulesFiles = {"/etc/udev/rules.d/60-vestrel-handset.rules",
                                           "/usr/lib/udev/rules.d/60-vestrel-handset.rules",
                                           "/lib/udev/rules.d/60-vestrel-handset.rules"};
};

int RunBench(const BenchOptions& options);

} // namespace bench
