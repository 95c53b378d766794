#include "diag/Session.h"

#include "diag/LogRing.h"
#include "diag/Sha256.h"
#include "platform/BackgroundThread.h"
#include "platform/OutputFile.h"
#include "platform/Utf8.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <vector>

#ifndef VESTREL_VERSION
#define VESTREL_VERSION "unknown"
#endif

namespace diag {
namespace {

// The image files in the order they are sent.
constexpr std::array<const wchar_t*, 9> kImageFiles = {L"NPRG7200.hex",   L"partition.mbn", L"oemsblhd.mbn",
                                                       L"oemsbl.mbn",     L"amsshd.mbn",    L"amss.mbn",
                                                       L"appsbootHD.mbn", L"appsboot.mbn",  L"FLASH.bin"};

// Enough for the bursts of a whole boot image while the writer waits for a hash, at 240 bytes a
// record: about 4 MiB.
constexpr std::size_t kRingRecords = 16384;
// How often the writer looks for records when there were none.
constexpr DWORD kWriterPollMs = 10;
// How long the end of a session waits for the writer to finish the files. The writer only
// waits for the system (and for the heap); this is a bound for a system that hangs, not a
// pause anybody sees.
constexpr DWORD kWriterEndMs = 5000;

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

long long WallNowMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// One image file's hash, worked out in the background.
struct ImageHash {
    enum State : int { Pending, Done, Unreadable, ReadFailed, Stopped };
    std::atomic<int> state{Pending};
    std::uint64_t size = 0;
    char digest[65] = {};
};

std::string HashLine(const wchar_t* name, const ImageHash& hash) {
    const std::string file = "image " + Utf8(name) + ": ";
    switch (hash.state.load()) {
    case ImageHash::Done:
        return file + std::to_string(hash.size) + " bytes, SHA-256 " + hash.digest;
    case ImageHash::Unreadable:
        return file + "cannot be read";
    case ImageHash::ReadFailed:
        return file + "a read failed after " + std::to_string(hash.size) + " bytes";
    default:
        return file + "not hashed: the session ended first";
    }
}

} // namespace

struct CSession::Impl {
    Impl(const SessionOptions& options, CRunContext& theRun)
        : run(theRun), imageDir(CurrentDirectory()), progress(imageDir, &run), ring(kRingRecords),
          device(options.device) {}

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
            if (!any)
                Sleep(kWriterPollMs);
        }
        self.FlushFrames(WallNowMs(), SteadyMs());
    }

    // The hasher thread: every image file in the order they are sent, until told to stop.
    static void HasherMain(void* raw) {
        auto& self = *static_cast<Impl*>(raw);
        std::vector<BYTE> buffer(1 << 20);
        for (std::size_t i = 0; i < kImageFiles.size(); ++i) {
            ImageHash& hash = self.hashes[i];
            CFile in;
            if (!in.Open((self.imageDir + L"\\" + kImageFiles[i]).c_str(),
                         CFile::modeRead | CFile::shareDenyNone)) {
                hash.state.store(ImageHash::Unreadable);
                continue;
            }
            Sha256 sha;
            bool failed = false;
            while (const UINT got = in.Read(buffer.data(), static_cast<UINT>(buffer.size()), &failed)) {
                if (self.stopHasher.load())
                    break;
                sha.Update(buffer.data(), got);
                hash.size += got;
            }
            if (self.stopHasher.load()) {
                hash.state.store(ImageHash::Stopped);
                for (std::size_t j = i + 1; j < kImageFiles.size(); ++j)
                    self.hashes[j].state.store(ImageHash::Stopped);
                return;
            }
            if (failed) {
                hash.state.store(ImageHash::ReadFailed);
                continue;
            }
            const std::string digest = sha.HexDigest();
            std::memcpy(hash.digest, digest.c_str(), std::min(digest.size(), sizeof hash.digest - 1));
            hash.state.store(ImageHash::Done);
        }
    }

    void Handle(const LogRecord& record) {
        const long long wall = record.wallMs;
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
        case RecordKind::Failed: {
            // Whatever was under way is cut off here.
            FlushFrames(wall, record.steadyMs);
            const std::string text = std::string(record.a != 0 ? "reading" : "writing") +
                                     " the device failed: error code " + std::to_string(record.b);
            WriteLine(trace, wall, "! " + text);
            WriteLine(log, wall, text);
            break;
        }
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
            Text(record);
            break;
        }
    }

    // A line may come in pieces; pieces of lines from other threads may come between them.
    void Text(const LogRecord& record) {
        std::string& partial = partialLines[record.writer];
        if (record.first && !partial.empty()) {
            // The rest of the line before was lost (the ring was full): keep what came.
            WriteText(record.kind, partial, record.wallMs, true);
            partial.clear();
        }
        partial.append(reinterpret_cast<const char*>(record.data), record.length);
        if (record.more)
            return;
        WriteText(record.kind, partial, record.wallMs, false);
        partialLines.erase(record.writer);
    }

    void WriteText(RecordKind kind, const std::string& bytes, long long wall, bool cut) {
        std::string line;
        if (kind == RecordKind::WideText) {
            std::wstring wide(bytes.size() / sizeof(wchar_t), L'\0');
            std::memcpy(wide.data(), bytes.data(), wide.size() * sizeof(wchar_t));
            std::wstring oneLine;
            for (wchar_t c : wide) {
                if (c == L'\n')
                    oneLine += L"\\n";
                else if (c != L'\r')
                    oneLine += c;
            }
            line = Utf8(oneLine);
        } else {
            line = bytes;
        }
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
            if (trace.IsOpen())
                WriteLine(trace, wall, TraceLine(frame, direction, answerMarks.Note(frame, direction)));
        }
    }

    // Each image file's hash goes into the log before the file is sent: once a file has begun,
    // the hashes of it and of every file before it are written (waiting for them if need be).
    void HashesUpToFileSent(long long wall) {
        if (!log.IsOpen())
            return;
        const wchar_t* file = progress.Snapshot(SteadyMs()).file;
        if (file == nullptr)
            return;
        std::size_t last = 0;
        while (last < kImageFiles.size() && std::wcscmp(kImageFiles[last], file) != 0)
            ++last;
        if (last == kImageFiles.size())
            return;
        for (; hashesWritten <= last; ++hashesWritten) {
            while (hashes[hashesWritten].state.load() == ImageHash::Pending)
                Sleep(1);
            WriteLine(log, wall, HashLine(kImageFiles[hashesWritten], hashes[hashesWritten]));
        }
    }

    void WriteLine(COutputFile& file, long long wall, const std::string& text) {
        if (!file.IsOpen())
            return;
        const std::string line = Stamp(wall) + " " + text + "\n";
        file.Write(line.data(), line.size());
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
    long long waitStart = 0;
    std::map<std::uintptr_t, std::string> partialLines;
    std::array<ImageHash, kImageFiles.size()> hashes;
    std::size_t hashesWritten = 0;

    std::atomic<bool> stopWriter{false};
    std::atomic<bool> stopHasher{false};
    // Cleared by End: from then on, reports are dropped.
    std::atomic<bool> open{true};
    CBackgroundThread writer;
    CBackgroundThread hasher;
    bool hashing = false;
};

CSession::CSession(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}

CSession::~CSession() {
    End(nullptr);
}

void CSession::End(const char* outcome) {
    Impl& s = *m_impl;
    if (!s.open.exchange(false))
        return;
    s.run.SetWireObserver(nullptr);
    s.run.SetRunObserver(nullptr);
    // The writer first: what is still in the ring may be a file just begun, whose hash it must
    // write before it; the files never begun need not be hashed any more.
    s.stopWriter.store(true);
    const bool writerEnded = s.writer.Join(kWriterEndMs);
    s.stopHasher.store(true);
    const bool hasherEnded = !s.hashing || s.hasher.Join(kWriterEndMs);
    if (!writerEnded)
        return; // the files stay open rather than be closed under a writer that still runs
    if (hasherEnded)
        for (; s.hashesWritten < kImageFiles.size(); ++s.hashesWritten)
            s.WriteLine(s.log, WallNowMs(),
                        HashLine(kImageFiles[s.hashesWritten], s.hashes[s.hashesWritten]));
    if (outcome != nullptr)
        s.WriteLine(s.log, WallNowMs(), std::string("outcome: ") + outcome);
    s.log.Close();
    s.trace.Close();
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

void CSession::OnFailed(bool reading, DWORD error) {
    if (m_impl->open.load())
        m_impl->ring.Push(RecordKind::Failed, reading ? 1 : 0, error, nullptr, 0);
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

void CSession::OnUiEvent(const std::wstring& line) {
    if (m_impl->open.load())
        m_impl->ring.Push(RecordKind::WideText, 0, 0, line.data(), line.size() * sizeof(wchar_t));
}

bool StartSession(const SessionOptions& options, CRunContext& run, std::unique_ptr<CSession>& session,
                  std::string& error) {
    if (options.logPath.empty() && options.tracePath.empty() && !options.progress)
        return true;
    auto impl = std::make_unique<CSession::Impl>(options, run);
    std::string why;
    if (!options.logPath.empty() && !impl->log.Create(options.logPath, why)) {
        error = "the log file " + Utf8(options.logPath) + " cannot be written";
        return false;
    }
    if (!options.tracePath.empty() && !impl->trace.Create(options.tracePath, why)) {
        error = "the trace file " + Utf8(options.tracePath) + " cannot be written";
        return false;
    }
    const long long now = WallNowMs();
    impl->WriteLine(impl->log, now, "vestrel " VESTREL_VERSION);
    impl->WriteLine(impl->log, now, "device: " + options.device);
    impl->WriteLine(impl->log, now, "image directory: " + Utf8(impl->imageDir));
    impl->WriteLine(impl->trace, now,
                    "vestrel " VESTREL_VERSION " wire trace of " + options.device +
                        "; > sent, < received; one line per frame, then its bytes in hex");
    // The hashes are worked out beside the wizard, which shows at once.
    if (impl->log.IsOpen())
        impl->hashing = impl->hasher.Start(&CSession::Impl::HasherMain, impl.get());
    if (!impl->hashing)
        for (ImageHash& hash : impl->hashes)
            hash.state.store(ImageHash::Stopped);
    if (!impl->writer.Start(&CSession::Impl::WriterMain, impl.get())) {
        error = "the log cannot be written: no thread could be started for it";
        impl->stopHasher.store(true);
        impl->hasher.Join(INFINITE);
        return false;
    }
    session.reset(new CSession(std::move(impl)));
    run.SetWireObserver(session.get());
    run.SetRunObserver(session.get());
    return true;
}

} // namespace diag
