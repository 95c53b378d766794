// The bench's bookkeeping without processes: which USB ids it takes, what a scan of the handsets
// found, and the rows' states as scans and runs move them. The loop (Bench.cpp) feeds it; the
// tests drive it with made-up scans.
#pragma once

#include "frontends/bench/BenchView.h"

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace bench {

// "05C6:1234" -> "05c6:1234"; nothing unless it is four hex digits, ':', four hex digits.
std::optional<std::string> ParseUsbId(const std::string& text);

// The USB ids a udev rules file names for ttys: every line that is not a comment, matches
// SUBSYSTEM=="tty" and has both ATTRS{idVendor}=="xxxx" and ATTRS{idProduct}=="yyyy". In order,
// each once, lower case.
std::vector<std::string> UsbIdsInRules(const std::string& rulesText);

// What one scan found at a port.
struct Sighting {
    enum class Kind { Free, Ignored, Held };
    std::string port;
    std::string device; // what a run opens
    std::string serial;
    std::string usbId;
    Kind kind = Kind::Free;
    std::string why; // Ignored and Held: the reason
};

// What a scan changed, for the log and the JSON events.
struct PortChange {
    enum class Kind {
        Seen,    // a handset that can be flashed came to an empty port
        Ignored, // a tty that is not taken, or is held (why says which), came or changed reason
        Start,   // a run is to start at the port now (after Seen, or once a held port is free)
        Gone,    // the port has had no tty for the time it takes to count as unplugged
    };
    Kind kind;
    std::string port;
};

class PortTable {
public:
    explicit PortTable(long long goneAfterMs = 1000) : m_goneAfterMs(goneAfterMs) {}

    // One scan of every port at `nowMs` (steady clock). While `stopping`, nothing starts.
    std::vector<PortChange> Scan(const std::vector<Sighting>& seen, long long nowMs, bool stopping);
    // The loop started a run at `port` (after a Start change).
    void RunStarted(const std::string& port, long long nowMs);
    // The loop could not start it, or the run ended: Done when `succeeded`, else Failed.
    void RunEnded(const std::string& port, bool succeeded, long long nowMs);

    PortRow* Row(const std::string& port);
    const std::vector<PortRow>& Rows() const { return m_rows; }
    int Running() const;

private:
    PortRow& RowFor(const std::string& port);
    long long m_goneAfterMs;
    std::vector<PortRow> m_rows;                 // ordered by port
    std::map<std::string, long long> m_lastSeen; // the last scan that found a tty at the port
    std::set<std::string> m_present;             // the ports the last scan found
};

// The handsets in a directory of device links (--bench-devices): each entry whose name does not
// start with '.' and that leads to a character device, once it has been there on two scans in a
// row (a link is published under a temporary name and renamed, and may be caught half made).
// Held when another process has the device open. The port is the entry's name.
class DeviceDirWatcher {
public:
    explicit DeviceDirWatcher(std::string dir, std::string procRoot = "/proc")
        : m_dir(std::move(dir)), m_procRoot(std::move(procRoot)) {}
    std::vector<Sighting> Scan();

private:
    std::string m_dir;
    std::string m_procRoot;
    std::set<std::string> m_last; // the entries that led to a device on the last scan
};

// The ttys on USB: a tty whose USB id is not in `ids` is Ignored, one another process has open or
// whose port another copy of Vestrel claimed is Held. The port is the USB port path.
class UsbWatcher {
public:
    struct Roots {
        std::string sysfs = "/sys";
        std::string dev = "/dev";
        std::string proc = "/proc";
    };
    UsbWatcher(std::vector<std::string> ids, Roots roots)
        : m_ids(std::move(ids)), m_roots(std::move(roots)) {}
    std::vector<Sighting> Scan() const;

private:
    std::vector<std::string> m_ids;
    Roots m_roots;
};

} // namespace bench
