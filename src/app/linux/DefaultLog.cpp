/*
 * AskForDefaultLog stores main()'s chosen directory in a static, or a lone newline when none could
 * be named. OpenDefaultLog later reads it and, only for a session that has no log path yet,
 * creates the run's log there, prunes old logs, links the latest and sets the session's path.
 */
#include "app/linux/DefaultLog.h"

#include "platform/posix/ui/UiModel.h"

#include <cstdio>

namespace vestrel {
namespace {

std::string& Requested() {
    static std::string directory;
    return directory;
}

} // namespace

void AskForDefaultLog(std::string directory) {
    Requested() = directory.empty() ? std::string("\n") : std::move(directory); // "\n": asked, but no place
}

void OpenDefaultLog(std::optional<diag::SessionOptions>& session) {
    const std::string dir = Requested();
    if (dir.empty() || !session || !session->logPath.empty())
        return;
    if (dir == "\n") {
        std::fprintf(stderr, "vestrel: this run writes no log: neither XDG_STATE_HOME nor HOME names a "
                             "directory (--log FILE chooses one)\n");
        return;
    }
    std::string why;
    const std::string path = CreateRunLog(dir, RunLogStem(std::time(nullptr), session->device), why);
    if (path.empty()) {
        std::fprintf(stderr,
                     "vestrel: this run writes no log: no log can be made in %s: %s "
                     "(--log FILE chooses another place)\n",
                     dir.c_str(), why.c_str());
        return;
    }
    PruneRunLogs(dir, kKeptLogs);
    // Strips dir and one separator, so the link is given the log's name within dir.
    LinkLatestLog(dir, path.substr(dir.size() + 1));
    session->logPath = ui::FromUtf8(path);
}

} // namespace vestrel
