// The technician's record of a run: the log (--log), the wire trace (--trace) and the progress
// model the terminal shows, all fed by one observer of the wire, of the flashing sequence and of
// the user interface.
//
// Whatever thread reports (the worker included, which may be stopped by force at any moment)
// only puts a fixed-size record into a ring, without a lock or an allocation. A writer thread of
// the session's own decodes the records and writes the files; the image files are hashed by
// another in the background, and each hash reaches the log before its file is sent.
#pragma once

#include "diag/Progress.h"
#include "link/WireIo.h"
#include "platform/Afx.h"
#include "run/RunContext.h"

#include <memory>
#include <string>

namespace diag {

struct SessionOptions {
    std::wstring logPath;   // empty: no log
    std::wstring tracePath; // empty: no trace
    std::string device;     // for the log
    // Watch the wire even without a log or trace (the terminal's progress).
    bool progress = true;
};

class CSession final : public CWireObserver, public CRunObserver, public IUiEventListener {
public:
    ~CSession() override;
    CSession(const CSession&) = delete;
    CSession& operator=(const CSession&) = delete;

    // Stops watching the run, writes what is still on its way and the outcome (nullptr: none),
    // and closes the files. The object stays a listener that writes nothing: a worker stopped
    // late may still report to it.
    void End(const char* outcome);
    const CProgressModel& Progress() const;

    void OnSent(const BYTE* data, DWORD count) override;
    void OnReceived(const BYTE* data, DWORD count) override;
    void OnFailed(bool reading, DWORD error) override;
    void OnWaitBegins(RunWait wait, DWORD totalMs) override;
    void OnWaitEnds(RunWait wait) override;
    void OnRunEnds(bool complete) override;
    void OnLogLine(std::string_view text) override;
    // What the wizard's user sees and does: one log line, its line breaks written as \n.
    void OnUiEvent(const std::wstring& line) override;

    struct Impl;

private:
    explicit CSession(std::unique_ptr<Impl> impl);
    friend bool StartSession(const SessionOptions&, CRunContext&, std::unique_ptr<CSession>&, std::string&);
    std::unique_ptr<Impl> m_impl;
};

// Opens the files and starts watching `run` (the session is plugged into it as its observers);
// false with the reason when a file cannot be written. `session` stays empty when nothing is
// asked for. The start-up calls it once the program knows it is the only copy (a second copy
// must not empty the first one's log). The image directory is the current directory.
bool StartSession(const SessionOptions& options, CRunContext& run, std::unique_ptr<CSession>& session,
                  std::string& error);

} // namespace diag
