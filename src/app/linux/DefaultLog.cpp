#include "app/linux/DefaultLog.h"

#include "platform/posix/ui/UiModel.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vestrel {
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

std::string Numbered(const std::string& path, int n) {
    return path + "." + std::to_string(n);
}

std::string& Requested() {
    static std::string path;
    return path;
}

} // namespace

std::string DefaultLogPath(const char* xdgStateHome, const char* home) {
    std::string base;
    if (xdgStateHome != nullptr && xdgStateHome[0] == '/')
        base = xdgStateHome;
    else if (home != nullptr && home[0] == '/')
        base = std::string(home) + "/.local/state";
    else
        return "";
    while (base.size() > 1 && base.back() == '/')
        base.pop_back();
    return base + "/vestrel/vestrel.log";
}

int PrepareDefaultLog(const std::string& path, int keep, std::string& why) {
    const std::string dir = Parent(path);
    if (!MakeDirectories(dir, why))
        return -1;
    const int lock = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (lock < 0) {
        why = dir + ": " + std::strerror(errno);
        return -1;
    }
    if (flock(lock, LOCK_EX | LOCK_NB) != 0) {
        why = errno == EWOULDBLOCK ? "another copy of vestrel is writing it"
                                   : dir + ": " + std::strerror(errno);
        close(lock);
        return -1;
    }
    // Oldest first, so that nothing is overwritten before it has moved on. A missing one is no
    // failure; one that cannot be moved leaves the log to be overwritten, which the check below
    // does not prevent: a log of this run matters more than one of an earlier run.
    std::remove(Numbered(path, keep).c_str());
    for (int n = keep - 1; n >= 1; --n)
        std::rename(Numbered(path, n).c_str(), Numbered(path, n + 1).c_str());
    if (keep >= 1)
        std::rename(path.c_str(), Numbered(path, 1).c_str());
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        why = std::strerror(errno);
        close(lock);
        return -1;
    }
    close(fd);
    return lock;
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

void AskForDefaultLog(std::string path) {
    Requested() = path.empty() ? std::string("\n") : std::move(path); // "\n": asked, but no place
}

void OpenDefaultLog(std::optional<diag::SessionOptions>& session) {
    const std::string path = Requested();
    if (path.empty() || !session || !session->logPath.empty())
        return;
    if (path == "\n") {
        std::fprintf(stderr, "vestrel: this run writes no log: neither XDG_STATE_HOME nor HOME names a "
                             "directory (--log FILE chooses one)\n");
        return;
    }
    std::string why;
    // Kept open for the rest of the process: the lock lasts as long as the log is written.
    if (PrepareDefaultLog(path, kKeptLogs, why) < 0) {
        std::fprintf(stderr,
                     "vestrel: this run writes no log: the default log %s cannot be written: %s "
                     "(--log FILE chooses another)\n",
                     path.c_str(), why.c_str());
        return;
    }
    session->logPath = ui::FromUtf8(path);
}

} // namespace vestrel
