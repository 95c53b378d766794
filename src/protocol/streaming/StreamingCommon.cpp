#include "protocol/streaming/StreamingCommon.h"

namespace streaming {

namespace {

// More than any late answer could hold; beyond it the device is chattering, not answering late.
constexpr std::size_t kDiscardLimit = std::size_t{64} * 1024;

std::uint8_t FoldAsciiCase(std::uint8_t byte) {
    return (byte >= 'A' && byte <= 'Z') ? static_cast<std::uint8_t>(byte + ('a' - 'A')) : byte;
}

} // namespace

FrameResult FrameWholeFile(CFile& file, const std::uint8_t* prefix, std::size_t prefixLength,
                           std::uint8_t* buffer, std::size_t capacity, std::size_t& length) {
    length = 0;
    HdlcEncoder enc;
    BeginFrame(enc, buffer, capacity);
    for (std::size_t i = 0; i < prefixLength; ++i)
        AddFrameByte(enc, prefix[i]);
    BYTE byte = 0;
    bool failed = false;
    // Stop reading as soon as the frame cannot fit: a wrong, huge file costs no more than the buffer.
    while (!enc.overflow && file.ReadByte(byte, &failed))
        AddFrameByte(enc, byte);
    if (failed)
        return FrameResult::ReadFailed;
    length = EndFrame(enc);
    return length == 0 ? FrameResult::TooLong : FrameResult::Ok;
}

FrameResult FrameStreamWrite(CFile& file, std::uint32_t offset, std::size_t count, std::uint8_t* buffer,
                             std::size_t capacity, std::size_t& length) {
    length = 0;
    HdlcEncoder enc;
    BeginFrame(enc, buffer, capacity);
    AddFrameByte(enc, kStreamWriteCommand);
    for (int shift = 0; shift < 32; shift += 8)
        AddFrameByte(enc, static_cast<std::uint8_t>(offset >> shift));
    BYTE byte = 0;
    for (std::size_t i = 0; i < count; ++i) {
        // An error or an early end of the file: a short chunk must never go out as if whole.
        if (!file.ReadByte(byte))
            return FrameResult::ReadFailed;
        AddFrameByte(enc, byte);
    }
    length = EndFrame(enc);
    return length == 0 ? FrameResult::TooLong : FrameResult::Ok;
}

bool ResponseMatches(const std::uint8_t* response, std::size_t responseLength, const std::uint8_t* expected,
                     std::size_t n, LetterCase letters) {
    // A response shorter than n has its closing flag where an expected byte belongs; judging
    // by the length keeps leftovers of earlier responses out of the verdict.
    if (responseLength < n)
        return false;
    for (std::size_t i = 0; i < n; ++i) {
        if (response[i] == 0x00)
            return false;
        const bool equal = letters == LetterCase::Ignored
                               ? FoldAsciiCase(response[i]) == FoldAsciiCase(expected[i])
                               : response[i] == expected[i];
        if (!equal)
            return false;
    }
    return true;
}

void CollectFrameAfterFlag(CPhaseHost& page) {
    BYTE value = 0;
    do {
        if (!page.m_port.ReadByte(value))
            value = 0x00;
        page.m_receiveBuffer[page.m_receiveCount++] = value;
    } while (page.m_receiveCount < kReceiveBufferSize && value != kHdlcFlag);
}

int Fail(CPhaseHost& page, RunOutcome kind, const wchar_t* box, const wchar_t* caption,
         const wchar_t* status) {
    page.m_run.NoteFailure(kind);
    page.ShowPageMessage(box, caption, MB_ICONERROR);
    page.SetStatusText(status);
    return 0;
}

int FailPortNotOpen(CPhaseHost& page) {
    return Fail(page, RunOutcome::ConnectionLost, L"The serial port is not open.", L"Vestrel",
                L"The serial port is not open. Download process stop.");
}

int FailNoResponse(CPhaseHost& page) {
    if (!page.m_port.IsOpen())
        return FailPortNotOpen(page);
    return Fail(page, RunOutcome::ConnectionLost, L"Reading from the serial port failed.", L"Vestrel",
                L"Reading from the serial port failed. Download process stop.");
}

void DiscardPendingInput(CPhaseHost& page) {
    // The device's input queue goes at once. A handle that is no communications device has no
    // queue (and no quiet either: a file answers at its end at once), so nothing is dropped there.
    if (!PurgeComm(page.m_port.m_hDevice, PURGE_RXCLEAR))
        return;
    // Bytes still on their way follow. Each read waits at most the port's read time-out; one that
    // finds nothing means the line has been quiet that long.
    BYTE byte = 0;
    for (std::size_t dropped = 0; dropped < kDiscardLimit && page.m_port.ReadByte(byte); ++dropped) {
    }
}

} // namespace streaming
