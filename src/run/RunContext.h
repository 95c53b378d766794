// One run of the program, as a value: what ended it (the first failure noted wins), what the
// worker is doing (a run going on, its waits), who watches it (the run and wire observers) and
// which device it is for. The start-up creates it and hands it down to the pages, the phases and
// the port, so that none of this is process-wide and every test has a run of its own.
// Safe from any thread: the worker writes, the user-interface thread and the front ends read.
#pragma once

#include "platform/DeviceFollower.h"
#include "platform/OsApi.h"
#include "run/RunOutcome.h"
#include "run/RunState.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class CWireObserver; // link/WireIo.h: the run only carries it to the port

// How the programmer answered the stream-write packets of a run, each answer matched to its
// packet by the offset it echoes. An answer that echoes no packet's offset, or a packet already
// answered, acknowledges nothing, so a duplicate never stands in for a missing answer.
struct StreamAnswerCounts {
    std::uint64_t packets = 0;       // stream-write packets sent
    std::uint64_t inOrder = 0;       // answered while their own answer was awaited
    std::uint64_t late = 0;          // answered later: in a later packet's wait or after the close
    std::uint64_t unanswered = 0;    // no answer by the close answer
    std::uint64_t duplicates = 0;    // further answers for a packet already answered
    std::uint64_t unknownOffset = 0; // answers echoing an offset no packet of the image had

    std::uint64_t Answered() const { return inOrder + late; }
    // Anything a technician should hear of.
    bool AnythingAmiss() const { return late + unanswered + duplicates + unknownOffset != 0; }
};

// "6 of 81 stream write packets were not answered (75 in order, 0 late; 1 duplicate answer,
// 0 answers with an unknown offset)", for the end of a run.
std::string StreamAnswerSummary(const StreamAnswerCounts& counts);

class CRunContext {
public:
    CRunContext() = default;
    CRunContext(const CRunContext&) = delete;
    CRunContext& operator=(const CRunContext&) = delete;

    // Notes the kind of the failure being reported. Later notes in the same run are ignored.
    void NoteFailure(RunOutcome outcome);
    // The kind noted first, or Success when none was.
    RunOutcome NotedFailure() const;
    bool FailureNoted() const;
    // A new attempt in the same run (the welcome page's Next pressed again): what ended the
    // earlier one is no longer the outcome. User-interface thread.
    void ForgetNotedFailure() {
        m_noted.store(-1);
        m_message.clear();
    }

    // The first message box of the run that was not good news, as shown, for the account at
    // the end of the run. User-interface thread only (boxes are shown there), writer and reader.
    void NoteRunMessage(const wchar_t* text) {
        if (m_message.empty() && text != nullptr)
            m_message = text;
    }
    const std::wstring& RunMessage() const { return m_message; }

    // The image files as the check before the run found them (set before the worker starts,
    // read by it): a phase sends only a file that is still the one checked.
    void NoteImagesChecked(std::vector<std::pair<std::wstring, FileIdentity>> images) {
        m_checkedImages = std::move(images);
    }
    // False when file `name` (at `path`) was checked and is no longer that file, unchanged: another
    // file by its name, another size, written since, or gone. True for a file never checked.
    bool ImageAsChecked(const std::wstring& name, const std::wstring& path) const {
        for (const auto& [checked, identity] : m_checkedImages) {
            FileIdentity now;
            if (checked == name)
                return ReadFileIdentity(path.c_str(), now) && now == identity;
        }
        return true;
    }

    // The size file `name` had when the image set was checked; false for a file never checked.
    bool CheckedImageSize(const std::wstring& name, std::uint64_t& size) const {
        for (const auto& [checked, identity] : m_checkedImages) {
            if (checked == name) {
                size = identity.size;
                return true;
            }
        }
        return false;
    }
    // The SHA-256 (lower-case hex) of image file `name` as the run's observer worked it out from
    // the file at the start of the run, waiting a bounded time for it; false when there is none
    // (no log, not hashed yet, unreadable).
    bool ImageFileDigest(const wchar_t* name, std::string& hexDigest) const;

    // The sequence reports through these.
    void NoteRunStarted();
    void NoteRunEnded(bool complete);
    void NoteWaitBegins(RunWait wait, DWORD totalMs);
    void NoteWaitEnds();
    // The step the sequence has begun; it stays after a failure, so that the end of the run can
    // say where it stopped. NoteRunStarted goes back to None.
    void NotePhase(RunPhase phase) { m_phase.store(static_cast<int>(phase)); }
    RunPhase Phase() const { return static_cast<RunPhase>(m_phase.load()); }
    // --flash-image-only: the run sends FLASH.bin alone, to a handset that already waits for it
    // (only that file is checked, only the last phase runs). Set before the worker starts.
    void SetFlashImageOnly(bool only) { m_flashImageOnly.store(only); }
    bool FlashImageOnly() const { return m_flashImageOnly.load(); }
    // --skip-programmer: the handset's flash programmer is known to run already (a run just
    // ended with its programmer found running): the sequence starts at the hello packet, and
    // the programmer file is neither checked nor sent. Set before the worker starts.
    void SetSkipProgrammer(bool skip) { m_skipProgrammer.store(skip); }
    bool SkipProgrammer() const { return m_skipProgrammer.load(); }
    // Sends FLASH.bin alone now, to a handset the run found waiting for it, on the page that ran
    // the run (the terminal wizard offers it). The page that can do so registers how; false when
    // none is registered or it cannot start. User-interface thread only.
    void SetFlashImageOnlyStarter(std::function<bool()> starter) {
        m_flashImageOnlyStarter = std::move(starter);
    }
    bool StartFlashImageOnly() const { return m_flashImageOnlyStarter && m_flashImageOnlyStarter(); }
    // The handset acknowledged the last byte of the last image: whatever happens afterwards (the
    // user closing the final box with Ctrl+C), the handset is flashed.
    void NoteEveryByteAcknowledged();

    // Whether a stream-write packet without its answer fails the run (--strict). By default the
    // stream goes on without it and the packet is counted and reported. Set before the worker starts.
    void SetStrictAnswers(bool strict) { m_strictAnswers.store(strict); }
    bool StrictAnswers() const { return m_strictAnswers.load(); }
    // The worker adds each image's counts after its close answer; NoteRunStarted clears them.
    void AddStreamAnswers(const StreamAnswerCounts& counts);
    StreamAnswerCounts StreamAnswers() const;

    // A line for the run's log, if it has one; from any thread.
    void Log(std::string_view text) const;
    // Right after a successful open of the handset's device: which node it was and how long it
    // stayed cooked (Linux), into the log.
    void LogDeviceOpened() const;

    bool RunInProgress() const;
    // Milliseconds from the start of the last run to its end (to now while it goes on); 0
    // before any run.
    long long RunElapsedMs() const;
    // The handset acknowledged every byte of the last run.
    bool RunCompleted() const;
    WaitState CurrentWait() const;

    // Set before the worker starts, cleared after it has ended.
    void SetRunObserver(CRunObserver* observer) { m_runObserver.store(observer); }
    void SetWireObserver(CWireObserver* observer) { m_wireObserver.store(observer); }
    CWireObserver* WireObserver() const { return m_wireObserver.load(); }

    // The name the port opens (\\.\wceusbsh001, or on Linux the tty the user named); set by the
    // start-up before anything opens the device.
    void SetDeviceName(std::wstring name) { m_deviceName = std::move(name); }
    const std::wstring& DeviceName() const { return m_deviceName; }
    // Where the handset sits, so that it can be found again after its reboot: every open of the
    // port notes it, the wait for the returning handset reads it.
    CDeviceFollower& Follower() { return m_follower; }
    const CDeviceFollower& Follower() const { return m_follower; }

private:
    std::atomic<int> m_noted{-1};
    std::atomic<bool> m_running{false};
    std::atomic<bool> m_completed{false};
    std::atomic<int> m_wait{0};
    std::atomic<DWORD> m_waitTotal{0};
    std::atomic<long long> m_waitStart{0};
    std::atomic<CRunObserver*> m_runObserver{nullptr};
    std::atomic<CWireObserver*> m_wireObserver{nullptr};
    std::atomic<bool> m_strictAnswers{false};
    std::atomic<int> m_phase{0};
    std::atomic<bool> m_flashImageOnly{false};
    std::atomic<bool> m_skipProgrammer{false};
    std::atomic<long long> m_runStartMs{0};
    std::atomic<long long> m_runEndMs{0};
    std::wstring m_message;
    std::function<bool()> m_flashImageOnlyStarter;
    // Atomics, not a lock: a worker stopped by force must leave nothing held for the reader.
    std::atomic<std::uint64_t> m_packets{0};
    std::atomic<std::uint64_t> m_inOrder{0};
    std::atomic<std::uint64_t> m_late{0};
    std::atomic<std::uint64_t> m_unanswered{0};
    std::atomic<std::uint64_t> m_duplicates{0};
    std::atomic<std::uint64_t> m_unknownOffset{0};
    // The handset's device as the driver names it; on Linux /dev/wceusbsh001 unless told otherwise.
    std::wstring m_deviceName = L"\\\\.\\wceusbsh001";
    CDeviceFollower m_follower;
    std::vector<std::pair<std::wstring, FileIdentity>> m_checkedImages;
};

// Marks a run as going on for its lifetime; a worker stopped by the user (its calls end by
// throwing) still ends the run.
class CRunScope {
public:
    explicit CRunScope(CRunContext& run) : m_run(run) { m_run.NoteRunStarted(); }
    ~CRunScope() {
        if (!m_ended)
            m_run.NoteRunEnded(false);
    }
    CRunScope(const CRunScope&) = delete;
    CRunScope& operator=(const CRunScope&) = delete;
    void End(bool complete) {
        m_ended = true;
        m_run.NoteRunEnded(complete);
    }

private:
    CRunContext& m_run;
    bool m_ended = false;
};
