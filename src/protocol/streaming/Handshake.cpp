// The response reader and the three packets that open the conversation with the flash
// programmer: hello, read and security.
#include "link/WireIo.h"
#include "protocol/hdlc/FixedPackets.h"
#include "protocol/streaming/StreamingCommon.h"

namespace {

// Failed reads in a row after which the device counts as gone; a single hiccup is no reason.
constexpr int kReadFailureLimit = 16;

constexpr std::uint8_t kHelloExpected[34] = {0x7E, 0x02, 'Q', 'C', 'O', 'M', ' ', 'f', 'a', 's', 't', ' ',
                                             'd',  'o',  'w', 'n', 'l', 'o', 'a', 'd', ' ', 'p', 'r', 'o',
                                             't',  'o',  'c', 'o', 'l', ' ', 't', 'a', 'r', 'g'};
static_assert(kHelloExpected[1] == streaming::kHelloResponse);
// The read answer's code and the low byte of the address the read packet asked for.
constexpr std::uint8_t kReadExpected[3] = {kHdlcFlag, streaming::kReadResponse, 0x20};

struct Handshake {
    const wchar_t* statusText;
    const std::uint8_t* frame;
    DWORD frameLength;
    const std::uint8_t* expected;
    std::size_t expectedLength;
    streaming::LetterCase letters; // only the hello answer's magic text may differ in case
    bool reports90;                // hello and read show one more step before the verdict
    const wchar_t* failBox;
    const wchar_t* failStatus;
};

int RunHandshake(CPhaseHost& page, const Handshake& step) {
    page.SetStatusText(step.statusText);
    page.SetPhaseProgress(0);
    if (!page.m_port.IsOpen())
        return streaming::FailPortNotOpen(page);
    page.m_port.Write(step.frame, step.frameLength);
    page.SetPhaseProgress(30);
    if (!page.ReadResponse())
        return streaming::FailNoResponse(page);
    page.SetPhaseProgress(60);
    if (step.reports90)
        page.SetPhaseProgress(90);
    if (!streaming::ResponseMatches(page.m_receiveBuffer, page.m_receiveCount, step.expected,
                                    step.expectedLength, step.letters))
        return streaming::Fail(page, RunOutcome::RefusedByHandset, step.failBox, L"Vestrel", step.failStatus);
    page.SetPhaseProgress(100);
    return 1;
}

} // namespace

bool CPhaseHost::ReadResponse() {
    m_receiveCount = 0;
    // Wait for the opening flag without limit: a silent handset is left to Cancel, and each empty
    // read takes the port's read time-out. A closed port, or a device that fails every read
    // (cable pulled), returns at once forever and can never deliver the flag: the wait ends there
    // instead of spinning. The read is made on the handle to tell a failure from a time-out.
    int failuresInARow = 0;
    for (;;) {
        if (!m_port.IsOpen())
            return false;
        BYTE byte = 0;
        DWORD got = 0;
        if (!WireReadFile(m_port.m_wire, m_port.m_hDevice, &byte, 1, &got)) {
            if (++failuresInARow >= kReadFailureLimit)
                return false;
            continue;
        }
        failuresInARow = 0;
        if (got == 1 && byte == kHdlcFlag)
            break;
    }
    m_receiveBuffer[0] = kHdlcFlag;
    m_receiveCount = 1;
    streaming::CollectFrameAfterFlag(*this);
    return true;
}

int CPhaseHost::SendHelloPacket() {
    // The go answer is read without waiting for its flag, so one that came late may still be on
    // the line, whole or in part; read as the hello answer it would fail a sound handset.
    if (m_port.IsOpen())
        streaming::DiscardPendingInput(*this);
    return RunHandshake(*this,
                        {L"Sending hello packet...", kHelloPacket, sizeof kHelloPacket, kHelloExpected,
                         sizeof kHelloExpected, streaming::LetterCase::Ignored, true,
                         L"Send hello packet fail.", L"Send hello packet fail. Download process stop"});
}

int CPhaseHost::SendReadPacket() {
    return RunHandshake(*this, {L"Sending read packet...", kReadPacket, sizeof kReadPacket, kReadExpected,
                                sizeof kReadExpected, streaming::LetterCase::Exact, true,
                                L"Send read packet fail.", L"Send read packet fail. Download process stop"});
}

int CPhaseHost::SendSecurityPacket() {
    return RunHandshake(*this,
                        {L"Sending security packet...", kSecurityPacket, sizeof kSecurityPacket,
                         kSecurityResponse, sizeof kSecurityResponse, streaming::LetterCase::Exact, false,
                         L"Send security packet fail.", L"Send security packet fail. Download process stop"});
}
