/*
 * Turns udev rules text and scans of a device directory or of USB ttys into Sightings, and folds
 * those into a PortTable whose rows stay sorted by port. A watcher's Scan result goes to
 * PortTable::Scan, which returns PortChanges; the loop calls RunStarted after a Start and RunEnded
 * when the run finishes. Running, Done and Failed rows are left alone by later scans until the
 * port has had no tty for goneAfterMs. m_lastSeen is written by both Scan and RunEnded, so the
 * unplug timer counts from whichever came later.
 */
#include "frontends/bench/BenchModel.h"

#include "platform/posix/os/DeviceHolders.h"
#include "platform/posix/os/UsbClaim.h"
#include "platform/posix/os/UsbPort.h"

#include <algorithm>
#include <cctype>
#include <dirent.h>
#include <sstream>
#include <sys/stat.h>

namespace bench {
namespace {

// The value of KEY=="value" on a rules line, "" when the line has no such match.
std::string MatchValue(const std::string& line, const std::string& key) {
    // Each hit moves `at` past the key, so a hit that does not match carries the search on to the
    // next occurrence in the line.
    std::size_t at = 0;
    while ((at = line.find(key, at)) != std::string::npos) {
        // A whole key: not the tail of a longer one (ATTR{idVendor} inside ATTRS{idVendor}).
        const bool whole = at == 0 || line[at - 1] == ' ' || line[at - 1] == '\t' || line[at - 1] == ',';
        std::size_t p = at + key.size();
        at = p;
        if (!whole)
            continue;
        while (p < line.size() && (line[p] == ' ' || line[p] == '\t'))
            ++p;
        // A key with no "==" after it (a single '=' or other operator) is not a match, and the
        // search goes on.
        if (line.compare(p, 2, "==") != 0)
            continue;
        p += 2;
        while (p < line.size() && (line[p] == ' ' || line[p] == '\t'))
            ++p;
        if (p >= line.size() || line[p] != '"')
            continue;
        const std::size_t end = line.find('"', p + 1);
        // A value with no closing quote ends the search with "", even if a later occurrence of the
        // key would match.
        if (end == std::string::npos)
            return "";
        return line.substr(p + 1, end - p - 1);
    }
    return "";
}

bool IsHex4(const std::string& s) {
    return s.size() == 4 &&
           std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isxdigit(c) != 0; });
}

std::string Lower(std::string s) {
    for (char& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

} // namespace

std::optional<std::string> ParseUsbId(const std::string& text) {
    // "05C6:1234" has length 9 and ':' at index 4, so it gives "05c6:1234"; "5C6:1234" has length
    // 8 and gives nothing.
    if (text.size() != 9 || text[4] != ':' || !IsHex4(text.substr(0, 4)) || !IsHex4(text.substr(5)))
        return std::nullopt;
    return Lower(text);
}

std::vector<std::string> UsbIdsInRules(const std::string& rulesText) {
    std::vector<std::string> ids;
    std::istringstream lines(rulesText);
    std::string line;
    while (std::getline(lines, line)) {
        const std::size_t first = line.find_first_not_of(" \t");
        // Blank lines and lines whose first non-blank character is '#' are skipped.
        if (first == std::string::npos || line[first] == '#')
            continue;
        if (MatchValue(line, "SUBSYSTEM") != "tty")
            continue;
        const std::string vendor = MatchValue(line, "ATTRS{idVendor}");
        const std::string product = MatchValue(line, "ATTRS{idProduct}");
        if (!IsHex4(vendor) || !IsHex4(product))
            continue;
        std::string id = vendor;
        id += ':';
        id += product;
        // The id is lowered before the duplicate check, so "05C6:1234" and "05c6:1234" in two
        // lines give one entry, in the order first seen.
        id = Lower(id);
        if (std::find(ids.begin(), ids.end(), id) == ids.end())
            ids.push_back(id);
    }
    return ids;
}

PortRow& PortTable::RowFor(const std::string& port) {
    // lower_bound gives the sorted insert point, so m_rows stays ordered by port. An insert can
    // move the vector's storage, so references to rows are valid only until the next new port.
    auto it = std::lower_bound(m_rows.begin(), m_rows.end(), port,
                               [](const PortRow& row, const std::string& p) { return row.port < p; });
    if (it == m_rows.end() || it->port != port) {
        PortRow row;
        row.port = port;
        it = m_rows.insert(it, row);
    }
    return *it;
}

// Unlike RowFor, this never adds a row; it returns nullptr for a port it does not know.
PortRow* PortTable::Row(const std::string& port) {
    for (PortRow& row : m_rows)
        if (row.port == port)
            return &row;
    return nullptr;
}

int PortTable::Running() const {
    return static_cast<int>(std::count_if(m_rows.begin(), m_rows.end(),
                                          [](const PortRow& r) { return r.state == PortState::Running; }));
}

std::vector<PortChange> PortTable::Scan(const std::vector<Sighting>& seen, long long nowMs, bool stopping) {
    std::vector<PortChange> changes;
    std::set<std::string> present;
    for (const Sighting& s : seen) {
        // Every sighted port counts as present, including Running, Done and Failed ones skipped
        // below, so they are never timed out as gone while their tty shows.
        present.insert(s.port);
        m_lastSeen[s.port] = nowMs;
        PortRow& row = RowFor(s.port);
        // A run's handset, or one whose run has ended and that waits to be unplugged: the tty
        // coming and going is the run's (a reboot) or the technician's business, not a new handset.
        if (row.state == PortState::Running || row.state == PortState::Done || row.state == PortState::Failed)
            continue;
        row.device = s.device;
        row.serial = s.serial;
        row.usbId = s.usbId;
        // Ignored and Held rows give a change only when the state or the reason differs from the
        // last scan, not on every scan.
        if (s.kind != Sighting::Kind::Free) {
            const PortState state = s.kind == Sighting::Kind::Ignored ? PortState::Ignored : PortState::Held;
            if (row.state != state || row.why != s.why)
                changes.push_back({PortChange::Kind::Ignored, s.port});
            row.state = state;
            row.why = s.why;
            continue;
        }
        // Newly plugged in, or free after being held: worth a line once.
        if (m_present.count(s.port) == 0 || row.state != PortState::Empty)
            changes.push_back({PortChange::Kind::Seen, s.port});
        row.state = PortState::Empty;
        row.why.clear();
        if (!stopping)
            changes.push_back({PortChange::Kind::Start, s.port});
    }
    // Rows not found by this scan that are Ignored, Held, Done or Failed go back to Empty. With
    // goneAfterMs 1000 and the port last seen at 5000, a scan at 5800 keeps the row and one at
    // 6000 reports Gone.
    for (PortRow& row : m_rows) {
        if (present.count(row.port) != 0 || row.state == PortState::Running)
            continue;
        if (row.state == PortState::Empty)
            continue;
        if (nowMs - m_lastSeen[row.port] < m_goneAfterMs)
            continue;
        row.state = PortState::Empty;
        row.why.clear();
        changes.push_back({PortChange::Kind::Gone, row.port});
    }
    m_present = std::move(present);
    return changes;
}

void PortTable::RunStarted(const std::string& port, long long nowMs) {
    PortRow& row = RowFor(port);
    // Only the port's identity and its run count outlive a new run; every other field goes back to
    // its default, so nothing from the last run stays on the row.
    const std::string port_ = row.port, device = row.device, serial = row.serial, usbId = row.usbId;
    const int runs = row.runs;
    row = PortRow{};
    row.port = port_;
    row.device = device;
    row.serial = serial;
    row.usbId = usbId;
    row.runs = runs + 1;
    row.state = PortState::Running;
    row.startedMs = nowMs;
}

void PortTable::RunEnded(const std::string& port, bool succeeded, long long nowMs) {
    PortRow& row = RowFor(port);
    row.state = succeeded ? PortState::Done : PortState::Failed;
    // Integer division truncates: a run started at 1000 that ends at 4500 shows 3 seconds.
    row.elapsedSeconds = (nowMs - row.startedMs) / 1000;
    row.waitText.clear();
    row.waitSecondsLeft.reset();
    // Unplugged is counted from the run's end: the handset may have gone while it ran.
    m_lastSeen[port] = std::max(m_lastSeen[port], nowMs);
}

std::vector<Sighting> DeviceDirWatcher::Scan() {
    std::vector<Sighting> seen;
    std::set<std::string> now;
    DIR* d = opendir(m_dir.c_str());
    // An unreadable directory clears m_last, so every entry must again be seen on two scans before
    // it is reported.
    if (d == nullptr) {
        m_last.clear();
        return seen;
    }
    std::vector<std::string> names;
    while (const dirent* e = readdir(d)) {
        const std::string name = e->d_name;
        if (!name.empty() && name[0] != '.')
            names.push_back(name);
    }
    closedir(d);
    // Sorting gives the sightings in name order whatever order readdir returns.
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        const std::string path = m_dir + "/" + name;
        struct stat st {};
        // stat follows the link; an entry that leads nowhere or not to a character device is left
        // out of `now` too.
        if (stat(path.c_str(), &st) != 0 || !S_ISCHR(st.st_mode))
            continue;
        now.insert(name);
        // The first scan that finds an entry only records it. It is reported from the next scan on
        // while it is still there.
        if (m_last.count(name) == 0)
            continue;
        Sighting s;
        s.port = name;
        s.device = path;
        const auto holders = vestrel::FindDeviceHolders(st.st_rdev, vestrel::PtsIndexOf(path), m_procRoot);
        if (!holders.empty()) {
            s.kind = Sighting::Kind::Held;
            s.why = "held by " + vestrel::DescribeHolders(holders);
        }
        seen.push_back(std::move(s));
    }
    m_last = std::move(now);
    return seen;
}

std::vector<Sighting> UsbWatcher::Scan() const {
    std::vector<Sighting> seen;
    std::set<std::string> ports;
    // By kernel name; a device with several ttys shows on one row, its first.
    for (const auto& [tty, place] : vestrel::UsbTtys(m_roots.sysfs)) {
        // The first tty seen for a port path is the one reported; any later tty on the same port
        // is dropped.
        if (!ports.insert(place.portPath).second)
            continue;
        Sighting s;
        s.port = place.portPath;
        s.device = m_roots.dev + "/" + tty;
        s.serial = place.serial;
        s.usbId = Lower(place.vendor + ":" + place.product);
        // The id is lower-cased before this comparison. An id that is not listed is Ignored, and
        // nobody holding it is checked.
        if (std::find(m_ids.begin(), m_ids.end(), s.usbId) == m_ids.end()) {
            s.kind = Sighting::Kind::Ignored;
            s.why = "USB id " + s.usbId + " not named";
        } else {
            struct stat st {};
            std::vector<vestrel::DeviceHolder> holders;
            if (stat(s.device.c_str(), &st) == 0 && S_ISCHR(st.st_mode))
                holders = vestrel::FindDeviceHolders(st.st_rdev, vestrel::PtsIndexOf(s.device), m_roots.proc);
            std::string what = "held by ";
            // A process with the device open takes precedence. The port's claim is checked only
            // when there is none, and the reason's wording tells the two apart.
            if (holders.empty()) {
                holders = vestrel::UsbClaimHolders(s.port);
                what = "port claimed by ";
            }
            if (!holders.empty()) {
                s.kind = Sighting::Kind::Held;
                s.why = what + vestrel::DescribeHolders(holders);
            }
        }
        seen.push_back(std::move(s));
    }
    return seen;
}

} // namespace bench
