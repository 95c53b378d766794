/*
 * Starts a child with fork and execv and watches it through three close-on-exec pipes: its stdout,
 * its stderr, and a report pipe on which the child writes the errno of a failed dup2 or exec.
 * Start waits until that pipe gives either an errno or its end, which comes when a successful exec
 * drops the last write end, so a failed exec is told apart from one that ran. Afterwards the
 * caller polls ReadOut, ReadErr and Ended.
 */
#include "platform/posix/os/ChildProcess.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vestrel {
namespace {

void CloseFd(int& fd) {
    if (fd >= 0)
        close(fd);
    fd = -1;
}

// In the child, between fork and exec: only async-signal-safe calls.
[[noreturn]] void ExecChild(const char* program, char* const* argv, int nullFd, int outFd, int errFd,
                            int reportFd, pid_t parent) {
    if (prctl(PR_SET_PDEATHSIG, SIGTERM) != 0 || getppid() != parent)
        _exit(127); // the parent died before the death signal was set: nobody would watch this run
    setpgid(0, 0);
    // dup2 clears close-on-exec on 0, 1 and 2, so these survive the exec while the pipe ends they
    // copy close with it.
    if (dup2(nullFd, STDIN_FILENO) < 0 || dup2(outFd, STDOUT_FILENO) < 0 || dup2(errFd, STDERR_FILENO) < 0) {
        const int e = errno;
        (void)!write(reportFd, &e, sizeof e);
        _exit(127);
    }
    // The parent's handlers are gone with the exec; what it ignores or blocks must not carry over.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int s : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGQUIT})
        signal(s, SIG_DFL);
    // Every other descriptor closed: the child must not hold another handset's tty or pipes.
    const long max = sysconf(_SC_OPEN_MAX);
    // 65536 bounds the loop when sysconf gives no limit or a huge one; reportFd stays open to
    // carry an exec failure and closes by itself at a successful exec.
    for (int fd = 3; fd < (max > 0 && max < 65536 ? max : 65536); ++fd)
        if (fd != reportFd)
            close(fd);
    execv(program, argv);
    const int e = errno;
    (void)!write(reportFd, &e, sizeof e);
    _exit(127);
}

} // namespace

ChildProcess::~ChildProcess() {
    CloseFd(m_out);
    CloseFd(m_err);
}

bool ChildProcess::Start(const std::string& program, const std::vector<std::string>& args, std::string& why) {
    std::vector<char*> argv;
    argv.reserve(args.size() + 1);
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    int out[2] = {-1, -1}, err[2] = {-1, -1}, report[2] = {-1, -1};
    const int nullFd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    auto fail = [&](const std::string& what, int e) {
        why = what + ": " + std::strerror(e);
        for (int* p : {out, err, report}) {
            CloseFd(p[0]);
            CloseFd(p[1]);
        }
        if (nullFd >= 0)
            close(nullFd);
        return false;
    };
    if (nullFd < 0)
        return fail("/dev/null", errno);
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0 || pipe2(report, O_CLOEXEC) != 0)
        return fail("pipe", errno);
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid < 0)
        return fail("fork", errno);
    if (pid == 0)
        ExecChild(program.c_str(), argv.data(), nullFd, out[1], err[1], report[1], parent);
    // Both sides set the group, so a signal sent right after Start reaches the child's own group.
    setpgid(pid, pid);
    close(nullFd);
    // The parent must drop its write ends: with report[1] still open here, the read below would
    // never see the end after a successful exec.
    CloseFd(out[1]);
    CloseFd(err[1]);
    CloseFd(report[1]);
    int childErrno = 0;
    ssize_t n;
    do
        n = read(report[0], &childErrno, sizeof childErrno);
    while (n < 0 && errno == EINTR);
    CloseFd(report[0]);
    m_pid = pid;
    m_out = out[0];
    m_err = err[0];
    fcntl(m_out, F_SETFL, fcntl(m_out, F_GETFL) | O_NONBLOCK);
    fcntl(m_err, F_SETFL, fcntl(m_err, F_GETFL) | O_NONBLOCK);
    // A full errno means the exec failed: a missing program writes ENOENT, giving the program name
    // and its strerror text. The child, exiting with 127, is reaped so it leaves no zombie.
    if (n == static_cast<ssize_t>(sizeof childErrno)) {
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        m_ended = true;
        m_status = 127;
        why = program + ": " + std::strerror(childErrno);
        CloseFd(m_out);
        CloseFd(m_err);
        return false;
    }
    return true;
}

// Drains the pipe: true at EAGAIN, when more may come; false at end of file or any other error,
// with fd closed, and at once from then on.
bool ChildProcess::ReadSome(int& fd, std::string& into) {
    if (fd < 0)
        return false;
    char buffer[4096];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n > 0) {
            into.append(buffer, static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EAGAIN)
            return true;
        CloseFd(fd);
        return false;
    }
}

bool ChildProcess::Ended(int& exitStatus) {
    if (!m_ended && m_pid > 0) {
        int status = 0;
        pid_t got;
        do
            got = waitpid(m_pid, &status, WNOHANG);
        while (got < 0 && errno == EINTR);
        if (got == m_pid) {
            m_ended = true;
            // Kept because a reaped pid cannot be waited for again: exit 3 gives 3, death by
            // SIGTERM gives 128 + 15 = 143.
            m_status = WIFEXITED(status)     ? WEXITSTATUS(status)
                       : WIFSIGNALED(status) ? 128 + WTERMSIG(status)
                                             : 255;
        }
    }
    exitStatus = m_status;
    return m_ended;
}

// Only while not reaped, since after that the pid may belong to another process; the signal goes
// to the child's pid, not its group.
void ChildProcess::Signal(int signal) const {
    if (m_pid > 0 && !m_ended)
        kill(m_pid, signal);
}

} // namespace vestrel
