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
#include <vector>

namespace diag {

struct SessionOptions {
    std::wstring logPath;    // empty: no log
    std::wstring tracePath;  // empty: no trace
    bool traceBytes = false; // the trace shows every frame's bytes in hex too
    std::string device;      // for the log
    // How the program was started, as the log's first lines show it (UTF-8; ShellQuoted on
    // Linux, the command line as Windows hands it over); empty: not known.
    std::string commandLine;
    // Watch the wire even without a log or trace (the terminal's progress).
    bool progress = true;
};

class CSession final : public CWireObserver, public CRunObserver, public IUiEventListener {
public:
    ~CSession() override;
    CSession(const CSession&) = delete;
    CSession& operator=(const CSession&) = delete;

    // Stops watching the run, writes what is still on its way and the outcome (nullptr: none)
    // with the exit status the program ends with, and closes the files. The object stays a
    // listener that writes nothing: a worker stopped late may still report to it.
    void End(const char* outcome, int exitStatus);
    const CProgressModel& Progress() const;
    // Once ended: what of the log and the trace could not be written, for the outcome line
    // ("log incomplete: No space left on device"); empty when both are whole.
    std::string Incomplete() const;
    // The log's system handle while the session runs (-1: no log), for a last line written
    // where nothing else may run (a signal handler ending the program at once).
    std::intptr_t LogHandle() const;

    void OnSent(const BYTE* data, DWORD count) override;
    void OnReceived(const BYTE* data, DWORD count) override;
    void OnFailed(bool reading, DWORD error, int systemError) override;
    void OnDeviceOpened(const wchar_t* name) override;
    void OnDeviceClosed() override;
    void OnWaitBegins(RunWait wait, DWORD totalMs) override;
    void OnWaitEnds(RunWait wait) override;
    void OnRunEnds(bool complete) override;
    void OnLogLine(std::string_view text) override;
    bool ImageFileDigest(const wchar_t* name, std::string& hexDigest) override;
    // What the wizard's user sees and does: one log entry; each line of a text of several lines
    // gets the stamp, the lines after the first indented under it.
    void OnUiEvent(const std::wstring& line) override;

    struct Impl;

private:
    explicit CSession(std::unique_ptr<Impl> impl);
    friend bool StartSession(const SessionOptions&, CRunContext&, std::unique_ptr<CSession>&, std::string&,
                             std::string&);
    std::unique_ptr<Impl> m_impl;
};

// Opens the files and starts watching `run` (the session is plugged into it as its observers).
// False when a file cannot be written: `error` says which ("the log file X cannot be written"),
// `reason` why, in the system's words. `session` stays empty when nothing is asked for. The
// start-up calls it once the program knows it is the only copy (a second copy must not empty
// the first one's log). The image directory is the current directory.
bool StartSession(const SessionOptions& options, CRunContext& run, std::unique_ptr<CSession>& session,
                  std::string& error, std::string& reason);

// Words a POSIX shell reads back as exactly these arguments: 'it'\''s', $'a\nb', or the word
// itself when it needs no quotes.
std::string ShellQuoted(const std::vector<std::string>& words);

// What a failed read or write of the device means, in words: "the device is no longer
// connected"; empty for an error code without words of its own.
std::string DeviceErrorWords(DWORD error);

} // namespace diag
