#include "diag/Session.h"

#include "diag/Sha256.h"
#include "link/WireIo.h"
#include "platform/Afx.h"
#include "platform/Utf8.h"
#include "run/RunContext.h"

#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

#ifndef VESTREL_VERSION
#define VESTREL_VERSION "unknown"
#endif

namespace diag {
namespace {

constexpr const wchar_t* kImageFiles[] = {L"NPRG7200.hex",   L"partition.mbn", L"oemsblhd.mbn",
                                          L"oemsbl.mbn",     L"amsshd.mbn",    L"amss.mbn",
                                          L"appsbootHD.mbn", L"appsboot.mbn",  L"FLASH.bin"};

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
std::string Stamp() {
    using namespace std::chrono;
    const auto now = system_clock::now();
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

std::FILE* OpenForWriting(const std::wstring& path) {
#ifdef _WIN32
    return _wfopen(path.c_str(), L"wb");
#else
    return std::fopen(Utf8(path).c_str(), "wb");
#endif
}

// One whole line per call, flushed at once: stdio locks each call, so lines from the worker and
// the user-interface thread never mix, and a crash loses nothing written before it.
void WriteLine(std::FILE* file, const std::string& text) {
    if (file == nullptr)
        return;
    const std::string line = Stamp() + " " + text + "\n";
    std::fwrite(line.data(), 1, line.size(), file);
    std::fflush(file);
}

class CSession final : public CWireObserver, public CRunObserver {
public:
    CSession(std::FILE* log, std::FILE* trace, const CRunContext& run)
        : m_log(log), m_trace(trace), m_progress(CurrentDirectory(), &run) {}
    ~CSession() override {
        if (m_log != nullptr)
            std::fclose(m_log);
        if (m_trace != nullptr)
            std::fclose(m_trace);
    }
    CSession(const CSession&) = delete;
    CSession& operator=(const CSession&) = delete;

    void OnSent(const BYTE* data, DWORD count) override { Feed(m_sent, Direction::Sent, data, count); }
    void OnReceived(const BYTE* data, DWORD count) override {
        Feed(m_received, Direction::Received, data, count);
    }
    void OnFailed(bool reading, DWORD error) override {
        // Whatever was under way is cut off here.
        FlushFrames();
        const std::string text = std::string(reading ? "reading" : "writing") +
                                 " the device failed: error code " + std::to_string(error);
        WriteLine(m_trace, "! " + text);
        WriteLine(m_log, text);
    }

    void OnWaitBegins(RunWait wait, DWORD totalMs) override {
        WriteLine(m_log,
                  Utf8(RunWaitText(wait)) + " (up to " + Utf8(FormatDuration((totalMs + 999) / 1000)) + ")");
        m_waitStart = SteadyMs();
    }
    void OnWaitEnds(RunWait /*wait*/) override {
        const long long now = SteadyMs();
        m_progress.OnWaitEnded(now);
        WriteLine(m_log, "the wait ended after " + std::to_string((now - m_waitStart) / 1000) + " s");
    }
    void OnLogLine(std::string_view text) override { WriteLine(m_log, std::string(text)); }
    void OnRunEnds(bool complete) override {
        FlushFrames();
        WriteLine(m_log,
                  complete ? "the run ended: the handset acknowledged every byte" : "the run ended early");
    }

    void FlushFrames() {
        std::vector<Frame> frames;
        if (m_sent.Flush(frames))
            Emit(frames, Direction::Sent);
        frames.clear();
        if (m_received.Flush(frames))
            Emit(frames, Direction::Received);
    }

    std::FILE* Log() const { return m_log; }
    const CProgressModel& Progress() const { return m_progress; }

private:
    void Feed(FrameSplitter& splitter, Direction direction, const BYTE* data, DWORD count) {
        std::vector<Frame> frames;
        splitter.Feed(data, count, frames);
        Emit(frames, direction);
    }
    void Emit(const std::vector<Frame>& frames, Direction direction) {
        const long long now = SteadyMs();
        for (const Frame& frame : frames) {
            m_progress.OnFrame(frame, direction, now);
            if (m_trace != nullptr)
                WriteLine(m_trace, TraceLine(frame, direction));
        }
    }

    std::FILE* m_log;
    std::FILE* m_trace;
    CProgressModel m_progress;
    FrameSplitter m_sent;
    FrameSplitter m_received;
    long long m_waitStart = 0;
};

std::unique_ptr<CSession> g_session;

void LogImageFiles(std::FILE* log) {
    const std::wstring dir = CurrentDirectory();
    WriteLine(log, "image directory: " + Utf8(dir));
    for (const wchar_t* name : kImageFiles) {
        CFile in;
        if (!in.Open((dir + L"\\" + name).c_str(), CFile::modeRead | CFile::shareDenyNone)) {
            WriteLine(log, "image " + Utf8(name) + ": cannot be read");
            continue;
        }
        Sha256 hash;
        std::uint64_t size = 0;
        bool failed = false;
        std::vector<BYTE> buffer(65536);
        while (const UINT got = in.Read(buffer.data(), static_cast<UINT>(buffer.size()), &failed)) {
            hash.Update(buffer.data(), got);
            size += got;
        }
        if (failed) {
            WriteLine(log,
                      "image " + Utf8(name) + ": a read failed after " + std::to_string(size) + " bytes");
            continue;
        }
        WriteLine(log, "image " + Utf8(name) + ": " + std::to_string(size) + " bytes, SHA-256 " +
                           hash.HexDigest());
    }
}

} // namespace

bool StartSession(const SessionOptions& options, CRunContext& run, std::string& error) {
    std::FILE* log = nullptr;
    std::FILE* trace = nullptr;
    if (!options.logPath.empty() && (log = OpenForWriting(options.logPath)) == nullptr) {
        error = "the log file " + Utf8(options.logPath) + " cannot be written";
        return false;
    }
    if (!options.tracePath.empty() && (trace = OpenForWriting(options.tracePath)) == nullptr) {
        if (log != nullptr)
            std::fclose(log);
        error = "the trace file " + Utf8(options.tracePath) + " cannot be written";
        return false;
    }
    if (log == nullptr && trace == nullptr && !options.progress)
        return true;
    g_session = std::make_unique<CSession>(log, trace, run);
    WriteLine(log, "vestrel " VESTREL_VERSION);
    WriteLine(log, "device: " + options.device);
    if (log != nullptr)
        LogImageFiles(log);
    WriteLine(trace, "vestrel " VESTREL_VERSION " wire trace of " + options.device +
                         "; > sent, < received; one line per frame, then its bytes in hex");
    run.SetWireObserver(g_session.get());
    run.SetRunObserver(g_session.get());
    return true;
}

void EndSession(CRunContext& run, const char* outcome) {
    if (!g_session)
        return;
    run.SetWireObserver(nullptr);
    run.SetRunObserver(nullptr);
    g_session->FlushFrames();
    if (outcome != nullptr)
        WriteLine(g_session->Log(), std::string("outcome: ") + outcome);
    g_session.reset();
}

const CProgressModel* SessionProgress() {
    return g_session ? &g_session->Progress() : nullptr;
}

void LogLine(const std::string& text) {
    if (g_session)
        WriteLine(g_session->Log(), text);
}

void LogLine(const std::wstring& text) {
    if (g_session && g_session->Log() != nullptr)
        WriteLine(g_session->Log(), Utf8(text));
}

void LogUiEvent(const std::wstring& line) {
    std::wstring oneLine;
    for (wchar_t c : line) {
        if (c == L'\n')
            oneLine += L"\\n";
        else if (c != L'\r')
            oneLine += c;
    }
    LogLine(oneLine);
}

IUiEventListener& UiEventLog() {
    struct Listener final : IUiEventListener {
        void OnUiEvent(const std::wstring& line) override { LogUiEvent(line); }
    };
    static Listener listener;
    return listener;
}

} // namespace diag
