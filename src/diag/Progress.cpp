#include "diag/Progress.h"

#include "platform/Afx.h"
#include "run/RunContext.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cwchar>

namespace diag {
namespace {

// The files in the order they go, by the index the model keeps.
constexpr const wchar_t* kFiles[] = {L"NPRG7200.hex", L"partition.mbn", L"oemsbl.mbn",
                                     L"amss.mbn",     L"appsboot.mbn",  L"FLASH.bin"};
constexpr int kProgrammer = 0;
constexpr int kPartition = 1;
constexpr int kFlash = 5;
constexpr std::uint64_t kKitlPiece = 1516;

int FileIndex(const wchar_t* name) {
    for (int i = 0; i < static_cast<int>(std::size(kFiles)); ++i)
        if (name != nullptr && std::wcscmp(kFiles[i], name) == 0)
            return i;
    return -1;
}

} // namespace

long long SteadyMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::uint64_t CProgressModel::ImageSize(const wchar_t* file) const {
    CFile image;
    if (!image.Open((m_imageDir + L"\\" + file).c_str(), CFile::modeRead | CFile::shareDenyNone))
        return 0;
    return image.GetLength();
}

void CProgressModel::StartFile(int file, long long nowMs) {
    if (m_file.load() == file)
        return;
    m_sent.store(0);
    m_size.store(file == kProgrammer ? 0 : ImageSize(kFiles[file]));
    m_fileStartMs.store(nowMs);
    m_lastDataMs.store(nowMs);
    m_file.store(file);
}

void CProgressModel::Sent(std::uint64_t sent) {
    const std::uint64_t size = m_size.load();
    if (size != 0 && sent > size)
        sent = size;
    if (sent > m_sent.load())
        m_sent.store(sent);
}

void CProgressModel::OnFrame(const Frame& frame, Direction direction, long long nowMs) {
    m_lastActivityMs.store(nowMs);
    if (direction == Direction::Received) {
        m_awaiting.store(false);
        return;
    }
    const FrameInfo info = DescribeFrame(frame, direction);
    // Every packet we send asks for an answer, but the reboot packet and the kITL
    // acknowledgements.
    m_awaiting.store(info.name != "reboot" && info.name != "kITL ack" && frame.kind != FrameKind::Stray);
    if (info.name == "reboot")
        m_rebooted.store(true);
    const bool data = info.name == "write" || info.name == "partition table" || info.name == "stream-write" ||
                      info.name == "kITL data";
    if (info.name == "write") {
        StartFile(kProgrammer, nowMs);
        m_sent.store(m_sent.load() + info.length);
    } else if (info.name == "partition table") {
        StartFile(kPartition, nowMs);
        Sent(info.length);
    } else if (info.name == "open") {
        const int file = FileIndex(ImageFileForType(info.imageType));
        if (file >= 0)
            StartFile(file, nowMs);
    } else if (info.name == "stream-write") {
        Sent(std::uint64_t{info.address} + info.length);
    } else if (info.name == "kITL data") {
        StartFile(kFlash, nowMs);
        Sent((std::uint64_t{info.address} + 1) * kKitlPiece);
    }
    if (data)
        m_lastDataMs.store(nowMs);
}

ProgressSnapshot CProgressModel::Snapshot(long long nowMs) const {
    ProgressSnapshot s;
    const int file = m_file.load();
    if (file < 0)
        return s;
    s.file = kFiles[file];
    s.sent = m_sent.load();
    s.size = m_size.load();
    // Once the file is all sent, its speed stays as it was.
    const bool done = s.size != 0 && s.sent >= s.size;
    const long long elapsed = (done ? m_lastDataMs.load() : nowMs) - m_fileStartMs.load();
    if ((elapsed >= 1000 || (done && elapsed > 0)) && s.sent > 0) {
        s.bytesPerSecond = static_cast<double>(s.sent) * 1000.0 / static_cast<double>(elapsed);
        if (s.size >= s.sent)
            s.secondsLeft = std::llround(static_cast<double>(s.size - s.sent) / s.bytesPerSecond);
    }
    return s;
}

void CProgressModel::OnWaitEnded(long long nowMs) {
    m_lastActivityMs.store(nowMs);
    if (m_rebooted.exchange(false))
        m_awaiting.store(true);
}

long long CProgressModel::SilenceMs(long long nowMs) const {
    if (!m_awaiting.load() || (m_run != nullptr && m_run->CurrentWait().wait != RunWait::None))
        return 0;
    return nowMs - m_lastActivityMs.load();
}

std::wstring FormatBytes(std::uint64_t bytes) {
    wchar_t text[32];
    if (bytes < 1024)
        std::swprintf(text, 32, L"%u B", static_cast<unsigned>(bytes));
    else if (bytes < std::uint64_t{1024} * 1024)
        std::swprintf(text, 32, L"%.1f KiB", static_cast<double>(bytes) / 1024.0);
    else
        std::swprintf(text, 32, L"%.1f MiB", static_cast<double>(bytes) / (1024.0 * 1024.0));
    return text;
}

std::wstring FormatDuration(long long seconds) {
    if (seconds < 0)
        seconds = 0;
    wchar_t text[32];
    if (seconds >= 3600)
        std::swprintf(text, 32, L"%lld:%02lld:%02lld", seconds / 3600, seconds / 60 % 60, seconds % 60);
    else
        std::swprintf(text, 32, L"%lld:%02lld", seconds / 60, seconds % 60);
    return text;
}

} // namespace diag
