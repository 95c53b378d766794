// Serial line settings: the DCB over termios both ways, the modem lines, the time-outs the
// transfers follow, the event mask and purging.
#include "platform/posix/os/CompatInternal.h"

#include <cerrno>
#include <sys/ioctl.h>
#include <termios.h>

namespace {

using namespace vestrel::compat;

struct Speed {
    DWORD baud;
    speed_t code;
};
constexpr Speed kSpeeds[] = {
    {50, B50},           {75, B75},           {110, B110},         {134, B134},         {150, B150},
    {200, B200},         {300, B300},         {600, B600},         {1200, B1200},       {1800, B1800},
    {2400, B2400},       {4800, B4800},       {9600, B9600},       {19200, B19200},     {38400, B38400},
    {57600, B57600},     {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000}, {1500000, B1500000},
    {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000}, {3500000, B3500000}, {4000000, B4000000},
};

bool BaudToSpeed(DWORD baud, speed_t& code) {
    for (const Speed& s : kSpeeds) {
        if (s.baud == baud) {
            code = s.code;
            return true;
        }
    }
    return false;
}

DWORD SpeedToBaud(speed_t code) {
    for (const Speed& s : kSpeeds) {
        if (s.code == code)
            return s.baud;
    }
    return 0;
}

DCB DefaultDcb() {
    DCB d{};
    d.DCBlength = sizeof(DCB);
    d.fBinary = 1;
    d.XonLim = 2048;
    d.XoffLim = 512;
    d.XonChar = 0x11;
    d.XoffChar = 0x13;
    return d;
}

// Raises or lowers a modem line. A pseudo-terminal has no modem lines and refuses: that is fine,
// there is nothing to drive.
void SetModemLine(int fd, int line, bool on) {
    int bits = line;
    ioctl(fd, on ? TIOCMBIS : TIOCMBIC, &bits);
}

} // namespace

BOOL GetCommState(HANDLE h, DCB* dcb) {
    const auto object = Enter(h, Needs::SerialDevice, dcb != nullptr);
    if (!object)
        return FALSE;
    termios t{};
    if (tcgetattr(object->fd, &t) != 0)
        return Fail(DeviceError(errno));

    // Members termios has no place for come from the last DCB set (or the usual defaults).
    DCB d = object->haveDcb ? object->lastDcb : DefaultDcb();
    d.DCBlength = sizeof(DCB);
    d.BaudRate = SpeedToBaud(cfgetospeed(&t));
    switch (t.c_cflag & CSIZE) {
    case CS5:
        d.ByteSize = 5;
        break;
    case CS6:
        d.ByteSize = 6;
        break;
    case CS7:
        d.ByteSize = 7;
        break;
    default:
        d.ByteSize = 8;
        break;
    }
    d.Parity = (t.c_cflag & PARENB) == 0 ? NOPARITY : (t.c_cflag & PARODD) != 0 ? ODDPARITY : EVENPARITY;
    d.StopBits = (t.c_cflag & CSTOPB) != 0 ? TWOSTOPBITS : ONESTOPBIT;
    d.fBinary = 1;
    d.fParity = (t.c_iflag & INPCK) != 0 ? 1 : 0;
    d.fOutxCtsFlow = (t.c_cflag & CRTSCTS) != 0 ? 1 : 0;
    d.fOutX = (t.c_iflag & IXON) != 0 ? 1 : 0;
    d.fInX = (t.c_iflag & IXOFF) != 0 ? 1 : 0;
    d.XonChar = static_cast<char>(t.c_cc[VSTART]);
    d.XoffChar = static_cast<char>(t.c_cc[VSTOP]);
    int lines = 0;
    if (ioctl(object->fd, TIOCMGET, &lines) == 0) {
        d.fDtrControl = (lines & TIOCM_DTR) != 0 ? DTR_CONTROL_ENABLE : DTR_CONTROL_DISABLE;
        d.fRtsControl = (t.c_cflag & CRTSCTS) != 0 ? RTS_CONTROL_HANDSHAKE
                        : (lines & TIOCM_RTS) != 0 ? RTS_CONTROL_ENABLE
                                                   : RTS_CONTROL_DISABLE;
    }
    *dcb = d;
    return TRUE;
}

BOOL SetCommState(HANDLE h, DCB* dcb) {
    const auto object = Enter(h, Needs::SerialDevice, dcb != nullptr);
    if (!object)
        return FALSE;
    speed_t speed = B0;
    if (!BaudToSpeed(dcb->BaudRate, speed) || dcb->ByteSize < 5 || dcb->ByteSize > 8 ||
        dcb->Parity > EVENPARITY || (dcb->StopBits != ONESTOPBIT && dcb->StopBits != TWOSTOPBITS))
        return Fail(ERROR_INVALID_PARAMETER);

    termios t{};
    if (tcgetattr(object->fd, &t) != 0)
        return Fail(DeviceError(errno));
    cfmakeraw(&t); // binary: no translation, no echo, no signals
    static constexpr tcflag_t kSizes[] = {CS5, CS6, CS7, CS8};
    t.c_cflag &= ~(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS);
    t.c_cflag |= kSizes[dcb->ByteSize - 5] | CLOCAL | CREAD;
    if (dcb->Parity != NOPARITY)
        t.c_cflag |= PARENB | (dcb->Parity == ODDPARITY ? PARODD : 0);
    if (dcb->StopBits == TWOSTOPBITS)
        t.c_cflag |= CSTOPB;
    if (dcb->fOutxCtsFlow != 0 || dcb->fRtsControl == RTS_CONTROL_HANDSHAKE)
        t.c_cflag |= CRTSCTS;
    t.c_iflag &= ~(IXON | IXOFF | IXANY | INPCK);
    if (dcb->fOutX != 0)
        t.c_iflag |= IXON;
    if (dcb->fInX != 0)
        t.c_iflag |= IXOFF;
    if (dcb->fParity != 0 && dcb->Parity != NOPARITY)
        t.c_iflag |= INPCK;
    if (dcb->XonChar != 0)
        t.c_cc[VSTART] = static_cast<cc_t>(dcb->XonChar);
    if (dcb->XoffChar != 0)
        t.c_cc[VSTOP] = static_cast<cc_t>(dcb->XoffChar);
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    if (cfsetispeed(&t, speed) != 0 || cfsetospeed(&t, speed) != 0)
        return Fail(ERROR_INVALID_PARAMETER);
    if (tcsetattr(object->fd, TCSANOW, &t) != 0)
        return Fail(DeviceError(errno));
    // tcsetattr succeeds when any part of the request took effect: a driver that cannot run at
    // the speed keeps its old one, and that must fail.
    termios now{};
    if (tcgetattr(object->fd, &now) != 0 || cfgetospeed(&now) != speed)
        return Fail(ERROR_INVALID_PARAMETER);

    SetModemLine(object->fd, TIOCM_DTR, dcb->fDtrControl != DTR_CONTROL_DISABLE);
    if (dcb->fRtsControl != RTS_CONTROL_HANDSHAKE)
        SetModemLine(object->fd, TIOCM_RTS, dcb->fRtsControl != RTS_CONTROL_DISABLE);
    object->lastDcb = *dcb;
    object->haveDcb = true;
    return TRUE;
}

BOOL GetCommTimeouts(HANDLE h, COMMTIMEOUTS* timeouts) {
    const auto object = Enter(h, Needs::SerialDevice, timeouts != nullptr);
    if (!object)
        return FALSE;
    *timeouts = object->timeouts;
    return TRUE;
}

BOOL SetCommTimeouts(HANDLE h, COMMTIMEOUTS* timeouts) {
    const auto object = Enter(h, Needs::SerialDevice, timeouts != nullptr);
    if (!object)
        return FALSE;
    object->timeouts = *timeouts;
    return TRUE;
}

BOOL SetCommMask(HANDLE h, DWORD mask) {
    // Only kept: the mask selects the events a comm-event wait reports, and this layer offers no
    // such wait, so on posix it changes nothing.
    const auto object = Enter(h, Needs::SerialDevice);
    if (!object)
        return FALSE;
    object->eventMask = mask;
    return TRUE;
}

BOOL PurgeComm(HANDLE h, DWORD flags) {
    const auto object = Enter(h, Needs::SerialDevice);
    if (!object)
        return FALSE;
    // Transfers are synchronous, so there is never a pending one to abort: only the CLEAR flags
    // have work to do.
    const bool rx = (flags & PURGE_RXCLEAR) != 0;
    const bool tx = (flags & PURGE_TXCLEAR) != 0;
    if (!rx && !tx)
        return TRUE;
    if (tcflush(object->fd, rx && tx ? TCIOFLUSH : rx ? TCIFLUSH : TCOFLUSH) != 0)
        return Fail(DeviceError(errno));
    return TRUE;
}

BOOL DeviceIoControl(HANDLE h, DWORD code, LPVOID /*in*/, DWORD /*inSize*/, LPVOID /*out*/, DWORD /*outSize*/,
                     LPDWORD returned, void* /*overlapped*/) {
    if (returned != nullptr)
        *returned = 0;
    const auto object = Enter(h, Needs::SerialDevice);
    if (!object)
        return FALSE;
    if (code != IOCTL_SERIAL_SET_DTR && code != IOCTL_SERIAL_CLR_DTR)
        return Fail(ERROR_INVALID_FUNCTION);
    int bits = TIOCM_DTR;
    // Fails on a pseudo-terminal, which has no modem lines; the caller does not look.
    if (ioctl(object->fd, code == IOCTL_SERIAL_SET_DTR ? TIOCMBIS : TIOCMBIC, &bits) != 0)
        return Fail(ErrorFromErrno(errno));
    return TRUE;
}
