#include "protocol/kitl/KitlLink.h"

#include "link/WireIo.h"

// Reads exactly `count` bytes. The device may hand them over in several pieces: a short read is
// continued rather than leaving stale bytes in the buffer to be taken for received ones. A read
// the device answers with nothing is tried again after a short pause (so a handle that does not
// block costs no processor time). A refused read ends the attempt after a pause.
bool CKitlLink::ReadExactly(BYTE* buffer, DWORD count) {
    DWORD got = 0;
    while (got < count) {
        DWORD n = 0;
        if (!WireReadFile(m_wire, m_device, buffer + got, count - got, &n)) {
            ++m_failedReads;
            Sleep(kKitlFailedReadPauseMs);
            return false;
        }
        m_failedReads = 0;
        if (n == 0) {
            Sleep(kKitlEmptyReadPauseMs);
            continue;
        }
        got += n < count - got ? n : count - got;
    }
    return true;
}

void CKitlLink::Attach(HANDLE device, CWireObserver* wire) {
    m_device = device;
    m_wire = wire;
    m_failedReads = 0;
}

void CKitlLink::Detach() {
    if (m_device != INVALID_HANDLE_VALUE) {
        CloseHandle(m_device);
        WireDeviceClosed(m_wire);
    }
    m_device = INVALID_HANDLE_VALUE;
    m_wire = nullptr;
}

bool CKitlLink::Lost() const {
    return m_failedReads >= kKitlFailedReadsBeforeGivingUp;
}

int CKitlLink::SendAck() {
    BYTE frame[kKitlAckFrameSize];
    KitlBuildAck(frame);
    DWORD written = 0;
    WireWriteFile(m_wire, m_device, frame, sizeof frame, &written);
    return 1;
}

void CKitlLink::SendData(DWORD number, const BYTE (&data)[kKitlPieceSize]) {
    BYTE frame[kKitlDataFrameSize];
    KitlBuildData(frame, number, data);
    DWORD written = 0;
    WireWriteFile(m_wire, m_device, frame, sizeof frame, &written);
}

bool CKitlLink::ReadHeader(BYTE (&header)[kKitlHeaderSize]) {
    std::size_t i = 0;
    while (i < sizeof kKitlMagic) {
        if (!ReadExactly(&header[i], 1))
            return false;
        if (header[i] != kKitlMagic[i]) {
            // The mismatching byte is dropped; the hunt starts over with the next one.
            i = 0;
            continue;
        }
        ++i;
    }
    if (!ReadExactly(&header[4], kKitlHeaderSize - 4))
        return false;
    return KitlHeaderChecksumOk(header);
}

bool CKitlLink::ReceiveFrame(BYTE (&header)[kKitlHeaderSize]) {
    if (!ReadHeader(header))
        return false;
    const WORD length = KitlDataLength(header);
    if (length > kKitlMaxDataLength)
        return false;
    if (!ReadExactly(frameData, length))
        return false;
    return KitlChecksum(frameData, length) == header[8];
}

bool CKitlLink::WaitFor(BYTE type, WORD dataLength) {
    for (;;) {
        BYTE header[kKitlHeaderSize] = {};
        if (ReceiveFrame(header)) {
            if (KitlFrameType(header) == type && KitlDataLength(header) == dataLength)
                return true;
            continue;
        }
        if (Lost())
            return false;
    }
}
