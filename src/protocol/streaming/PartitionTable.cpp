// Sends partition.mbn whole in one partition-table packet and reports the programmer's verdict.
#include "protocol/streaming/StreamingCommon.h"
#include "run/SentImage.h"

namespace {

using streaming::kPartitionTableCommand;
using streaming::kPartitionTableResponse;

// The table is never sent with the override flag: a differing table ends the run.
constexpr std::uint8_t kNoOverride = 0x00;

// Every verdict counts as RefusedByHandset. Statuses 1, 2 and 3 each have their own message. Any
// other value takes the unknown-response message, including the 0xFF that SendPartitionTable
// passes when the response code is wrong.
int FailVerdict(CPhaseHost& page, BYTE status) {
    switch (status) {
    case 1:
        return streaming::Fail(page, RunOutcome::RefusedByHandset,
                               L"Partition table differs, override will be accepted.", L"Error",
                               L"Partition table differs, override will be accepted. Download process stop.");
    case 2:
        return streaming::Fail(
            page, RunOutcome::RefusedByHandset,
            L"Partition table format not recognized, will not accept override.", L"Error",
            L"Partition table format not recognized, will not accept override. Download process stop.");
    case 3:
        return streaming::Fail(page, RunOutcome::RefusedByHandset, L"Erase operation failed.", L"Error",
                               L"Erase operation failed. Download process stop.");
    default:
        return streaming::Fail(page, RunOutcome::RefusedByHandset, L"Unknown response packet, fail", L"Error",
                               L"Unknown response packet. Download process stop.");
    }
}

} // namespace

// Returns 1 when the programmer reports status 0; otherwise it returns 0 after a Fail report. The
// port is checked and the file is opened, framed and checked for change before any byte is
// written. A missing, unreadable or oversized table therefore never reaches the device.
int CPhaseHost::SendPartitionTable() {
    using streaming::Fail;
    using streaming::FrameResult;

    SetStatusText(L"Sending partition table...");
    SetPhaseProgress(0);
    if (!m_port.IsOpen())
        return streaming::FailPortNotOpen(*this);

    const std::wstring path = ImagePath(L"partition.mbn");
    CFile file;
    if (!file.Open(path.c_str(), CFile::modeRead))
        return Fail(*this, RunOutcome::BadImageSet, L"Send partition table error: open file fail.",
                    L"Vestrel", L"Send partition table error: open file fail. Download process stop");

    BYTE frame[streaming::kPartitionFrameCapacity];
    const std::uint8_t prefix[] = {kPartitionTableCommand, kNoOverride};
    std::size_t length = 0;
    CSentImage sent(m_run, L"partition.mbn", path);
    sent.Watch(file);
    const FrameResult built =
        streaming::FrameWholeFile(file, prefix, sizeof prefix, frame, sizeof frame, length);
    // The image check counts only when the frame was built whole. A read failure or a too-long
    // table is reported below as its own error, and takes precedence over a change.
    const bool changed = built == FrameResult::Ok && !sent.Finish();
    // The file is closed before any of the three failure returns below, so none of them leaves it
    // open.
    file.Close();
    if (changed)
        return FailImageChanged(L"partition.mbn");
    // The programmer takes the table in one frame of at most 1024 bytes; a table that does not
    // fit, or a file that could not be read to its end, is refused before anything is sent.
    if (built == FrameResult::ReadFailed)
        return Fail(*this, RunOutcome::OtherFailure, L"Send partition table error: read file fail.",
                    L"Vestrel", L"Send partition table error: read file fail. Download process stop");
    if (built == FrameResult::TooLong)
        return Fail(*this, RunOutcome::BadImageSet, L"Send partition table error: partition table too large.",
                    L"Vestrel",
                    L"Send partition table error: partition table too large. Download process stop");

    m_port.Write(frame, static_cast<DWORD>(length));
    SetPhaseProgress(30);
    if (!ReadResponse())
        return streaming::FailNoResponse(*this);
    SetPhaseProgress(60);
    // The response keeps the flag at index 0, the code at index 1 and the status at index 2. A
    // wrong code is mapped to 0xFF, which reaches the default unknown-response message.
    if (m_receiveBuffer[0] != kHdlcFlag || m_receiveBuffer[1] != kPartitionTableResponse)
        return FailVerdict(*this, 0xFF);
    SetPhaseProgress(90);
    const BYTE status = m_receiveBuffer[2];
    // Any non-zero status stops the run. For example, status 2 reports a table format that was not
    // recognized.
    if (status != 0)
        return FailVerdict(*this, status);
    SetPhaseProgress(100);
    return 1;
}
