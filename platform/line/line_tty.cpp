// tty:DEVICE lines, and every line on a terminal (a handle or the standard
// streams that are one): raw mode, the modem lines, speed and format.
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "platform/line/line_kinds.h"
#include "platform/line/uart_regs.h"

namespace pc
{

namespace
{

// Picks the highest table rate that is not above `bps`, so 14400 gives B9600. Anything under 50
// stays at B50, the starting value.
speed_t speedFor(uint32_t bps)
{
    static const struct {
        uint32_t bps;
        speed_t code;
    } speeds[] = {{50, B50},       {75, B75},        {110, B110},   {134, B134},     {150, B150},
                  {200, B200},     {300, B300},      {600, B600},   {1200, B1200},   {1800, B1800},
                  {2400, B2400},   {4800, B4800},    {9600, B9600}, {19200, B19200}, {38400, B38400},
                  {57600, B57600}, {115200, B115200}};
    speed_t best = B50;
    for (auto& s : speeds)
        if (s.bps <= bps)
            best = s.code;
    return best;
}

void setModemLine(int fd, int bit, bool on)
{
    // TIOCMBIS and TIOCMBIC change just the bits given, so moving DTR leaves RTS as it was.
    ioctl(fd, on ? TIOCMBIS : TIOCMBIC, &bit);
}

} // namespace

int ttyOpen(const std::string& device, std::string& error)
{
    // O_NONBLOCK keeps the open from waiting for carrier and stays set on the descriptor. O_NOCTTY
    // keeps the device from becoming the controlling terminal.
    int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        error = "cannot open " + device + ": " + std::strerror(errno);
        return -1;
    }
    if (!isatty(fd)) {
        ::close(fd);
        error = device + ": " + std::strerror(ENOTTY);
        return -1;
    }
    return fd;
}

// The result tells whether the device has modem lines to read, not whether raw mode took: a pty
// can go raw and still give false.
bool ttyTake(int fd, TtyHold& hold)
{
    if (tcgetattr(fd, &hold.before) == 0) {
        hold.saved = true;
        struct termios t = hold.before;
        cfmakeraw(&t);
        t.c_cflag |= CLOCAL | CREAD;
        // With HUPCL off, the last close does not drop the modem lines; CLOCAL makes the driver
        // ignore carrier, so its loss is no hangup.
        t.c_cflag &= ~HUPCL;
        t.c_cc[VMIN] = 1;
        t.c_cc[VTIME] = 0;
        tcsetattr(fd, TCSANOW, &t);
    }
    int st;
    return ioctl(fd, TIOCMGET, &st) == 0;
}

void ttyGiveBack(int fd, TtyHold& hold)
{
    if (!hold.saved)
        return;
    tcsetattr(fd, TCSANOW, &hold.before);
    // A second call then does nothing, and cannot undo settings made since.
    hold.saved = false;
}

bool ttyModemLines(int fd, bool& carrier, bool& cts, bool& dsr)
{
    int st = 0;
    if (ioctl(fd, TIOCMGET, &st) != 0)
        return false;
    carrier = st & TIOCM_CAR;
    cts = st & TIOCM_CTS;
    dsr = st & TIOCM_DSR;
    return true;
}

void ttySetDtr(int fd, bool on)
{
    setModemLine(fd, TIOCM_DTR, on);
}

void ttySetRts(int fd, bool on)
{
    setModemLine(fd, TIOCM_RTS, on);
}

void ttySetLine(int fd, uint16_t divisor, uint8_t lcr)
{
    using namespace uart;
    struct termios t;
    // The zero test must come before the division below. The current settings are read first
    // because just speed and format are replaced.
    if (divisor == 0 || tcgetattr(fd, &t) != 0)
        return;
    speed_t sp = speedFor(CLOCK_BPS / divisor);
    cfsetispeed(&t, sp);
    cfsetospeed(&t, sp);
    static const tcflag_t sizes[] = {CS5, CS6, CS7, CS8};
    t.c_cflag = (t.c_cflag & ~(CSIZE | CSTOPB | PARENB | PARODD)) | sizes[lcr & LCR_WORD];
    if (lcr & LCR_STOP)
        t.c_cflag |= CSTOPB;
    if (lcr & LCR_PARITY) {
        t.c_cflag |= PARENB;
        // Odd parity needs parity on and the even bit clear; with parity off, PARODD stays
        // cleared.
        if (!(lcr & LCR_EVEN))
            t.c_cflag |= PARODD;
    }
    tcsetattr(fd, TCSANOW, &t); // never waits for the line to drain
}

} // namespace pc
