// A child process the program starts and watches: the bench runs one copy of itself per handset.
// Started without a shell (the arguments reach it as they are), its stdin on /dev/null, its stdout
// and stderr on pipes this process reads without blocking, in a process group of its own so the
// terminal's Ctrl-C reaches only the parent (which decides what the children are told), and ended
// by the kernel with SIGTERM when the parent dies, so a bench that crashes leaves no flash running
// unwatched.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

namespace vestrel {

class ChildProcess {
public:
    ChildProcess() = default;
    ~ChildProcess(); // closes the pipes; a child still running is left to its death signal
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Starts `program` with `args` (args[0] is the name it sees). False with the reason when it
    // could not be started, the exec's failure included.
    bool Start(const std::string& program, const std::vector<std::string>& args, std::string& why);

    pid_t Pid() const { return m_pid; }
    int OutFd() const { return m_out; } // -1 once closed
    int ErrFd() const { return m_err; }

    // Reads what the pipe has now, without blocking; appends it to `into`. False once the pipe is
    // at its end (it is closed then).
    bool ReadOut(std::string& into) { return ReadSome(m_out, into); }
    bool ReadErr(std::string& into) { return ReadSome(m_err, into); }

    // Whether the child has ended, without waiting; `exitStatus` is its exit status, or 128+N when
    // signal N ended it.
    bool Ended(int& exitStatus);
    void Signal(int signal) const;

private:
    static bool ReadSome(int& fd, std::string& into);
    pid_t m_pid = -1;
    int m_out = -1;
    int m_err = -1;
    bool m_ended = false;
    int m_status = -1;
};

} // namespace vestrel
