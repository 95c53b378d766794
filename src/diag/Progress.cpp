#include "diag/Progress.h"

#include "platform/Afx.h"
#include "protocol/download/HexReader.h"
#include "run/RunContext.h"

#include <algorithm>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cwchar>
#include <utility>

namespace diag {
namespace {

// The files in the order they go, by the index the model keeps.
constexpr const wchar_t* kFiles[] = {L"NPRG7200.hex", L"partition.mbn", L"oemsbl.mbn",
                                     L"amss.mbn",     L"appsboot.mbn",  L"FLASH.bin"};
constexpr int kProgrammer = 0;
constexpr int kPartition = 1;
constexpr int kFlash = 5;
constexpr std::uint64_t kKitlPiece = 1516;
constexpr std::uint64_t kChunk = 1024; // a full stream-write chunk
constexpr long long kPauseAfterProgrammerMs = 5000;
constexpr long long kPausesAroundRebootMs = 5000 + 3000;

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

std::uint64_t CProgressModel::ProgrammerSize() const {
    ProgrammerImage image;
    HexFileFacts facts;
    const std::wstring path = m_imageDir + L"\\" + kFiles[kProgrammer];
    if (DecodeProgrammerFile(path.c_str(), image, facts) != HexFileResult::Ok)
        return 0;
    return image.length;
}

void CProgressModel::StartFile(int file, long long nowMs) {
    const int previous = m_file.load();
    if (previous == file)
        return;
    if (previous < 0) {
        // The whole upgrade's size, once: every file the sequence sends (FLASH.bin alone when
        // the run sends only that).
        const bool flashOnly = m_run != nullptr && m_run->FlashImageOnly();
        m_programmerSize = flashOnly || (m_run != nullptr && m_run->SkipProgrammer()) ? 0 : ProgrammerSize();
        std::uint64_t total = m_programmerSize;
        for (int i = flashOnly ? kFlash : kPartition; i < static_cast<int>(std::size(kFiles)); ++i)
            total += ImageSize(kFiles[i]);
        m_total.store(total);
    } else if (file == kFlash && m_run != nullptr && m_run->FlashImageOnly()) {
        // FLASH.bin sent alone after a run that found the handset waiting for it (the terminal
        // wizard's offer): from here on the upgrade is that file alone.
        m_doneBytes.store(0);
        m_doneMs.store(0);
        m_total.store(ImageSize(kFiles[kFlash]));
    } else {
        FinishFile(nowMs);
        m_doneBytes.store(m_doneBytes.load() + m_acked.load());
        m_doneMs.store(m_doneMs.load() + std::max(m_lastAckMs.load() - m_fileStartMs.load(), 0LL));
    }
    m_sent.store(0);
    m_acked.store(0);
    m_packets.store(0);
    m_answered.store(0);
    m_lastAnswerMs.store(nowMs);
    m_done.store(false);
    m_pendingEnd = 0;
    m_size.store(file == kProgrammer ? m_programmerSize : ImageSize(kFiles[file]));
    m_fileStartMs.store(nowMs);
    m_lastAckMs.store(nowMs);
    m_file.store(file);
}

void CProgressModel::Sent(std::uint64_t sent) {
    const std::uint64_t size = m_size.load();
    if (size != 0 && sent > size)
        sent = size;
    if (sent > m_sent.load())
        m_sent.store(sent);
}

void CProgressModel::Acked(std::uint64_t acked, long long nowMs) {
    const std::uint64_t size = m_size.load();
    if (size != 0 && acked > size)
        acked = size;
    if (acked <= m_acked.load())
        return;
    m_acked.store(acked);
    m_lastAckMs.store(nowMs);
    if (size != 0 && acked >= size)
        m_done.store(true);
}

// The file's last answer came: its figures stay as they are from here on.
void CProgressModel::FinishFile(long long /*nowMs*/) {
    if (m_file.load() >= 0)
        m_done.store(true);
}

void CProgressModel::OnAnswer(const Frame& frame, const FrameInfo& info, long long nowMs) {
    const int file = m_file.load();
    if (info.name == "ack" || info.name == "stream-write answer" || info.name == "kITL ack") {
        if (m_answered.load() < m_packets.load())
            m_answered.store(m_answered.load() + 1);
        m_lastAnswerMs.store(nowMs);
    }
    if (info.name == "ack" && file == kProgrammer) {
        Acked(m_acked.load() + std::exchange(m_pendingEnd, 0), nowMs);
    } else if (info.name == "partition table answer" && file == kPartition) {
        bool fcsOk = false;
        const std::vector<std::uint8_t> body = HdlcBody(frame.bytes, fcsOk);
        if (body.size() > 1 && body[1] == 0) {
            Acked(m_size.load(), nowMs);
            FinishFile(nowMs);
        }
    } else if (info.name == "stream-write answer") {
        // An answer acknowledges the chunk at the offset it echoes; an offset no packet had
        // acknowledges nothing.
        if (info.address < m_sent.load())
            Acked(std::uint64_t{info.address} + kChunk, nowMs);
    } else if (info.name == "close answer" && file > kPartition && file < kFlash) {
        // The programmer took the whole image, answered chunks or not.
        Acked(m_size.load(), nowMs);
        FinishFile(nowMs);
    } else if (info.name == "kITL ack" && file == kFlash && m_pendingEnd != 0) {
        Acked(std::exchange(m_pendingEnd, 0), nowMs);
    }
}

void CProgressModel::OnFrame(const Frame& frame, Direction direction, long long nowMs) {
    const FrameInfo info = DescribeFrame(frame, direction);
    if (direction == Direction::Received) {
        m_lastActivityMs.store(nowMs);
        m_awaiting.store(false);
        OnAnswer(frame, info, nowMs);
        return;
    }
    // Every packet we send asks for an answer, but the reboot packet (our acknowledgement of the
    // handset's announcement asks for the handset's). The silence counts from the first packet
    // left without an answer. A stream-write packet is the exception: the programmer may leave
    // those unanswered (they are counted and reported on their own), and a stream that goes on
    // is a handset taking the data, since a write it no longer takes fails the run by itself.
    // Counting that as silence would give up, or ask about, a run that is going well.
    const bool asks = info.name != "reboot" && frame.kind != FrameKind::Stray;
    if (!asks || !m_awaiting.load() || info.name == "stream-write")
        m_lastActivityMs.store(nowMs);
    m_awaiting.store(asks);
    if (info.name == "reboot")
        m_rebooted.store(true);
    if (info.name == "write" || info.name == "stream-write" || info.name == "kITL data") {
        // Counted after StartFile below has started the file it belongs to.
        if (info.name == "write")
            StartFile(kProgrammer, nowMs);
        else if (info.name == "kITL data")
            StartFile(kFlash, nowMs);
        m_packets.store(m_packets.load() + 1);
    }
    if (info.name == "write") {
        m_sent.store(m_sent.load() + info.length);
        m_pendingEnd = info.length;
    } else if (info.name == "go") {
        // The programmer is all written: its speed is final.
        if (m_file.load() == kProgrammer)
            FinishFile(nowMs);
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
        const std::uint64_t end = (std::uint64_t{info.address} + 1) * kKitlPiece;
        Sent(end);
        m_pendingEnd = end;
    }
}

ProgressSnapshot CProgressModel::Snapshot(long long nowMs) const {
    ProgressSnapshot s;
    const int file = m_file.load();
    if (file < 0)
        return s;
    s.file = kFiles[file];
    s.sent = m_sent.load();
    s.acked = m_acked.load();
    s.size = m_size.load();
    s.done = m_done.load();
    s.packets = m_packets.load();
    s.answered = m_answered.load();
    s.unansweredMs = UnansweredMs(nowMs);
    // Once the file is done, its speed stays as it was at its last answer.
    const long long elapsed = (s.done ? m_lastAckMs.load() : nowMs) - m_fileStartMs.load();
    if ((elapsed >= 1000 || (s.done && elapsed > 0)) && s.acked > 0) {
        s.bytesPerSecond = static_cast<double>(s.acked) * 1000.0 / static_cast<double>(elapsed);
        // A handset that takes data but answers none gives no speed to go by.
        if (!s.done && s.size >= s.acked && s.unansweredMs < kStallMs)
            s.secondsLeft = std::llround(static_cast<double>(s.size - s.acked) / s.bytesPerSecond);
    }
    return s;
}

UpgradeSnapshot CProgressModel::Upgrade(long long nowMs) const {
    UpgradeSnapshot u;
    const int file = m_file.load();
    u.total = m_total.load();
    if (file < 0 || u.total == 0)
        return u;
    const std::uint64_t current = m_acked.load();
    u.acked = std::min(m_doneBytes.load() + current, u.total);
    const bool done = m_done.load();
    const long long currentMs = (done ? m_lastAckMs.load() : nowMs) - m_fileStartMs.load();
    const long long ms = m_doneMs.load() + std::max(currentMs, 0LL);
    if (ms < 1000 || u.acked == 0 || UnansweredMs(nowMs) >= kStallMs)
        return u;
    const double rate = static_cast<double>(u.acked) * 1000.0 / static_cast<double>(ms);
    // The pauses the sequence makes whatever the link: after the programmer, and around the
    // reboot (the handset's own time to come back is not known, and not counted).
    long long pausesMs = 0;
    if (file == kProgrammer)
        pausesMs += kPauseAfterProgrammerMs;
    if (file < kFlash && !m_rebooted.load())
        pausesMs += kPausesAroundRebootMs;
    u.secondsLeft = std::llround(static_cast<double>(u.total - u.acked) / rate + pausesMs / 1000.0);
    return u;
}

void CProgressModel::OnWaitEnded(long long nowMs) {
    m_lastActivityMs.store(nowMs);
    if (m_rebooted.exchange(false))
        m_awaiting.store(true);
}

long long CProgressModel::UnansweredMs(long long nowMs) const {
    if (m_file.load() < 0 || m_done.load() || m_sent.load() <= m_acked.load() ||
        m_answered.load() >= m_packets.load())
        return 0;
    return std::max(nowMs - std::max(m_lastAnswerMs.load(), m_waitSeenMs.load()), 0LL);
}

long long CProgressModel::SilenceMs(long long nowMs) const {
    // The end of a wait reaches this model through the log's writer, a moment after the sequence
    // has moved on: until then the time the reader saw the wait going on is no silence either.
    if (m_run != nullptr && m_run->CurrentWait().wait != RunWait::None) {
        m_waitSeenMs.store(nowMs);
        return 0;
    }
    if (!m_awaiting.load())
        return 0;
    return std::max(nowMs - std::max(m_lastActivityMs.load(), m_waitSeenMs.load()), 0LL);
}

bool CSilenceLimit::Reached(long long silenceMs, long long nowMs) {
    if (!Enabled() || silenceMs <= 0) {
        m_silenceStartMs = -1;
        return false;
    }
    // The same silence as before has the same start; another one is counted afresh.
    const long long start = nowMs - silenceMs;
    if (start != m_silenceStartMs) {
        m_silenceStartMs = start;
        m_dueMs = m_limitMs;
    }
    return silenceMs >= m_dueMs;
}

void CSilenceLimit::WaitAnother(long long silenceMs) {
    m_dueMs = std::max(silenceMs, 0LL) + m_limitMs;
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
