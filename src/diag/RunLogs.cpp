#include "diag/RunLogs.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace diag {
namespace {

std::string Parent(const std::string& path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos || slash == 0 ? std::string("/") : path.substr(0, slash);
}

// mkdir -p, each new directory private to the user.
bool MakeDirectories(const std::string& dir, std::string& why) {
    struct stat st {};
    if (stat(dir.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode))
            return true;
        why = dir + " is not a directory";
        return false;
    }
    if (dir != "/" && !MakeDirectories(Parent(dir), why))
        return false;
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        why = dir + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

bool SafeNameChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '_' || c == '-';
}

} // namespace

std::string DefaultLogDirectory(const char* xdgStateHome, const char* home) {
    std::string base;
    if (xdgStateHome != nullptr && xdgStateHome[0] == '/')
        base = xdgStateHome;
    else if (home != nullptr && home[0] == '/')
        base = std::string(home) + "/.local/state";
    else
        return "";
    while (base.size() > 1 && base.back() == '/')
        base.pop_back();
    return base + "/vestrel";
}

std::string RunLogStem(std::time_t startUtc, const std::string& device) {
    std::tm tm{};
    gmtime_r(&startUtc, &tm);
    char when[32];
    std::strftime(when, sizeof when, "%Y-%m-%dT%H-%M-%S", &tm);
    std::string base = device;
    while (base.size() > 1 && base.back() == '/')
        base.pop_back();
    if (const auto slash = base.find_last_of('/'); slash != std::string::npos)
        base.erase(0, slash + 1);
    for (char& c : base)
        if (!SafeNameChar(c))
            c = '_';
    // Neither empty nor a leading '.': the name stays visible and cannot read as "." or "..".
    if (base.empty() || base.front() == '.')
        base.insert(0, "device");
    if (base.size() > 64)
        base.resize(64);
    return std::string(when) + "_" + base;
}

bool IsRunLogName(const std::string& name) {
    static constexpr std::string_view shape = "0000-00-00T00-00-00_";
    static constexpr std::string_view suffix = ".log";
    if (name.size() < shape.size() + 1 + suffix.size() ||
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
        return false;
    for (std::size_t i = 0; i < shape.size(); ++i) {
        const char c = name[i];
        if (shape[i] == '0' ? (c < '0' || c > '9') : c != shape[i])
            return false;
    }
    for (std::size_t i = shape.size(); i < name.size() - suffix.size(); ++i)
        if (!SafeNameChar(name[i]))
            return false;
    return true;
}

std::string CreateRunLog(const std::string& dir, const std::string& stem, std::string& why) {
    if (!MakeDirectories(dir, why))
        return "";
    // A hundred copies started in one second for devices of one name is far past any bench.
    for (int n = 1; n <= 100; ++n) {
        std::string path = dir;
        path += '/';
        path += stem;
        if (n != 1) {
            path += '-';
            path += std::to_string(n);
        }
        path += ".log";
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd >= 0) {
            close(fd);
            return path;
        }
        if (errno != EEXIST) {
            why = path + ": " + std::strerror(errno);
            return "";
        }
    }
    why = dir + ": every name for " + stem + " is taken";
    return "";
}

void PruneRunLogs(const std::string& dir, int keep) {
    DIR* listing = opendir(dir.c_str());
    if (listing == nullptr)
        return;
    std::vector<std::string> logs;
    while (const dirent* entry = readdir(listing)) {
        const std::string name = entry->d_name;
        struct stat st {};
        // Regular files only: a link or directory that happens to match is not ours to remove.
        std::string path = dir;
        path += '/';
        path += name;
        if (IsRunLogName(name) && lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode))
            logs.push_back(name);
    }
    closedir(listing);
    if (keep < 0 || logs.size() <= static_cast<std::size_t>(keep))
        return;
    // The start time leads the name, so the order of names is the order of runs.
    std::sort(logs.begin(), logs.end());
    const std::size_t surplus = logs.size() - static_cast<std::size_t>(keep);
    // Another copy pruning at the same moment may have removed one already: no matter.
    for (std::size_t i = 0; i < surplus; ++i)
        unlink((dir + "/" + logs[i]).c_str());
}

void LinkLatestLog(const std::string& dir, const std::string& name) {
    const std::string link = dir + "/" + kLatestLogLink;
    struct stat st {};
    if (lstat(link.c_str(), &st) == 0 && !S_ISLNK(st.st_mode))
        return;
    const std::string fresh = dir + "/." + kLatestLogLink + "." + std::to_string(getpid());
    unlink(fresh.c_str());
    // Relative, so the link still leads to the log when the directory is moved or copied.
    if (symlink(name.c_str(), fresh.c_str()) != 0)
        return;
    if (std::rename(fresh.c_str(), link.c_str()) != 0)
        unlink(fresh.c_str());
}

std::string ShortenHome(const std::string& path, const char* home) {
    if (home == nullptr || home[0] != '/')
        return path;
    std::string prefix = home;
    while (prefix.size() > 1 && prefix.back() == '/')
        prefix.pop_back();
    if (prefix == "/" || path.compare(0, prefix.size(), prefix) != 0 ||
        (path.size() > prefix.size() && path[prefix.size()] != '/'))
        return path;
    // Built by appending: GCC 12's fortified string code warns about "~" + substr as a
    // possible overlap, a false alarm that the package build turns into an error.
    std::string shortened(1, '~');
    shortened.append(path, prefix.size(), std::string::npos);
    return shortened;
}

} // namespace diag
