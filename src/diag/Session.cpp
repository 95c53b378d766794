#include "diag/Session.h"

#include "diag/ImageHashes.h"
#include "diag/LogRing.h"
#include "platform/BackgroundThread.h"
#include "platform/OutputFile.h"
#include "platform/Utf8.h"
#include "protocol/PacketCodes.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <cwctype>
#include <map>
#include <vector>

#ifndef VESTREL_VERSION
#define VESTREL_VERSION "unknown"
#endif

namespace diag {
namespace {

// Enough for the bursts of a whole boot image while the writer waits for a hash, at 240 bytes a
// record: about 4 MiB.
constexpr std::size_t kRingRecords = 16384;
// How often the writer looks for records when there were none.
constexpr DWORD kWriterPollMs = 10;
// How long the end of a session waits for the writer to finish the files. The writer only
// waits for the system (and for the heap); this is a bound for a system that hangs, not a
// pause anybody sees.
constexpr DWORD kWriterEndMs = 5000;
// How long the end of a session lets the writer wait for the hash of a file already begun (a
// huge image is hashed for minutes); after that the log says the file was not hashed.
constexpr DWORD kHashWaitMs = 3000;
// How long the end waits for the hashing thread once told to stop. It checks after each read, so
// this bounds a read the system holds up; a thread that does not end is let go (it owns its state).
constexpr DWORD kHasherEndMs = 1000;
// A failure that has not come again for this long has stopped repeating.
constexpr long long kRepeatsOverMs = 1000;
constexpr long long kDayMs = 24LL * 60 * 60 * 1000;

std::string Utf8(const std::wstring& text) {
    return WideToUtf8(text);
}

std::wstring CurrentDirectory() {
    std::wstring dir(32768, L'\0');
    const DWORD length = GetCurrentDirectoryW(static_cast<DWORD>(dir.size()), dir.data());
    dir.resize(length < dir.size() ? length : 0);
    return dir;
}

// Wall-clock time in UTC with milliseconds: 2026-01-31T12:00:01.234Z
std::string Stamp(long long wallMs) {
    using namespace std::chrono;
    const sys_time<milliseconds> now{milliseconds(wallMs)};
    const auto day = floor<days>(now);
    const year_month_day date{day};
    const auto time = now - day;
    const auto h = duration_cast<hours>(time);
    const auto m = duration_cast<minutes>(time - h);
    const auto s = duration_cast<seconds>(time - h - m);
    const auto ms = duration_cast<milliseconds>(time - h - m - s);
    char text[40];
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                  static_cast<int>(h.count()), static_cast<int>(m.count()), static_cast<int>(s.count()),
                  static_cast<int>(ms.count()));
    return text;
}

// The time of day alone, for the trace, whose every line has one: 12:00:01.234
std::string TimeOfDay(long long wallMs) {
    return Stamp(wallMs).substr(11, 12);
}

long long WallNowMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

} // namespace

struct CSession::Impl {
    Impl(const SessionOptions& options, CRunContext& theRun)
        : run(theRun), imageDir(CurrentDirectory()), progress(imageDir, &run), ring(kRingRecords),
          device(options.device) {}

    // One kind of failure: which way, the error and the system's error behind it.
    struct FailureKey {
        bool reading = false;
        DWORD error = 0;
        int systemError = 0;
        bool operator==(const FailureKey&) const = default;
    };
    // A failure written and its identical repeats counted after it.
    struct Run {
        bool active = false;
        FailureKey key;
        std::uint64_t count = 0; // after the first
        long long firstSteady = 0;
        long long lastSteady = 0;
        long long firstWall = 0;
        long long lastWall = 0;
    };
    // The longest round of failures taking turns that is folded.
    static constexpr std::size_t kMaxFold = 4;
    // Failures taking turns: the rounds after the first are counted, not written.
    struct Fold {
        bool active = false;
        std::vector<FailureKey> round;     // one round, as written
        std::vector<std::uint64_t> counts; // failures held, per place of the round
        std::size_t place = 0;             // the place of the run under way
        std::uint64_t rounds = 0;          // rounds begun again
        long long firstSteady = 0;
        long long lastSteady = 0;
        long long lastWall = 0;
        std::vector<Run> held; // while the first round is not yet whole: the runs as they came
    };

    // The writer thread: drains the ring until told to stop, then once more.
    static void WriterMain(void* raw) {
        auto& self = *static_cast<Impl*>(raw);
        LogRecord record;
        for (;;) {
            const bool stopping = self.stopWriter.load();
            bool any = false;
            while (self.ring.Pop(record, stopping)) {
                self.Handle(record);
                any = true;
            }
            self.ReportDropped();
            if (stopping)
                break;
            if (!any) {
                // A failure that keeps coming is told once its repeats have stopped.
                if (self.FailuresHeld() && SteadyMs() - self.LastFailureSteady() >= kRepeatsOverMs)
                    self.EndRepeats();
                Sleep(kWriterPollMs);
            }
        }
        self.EndRepeats();
        self.FlushFrames(WallNowMs(), SteadyMs());
    }

    void Handle(const LogRecord& record) {
        const long long wall = record.wallMs;
        // Whatever comes between two failures of the same kind ends their run of repeats.
        if (record.kind != RecordKind::Failed)
            EndRepeats();
        switch (record.kind) {
        case RecordKind::Sent:
        case RecordKind::Received: {
            const Direction direction =
                record.kind == RecordKind::Sent ? Direction::Sent : Direction::Received;
            std::vector<Frame> frames;
            (direction == Direction::Sent ? sent : received).Feed(record.data, record.length, frames);
            Emit(frames, direction, wall, record.steadyMs);
            break;
        }
        case RecordKind::Failed:
            Failed(record);
            break;
        case RecordKind::WaitBegins:
            WriteLine(log, wall,
                      Utf8(RunWaitText(static_cast<RunWait>(record.a))) + " (up to " +
                          Utf8(FormatDuration((record.b + 999) / 1000)) + ")");
            waitStart = record.steadyMs;
            break;
        case RecordKind::WaitEnds:
            progress.OnWaitEnded(record.steadyMs);
            WriteLine(log, wall,
                      "the wait ended after " + std::to_string((record.steadyMs - waitStart) / 1000) + " s");
            break;
        case RecordKind::RunEnds:
            FlushFrames(wall, record.steadyMs);
            WriteLine(log, wall,
                      record.a != 0 ? "the run ended: the handset acknowledged every byte"
                                    : "the run ended early");
            break;
        case RecordKind::Text:
        case RecordKind::WideText:
        case RecordKind::Opened:
            Pieces(record);
            break;
        case RecordKind::Closed:
            // Whatever was under way is cut off here.
            FlushFrames(wall, record.steadyMs);
            WriteLine(trace, wall, "= device closed");
            break;
        }
    }

    // A failed read or write. The same failure again and again (a pulled cable makes every read
    // fail) is written once and then counted, until something else happens. Failures that take
    // turns (a write fails, the reads for its answer fail, the next write fails...) are written
    // for one round and then counted as a fold: a few hundred lines would bury what led up to
    // them.
    void Failed(const LogRecord& record) {
        int systemError = 0;
        if (record.length == sizeof systemError)
            std::memcpy(&systemError, record.data, sizeof systemError);
        const FailureKey key{record.a != 0, record.b, systemError};
        if (fold.active) {
            if (HoldInFold(key, record.steadyMs, record.wallMs))
                return;
            EndFold();
        } else if (repeat.active && repeat.key == key) {
            ++repeat.count;
            repeat.lastSteady = record.steadyMs;
            repeat.lastWall = record.wallMs;
            return;
        }
        EndRun();
        if (StartsFold(key, record.steadyMs, record.wallMs))
            return;
        // Whatever was under way is cut off here.
        FlushFrames(record.wallMs, record.steadyMs);
        WriteFailure(key, record.wallMs);
        repeat = {true, key, 0, record.steadyMs, record.steadyMs, record.wallMs, record.wallMs};
        Remember(key);
    }

    void WriteFailure(const FailureKey& key, long long wall) {
        const std::string text = std::string(key.reading ? "reading" : "writing") +
                                 " the device failed: " + FailureText(key.error, key.systemError);
        WriteLine(trace, wall, "! " + text);
        WriteLine(log, wall, text);
    }

    // The failures written since anything else happened, one per run, the last few only.
    void Remember(const FailureKey& key) {
        recent.push_back(key);
        if (recent.size() > kMaxFold)
            recent.erase(recent.begin());
    }

    // A failure that came a round of 2 to kMaxFold runs ago begins a fold of that round; the
    // shortest round wins.
    bool StartsFold(const FailureKey& key, long long steady, long long wall) {
        for (std::size_t length = 2; length <= recent.size(); ++length) {
            if (!(recent[recent.size() - length] == key))
                continue;
            fold.active = true;
            fold.round.assign(recent.end() - static_cast<std::ptrdiff_t>(length), recent.end());
            fold.counts.assign(length, 0);
            fold.counts[0] = 1;
            fold.place = 0;
            fold.rounds = 1;
            fold.firstSteady = fold.lastSteady = steady;
            fold.lastWall = wall;
            fold.held = {Run{true, key, 0, steady, steady, wall, wall}};
            return true;
        }
        return false;
    }

    // The failure goes on the fold when it is the run under way or the next of the round.
    bool HoldInFold(const FailureKey& key, long long steady, long long wall) {
        const std::size_t next = (fold.place + 1) % fold.round.size();
        if (key == fold.round[fold.place]) {
            if (fold.rounds == 1)
                ++fold.held.back().count;
        } else if (key == fold.round[next]) {
            fold.place = next;
            if (next == 0)
                ++fold.rounds;
            if (fold.rounds == 1)
                fold.held.push_back(Run{true, key, 0, steady, steady, wall, wall});
        } else {
            return false;
        }
        ++fold.counts[fold.place];
        fold.lastSteady = steady;
        fold.lastWall = wall;
        if (fold.rounds == 1) {
            fold.held.back().lastSteady = steady;
            fold.held.back().lastWall = wall;
        }
        return true;
    }

    // Writes what the fold holds: its counts once a whole round came again, otherwise the
    // failures themselves as they came (there is nothing to fold).
    void EndFold() {
        if (!fold.active)
            return;
        fold.active = false;
        if (fold.rounds == 1 && fold.place + 1 < fold.round.size()) {
            for (const Run& held : fold.held) {
                WriteFailure(held.key, held.firstWall);
                WriteRepeats(held);
                Remember(held.key);
            }
            fold.held.clear();
            return;
        }
        // Each place by its way; by its error code too where another place goes the same way.
        std::string counts;
        for (std::size_t i = 0; i < fold.round.size(); ++i) {
            const FailureKey& key = fold.round[i];
            const bool sameWay =
                std::count_if(fold.round.begin(), fold.round.end(),
                              [&](const FailureKey& other) { return other.reading == key.reading; }) > 1;
            counts += std::string(i == 0 ? "" : ", ") + (key.reading ? "reading " : "writing ") +
                      (sameWay ? "(error code " + std::to_string(key.error) + ") " : "") +
                      Times(fold.counts[i]);
        }
        const std::string text = "... the last " + std::to_string(fold.round.size()) +
                                 " failures repeated in turn " + std::to_string(fold.rounds) + " more " +
                                 (fold.rounds == 1 ? "time" : "times") + " in " +
                                 Seconds(fold.lastSteady - fold.firstSteady) + " s (" + counts + ")";
        WriteLine(trace, fold.lastWall, "! " + text);
        WriteLine(log, fold.lastWall, text);
        fold.held.clear();
        recent.clear();
    }

    static std::string Times(std::uint64_t count) {
        return std::to_string(count) + (count == 1 ? " time" : " times");
    }

    static std::string Seconds(long long milliseconds) {
        char seconds[32];
        std::snprintf(seconds, sizeof seconds, "%.1f", static_cast<double>(milliseconds) / 1000.0);
        return seconds;
    }

    // "the device is no longer connected (error code 1167; EIO: Input/output error)"
    static std::string FailureText(DWORD error, int systemError) {
        std::string code = "error code " + std::to_string(error);
        if (const std::string system = SystemErrorText(systemError); !system.empty())
            code += "; " + system;
        const std::string words = DeviceErrorWords(error);
        return words.empty() ? code : words + " (" + code + ")";
    }

    // The count of a run's repeats, once they are over.
    void WriteRepeats(const Run& failures) {
        if (failures.count == 0)
            return;
        const std::string text = "... repeated " + Times(failures.count) + " in " +
                                 Seconds(failures.lastSteady - failures.firstSteady) + " s";
        WriteLine(trace, failures.lastWall, "! " + text);
        WriteLine(log, failures.lastWall, text);
    }

    void EndRun() {
        if (!repeat.active)
            return;
        repeat.active = false;
        WriteRepeats(repeat);
    }

    // Anything else happening, the failures stopping and the end of the log end the failures'
    // runs and folds: their counts are written, and what comes next starts afresh.
    void EndRepeats() {
        EndFold();
        EndRun();
        recent.clear();
    }

    bool FailuresHeld() const { return repeat.active || fold.active; }
    long long LastFailureSteady() const { return fold.active ? fold.lastSteady : repeat.lastSteady; }

    // Texts and names may come in pieces; pieces from other threads may come between them.
    void Pieces(const LogRecord& record) {
        std::string& partial = partialLines[record.writer];
        if (record.first && !partial.empty()) {
            // The rest of the line before was lost (the ring was full): keep what came.
            Whole(record.kind, partial, record.wallMs, record.steadyMs, true);
            partial.clear();
        }
        partial.append(reinterpret_cast<const char*>(record.data), record.length);
        if (record.more)
            return;
        Whole(record.kind, partial, record.wallMs, record.steadyMs, false);
        partialLines.erase(record.writer);
    }

    static std::string FromWide(const std::string& bytes) {
        std::wstring wide(bytes.size() / sizeof(wchar_t), L'\0');
        std::memcpy(wide.data(), bytes.data(), wide.size() * sizeof(wchar_t));
        return Utf8(wide);
    }

    void Whole(RecordKind kind, const std::string& bytes, long long wall, long long steady, bool cut) {
        if (kind == RecordKind::Opened) {
            FlushFrames(wall, steady);
            WriteLine(trace, wall, "= device " + DeviceNodeName(Utf8ToWide(FromWide(bytes))) + " opened");
            // A new transfer of the flash image numbers its pieces from here.
            decode.firstSequence = 0;
            firstSequenceSeen = false;
            return;
        }
        const std::string line = kind == RecordKind::WideText ? FromWide(bytes) : bytes;
        WriteLine(log, wall, cut ? line + " [the rest of this line was lost]" : line);
    }

    void ReportDropped() {
        if (const std::uint64_t dropped = ring.TakeDropped(); dropped != 0) {
            const std::string text = std::to_string(dropped) +
                                     " record(s) of the log and trace were lost: they came faster than "
                                     "they could be written";
            WriteLine(log, WallNowMs(), text);
            WriteLine(trace, WallNowMs(), "! " + text);
        }
    }

    void FlushFrames(long long wall, long long steady) {
        std::vector<Frame> frames;
        if (sent.Flush(frames))
            Emit(frames, Direction::Sent, wall, steady);
        frames.clear();
        if (received.Flush(frames))
            Emit(frames, Direction::Received, wall, steady);
    }

    void Emit(const std::vector<Frame>& frames, Direction direction, long long wall, long long steady) {
        for (const Frame& frame : frames) {
            progress.OnFrame(frame, direction, steady);
            if (direction == Direction::Sent)
                HashesUpToFileSent(wall);
            if (!trace.IsOpen())
                continue;
            if (direction == Direction::Sent && !firstSequenceSeen && IsKitlData(frame)) {
                // The first piece of FLASH.bin: the pieces after it are numbered on from here, and
                // the file's size tells the last one's image from its padding.
                firstSequenceSeen = true;
                decode.firstSequence = DescribeFrame(frame, direction).address;
                const std::uint64_t size = progress.ImageSize(L"FLASH.bin");
                decode.flashSize = size != 0 ? static_cast<std::int64_t>(size) : -1;
            }
            const std::string note = answerMarks.Note(frame, direction);
            WriteLine(trace, wall, TraceLine(frame, direction, note, traceBytes, decode));
        }
    }

    static bool IsKitlData(const Frame& frame) {
        return frame.kind == FrameKind::Kitl && frame.bytes.size() >= kKitlHeaderSize &&
               frame.bytes[4] == kKitlTypeData;
    }

    // Each image file's hash goes into the log before the file is sent: once a file has begun,
    // the hashes of it and of every file before it are written (waiting for them if need be).
    void HashesUpToFileSent(long long wall) {
        if (!log.IsOpen() || hashesWritten == CImageHashes::kFiles)
            return;
        const std::size_t last = CImageHashes::IndexOf(progress.Snapshot(SteadyMs()).file);
        if (last == CImageHashes::kFiles)
            return;
        for (; hashesWritten <= last; ++hashesWritten) {
            // A file passed over never went out (the programmer of --skip-programmer, all but
            // FLASH.bin with --flash-image-only), save the header that goes out with its image.
            const bool begun =
                hashesWritten == last || (hashesWritten + 1 == last && IsHeader(hashesWritten));
            WriteLine(log, wall, begun ? hashes.LineWhenReady(hashesWritten) : NeverSentLine(hashesWritten));
        }
    }

    // oemsblhd.mbn and its kind: sent in the open packet of the image after it.
    static bool IsHeader(std::size_t index) {
        std::wstring name = CImageHashes::FileName(index);
        std::transform(name.begin(), name.end(), name.begin(), [](wchar_t c) { return std::towlower(c); });
        return name.size() >= 6 && name.compare(name.size() - 6, 6, L"hd.mbn") == 0;
    }

    // The hash line of a file the run never began to send says so first, so that a log of a run
    // that ended early does not read as if every file had gone out:
    // "image amss.mbn: never sent; 61441 bytes, SHA-256 ...".
    std::string NeverSentLine(std::size_t index) const {
        std::string line = hashes.LineWhenReady(index);
        const std::string head = "image " + WideToUtf8(CImageHashes::FileName(index)) + ": ";
        if (line.rfind(head, 0) == 0)
            line.insert(head.size(), "never sent; ");
        return line;
    }

    // Every line gets its stamp: the lines after the first of a text of several are indented
    // under it. The trace, with a line per frame, carries the time of day alone (its first line
    // has the date).
    void WriteLine(COutputFile& file, long long wall, const std::string& text) {
        if (!file.IsOpen())
            return;
        const std::string stamp = &file == &trace ? TimeOfDay(wall) : Stamp(wall);
        if (&file == &trace && wall / kDayMs != traceDay) {
            traceDay = wall / kDayMs;
            const std::string day = stamp + " = " + Stamp(wall).substr(0, 10) + " (UTC)\n";
            file.Write(day.data(), day.size());
        }
        std::string lines;
        std::size_t at = 0;
        for (;;) {
            std::size_t end = text.find('\n', at);
            const bool last = end == std::string::npos;
            if (last)
                end = text.size();
            std::size_t length = end - at;
            if (length != 0 && text[at + length - 1] == '\r')
                --length;
            lines += stamp;
            lines += at == 0 ? " " : "   ";
            lines.append(text, at, length);
            lines += '\n';
            if (last)
                break;
            at = end + 1;
        }
        file.Write(lines.data(), lines.size());
    }

    CRunContext& run;
    std::wstring imageDir;
    CProgressModel progress;
    LogRing ring;
    std::string device;
    COutputFile log;
    COutputFile trace;
    // The writer's own, from here on.
    FrameSplitter sent;
    FrameSplitter received;
    StreamAnswerMarks answerMarks;
    bool traceBytes = false;
    DecodeContext decode;
    bool firstSequenceSeen = false;
    long long traceDay = -1;
    Run repeat;
    std::vector<FailureKey> recent;
    Fold fold;
    long long waitStart = 0;
    std::map<std::uintptr_t, std::string> partialLines;
    CImageHashes hashes{imageDir};
    std::size_t hashesWritten = 0;

    std::atomic<bool> stopWriter{false};
    // Cleared by End: from then on, reports are dropped.
    std::atomic<bool> open{true};
    // Set by End when the writer did not end in time.
    bool abandoned = false;
    std::string incomplete; // set by End

    CBackgroundThread writer;
};

CSession::CSession(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}

CSession::~CSession() {
    End(nullptr, 0);
    // A writer that never ended still reads the session: it is let go with it rather than have
    // it read freed memory. The process ends soon after; the system takes both back.
    if (m_impl->abandoned)
        static_cast<void>(m_impl.release());
}

void CSession::End(const char* outcome, int exitStatus) {
    Impl& s = *m_impl;
    if (!s.open.exchange(false))
        return;
    s.run.SetWireObserver(nullptr);
    s.run.SetRunObserver(nullptr);
    // The writer first: what is still in the ring may be a file just begun, whose hash it must
    // write before it. It may be waiting for that hash (a huge file, a slow disk): it gets a
    // bounded time, then the hashing is given up, which lets the writer go on with "not hashed";
    // the files never begun need not be hashed any more.
    s.stopWriter.store(true);
    bool writerEnded = s.writer.Join(kHashWaitMs);
    s.hashes.Stop(kHasherEndMs);
    if (!writerEnded)
        writerEnded = s.writer.Join(kWriterEndMs);
    if (!writerEnded) {
        // The writer is stuck in the system (a log on a FIFO nobody reads, a hung disk): the
        // files stay open rather than be closed under it, and what it reads is never freed.
        s.abandoned = true;
        s.incomplete = "log incomplete: its last lines could not be written in time";
        return;
    }
    // The files the run never began: their hashes still tell which image set it had.
    for (; s.hashesWritten < CImageHashes::kFiles; ++s.hashesWritten)
        s.WriteLine(s.log, WallNowMs(), s.NeverSentLine(s.hashesWritten));
    if (outcome != nullptr)
        s.WriteLine(s.log, WallNowMs(),
                    std::string("outcome: ") + outcome + " (exit status " + std::to_string(exitStatus) + ")");
    // The run goes on whatever happens to its record; the user is told at the end.
    if (!s.log.WriteFailure().empty())
        s.incomplete = "log incomplete: " + s.log.WriteFailure();
    if (!s.trace.WriteFailure().empty())
        s.incomplete +=
            (s.incomplete.empty() ? "" : "; ") + std::string("trace incomplete: ") + s.trace.WriteFailure();
    s.log.Close();
    s.trace.Close();
}

std::intptr_t CSession::LogHandle() const {
    return m_impl->open.load() && m_impl->log.IsOpen() ? m_impl->log.Handle() : -1;
}

std::string CSession::Incomplete() const {
    return m_impl->open.load() ? std::string() : m_impl->incomplete;
}

const CProgressModel& CSession::Progress() const {
    return m_impl->progress;
}

void CSession::OnSent(const BYTE* data, DWORD count) {
    if (m_impl->open.load())
        m_impl->ring.Push(RecordKind::Sent, 0, 0, data, count);
}

void CSession::OnReceived(const BYTE* data, DWORD count) {
    if (m_impl->open.load())
        m_impl->ring.Push(RecordKind::Received, 0, 0, data, count);
}

void CSession::OnFailed(bool reading, DWORD error, int systemError) {
    if (m_impl->open.load())
        m_impl->ring.Push(RecordKind::Failed, reading ? 1 : 0, error, &systemError, sizeof systemError);
}

void CSession::OnDeviceOpened(const wchar_t* name) {
    if (m_impl->open.load())
        m_impl->ring.Push(RecordKind::Opened, 0, 0, name, std::wcslen(name) * sizeof(wchar_t));
}

void CSession::OnDeviceClosed() {
    if (m_impl->open.load())
        m_impl->ring.Push(RecordKind::Closed, 0, 0, nullptr, 0);
}

void CSession::OnWaitBegins(RunWait wait, DWORD totalMs) {
    if (m_impl->open.load())
        m_impl->ring.Push(RecordKind::WaitBegins, static_cast<std::uint32_t>(wait), totalMs, nullptr, 0);
}

void CSession::OnWaitEnds(RunWait wait) {
    if (m_impl->open.load())
        m_impl->ring.Push(RecordKind::WaitEnds, static_cast<std::uint32_t>(wait), 0, nullptr, 0);
}

void CSession::OnRunEnds(bool complete) {
    if (m_impl->open.load())
        m_impl->ring.Push(RecordKind::RunEnds, complete ? 1 : 0, 0, nullptr, 0);
}

void CSession::OnLogLine(std::string_view text) {
    if (m_impl->open.load())
        m_impl->ring.Push(RecordKind::Text, 0, 0, text.data(), text.size());
}

bool CSession::ImageFileDigest(const wchar_t* name, std::string& hexDigest) {
    // The file's hash began at the start of the run and reads far faster than the wire takes the
    // file, so it is there long before this asks; the wait only covers a disk that stalls.
    constexpr DWORD kDigestWaitMs = 10000;
    return m_impl->hashes.DigestWithin(CImageHashes::IndexOf(name), kDigestWaitMs, hexDigest);
}

void CSession::OnUiEvent(const std::wstring& line) {
    if (m_impl->open.load())
        m_impl->ring.Push(RecordKind::WideText, 0, 0, line.data(), line.size() * sizeof(wchar_t));
}

bool StartSession(const SessionOptions& options, CRunContext& run, std::unique_ptr<CSession>& session,
                  std::string& error, std::string& reason) {
    if (options.logPath.empty() && options.tracePath.empty() && !options.progress)
        return true;
    auto impl = std::make_unique<CSession::Impl>(options, run);
    if (!options.logPath.empty() && !impl->log.Create(options.logPath, reason)) {
        error = "the log file " + Utf8(options.logPath) + " cannot be written";
        return false;
    }
    if (!options.tracePath.empty() && !impl->trace.Create(options.tracePath, reason)) {
        error = "the trace file " + Utf8(options.tracePath) + " cannot be written";
        return false;
    }
    impl->traceBytes = options.traceBytes;
    const long long now = WallNowMs();
    impl->traceDay = now / kDayMs; // the first line has the date
    impl->WriteLine(impl->log, now, "vestrel " VESTREL_VERSION);
    if (!options.commandLine.empty())
        impl->WriteLine(impl->log, now, "command line: " + options.commandLine);
    impl->WriteLine(impl->log, now, "device: " + options.device);
    impl->WriteLine(impl->log, now, "image directory: " + Utf8(impl->imageDir));
    impl->WriteLine(impl->trace, now,
                    "vestrel " VESTREL_VERSION " wire trace of " + options.device + ", " + Stamp(now) +
                        "; > sent, < received, = the device, ! a failure; one line per frame: its "
                        "fields, its size" +
                        (options.traceBytes ? ", its bytes in hex" : ""));
    // The hashes are worked out beside the wizard, which shows at once.
    if (impl->log.IsOpen())
        impl->hashes.Start();
    else
        impl->hashes.Stop(0);
    if (!impl->writer.Start(&CSession::Impl::WriterMain, impl.get())) {
        error = "the log cannot be written";
        reason = "no thread could be started for it";
        impl->hashes.Stop(INFINITE);
        return false;
    }
    session.reset(new CSession(std::move(impl)));
    run.SetWireObserver(session.get());
    run.SetRunObserver(session.get());
    return true;
}

std::string ShellQuoted(const std::vector<std::string>& words) {
    std::string line;
    for (const std::string& word : words) {
        if (!line.empty())
            line += ' ';
        const bool plain =
            !word.empty() && word.find_first_not_of("abcdefghijklmnopqrstuvwxyz"
                                                    "ABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                                    "0123456789_@%+=:,./-") == std::string::npos;
        const bool control = std::any_of(word.begin(), word.end(), [](char c) {
            return static_cast<unsigned char>(c) < 0x20 || c == 0x7F;
        });
        if (plain) {
            line += word;
        } else if (!control) {
            // Inside single quotes everything is itself but the quote, which is closed, escaped
            // and opened again.
            line += '\'';
            for (const char c : word)
                line += c == '\'' ? std::string("'\\''") : std::string(1, c);
            line += '\'';
        } else {
            // Line breaks and other control characters would break the log's line: $'...' says
            // them in escapes (bash, zsh, ksh).
            line += "$'";
            for (const char c : word) {
                const auto u = static_cast<unsigned char>(c);
                if (c == '\\' || c == '\'') {
                    line += '\\';
                    line += c;
                } else if (c == '\n') {
                    line += "\\n";
                } else if (c == '\t') {
                    line += "\\t";
                } else if (u < 0x20 || u == 0x7F) {
                    char escaped[8];
                    std::snprintf(escaped, sizeof escaped, "\\x%02X", u);
                    line += escaped;
                } else {
                    line += c;
                }
            }
            line += '\'';
        }
    }
    return line;
}

std::string DeviceErrorWords(DWORD error) {
    switch (error) {
    case 1167: // ERROR_DEVICE_NOT_CONNECTED
        return "the device is no longer connected";
    case 2: // ERROR_FILE_NOT_FOUND
    case 3: // ERROR_PATH_NOT_FOUND
        return "the device is not there";
    case 5: // ERROR_ACCESS_DENIED
        return "access to the device is denied";
    case 6: // ERROR_INVALID_HANDLE
        return "the device is not open";
    case 1:  // ERROR_INVALID_FUNCTION
    case 50: // ERROR_NOT_SUPPORTED
        return "the device does not support the request";
    case 22: // ERROR_BAD_COMMAND
        return "the device does not know the request";
    case 31: // ERROR_GEN_FAILURE
        return "the device is not working";
    case 87: // ERROR_INVALID_PARAMETER
        return "the request was not valid";
    case 121: // ERROR_SEM_TIMEOUT
        return "the device did not answer in time";
    case 995: // ERROR_OPERATION_ABORTED
        return "the transfer was cancelled";
    case 1117: // ERROR_IO_DEVICE
        return "the device reported an input/output error";
    default:
        return {};
    }
}

} // namespace diag
