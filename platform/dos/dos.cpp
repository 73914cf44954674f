#include "platform/dos/dos.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <sched.h>
#include <string>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>
#include <vector>

#include "platform/console/console.h"
#include "platform/dos/process.h"
#include "platform/machine/bios.h"
#include "platform/machine/clock.h"
#include "platform/machine/config.h"
#include "platform/machine/machine.h"
#include "platform/machine/regsref.h"

namespace pc
{

namespace
{
void yieldSlice()
{
    notePoll();
    sched_yield();
}

std::vector<void (*)()> g_exitHandlers;
bool g_exiting = false;

// Each registration runs the newest handler not yet run: the C run-time
// calls these in reverse order, so that is the one registered with it.
void runExitHandler()
{
    g_exiting = true;
    if (g_exitHandlers.empty())
        return;
    void (*handler)() = g_exitHandlers.back();
    // Taken off before the call, so a handler that registers another one during exit leaves its
    // entry on top for the run that belongs to it.
    g_exitHandlers.pop_back();
    handler();
}

bool validDate(int year, int month, int day)
{
    static const int days[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return year >= 1980 && year <= 2099 && month >= 1 && month <= 12 && day >= 1 && day <= days[month - 1];
}
} // namespace

void dosReset()
{
    console::transcriptClear();
    setIntService(0x15, dosInt15);
    setIntService(0x21, dosInt21);
    setIntService(0x2F, dosInt2F);
}

void dosInt21(RegsRef& r)
{
    REGS& g = r.r;
    const Config& c = config();
    switch (g.h.ah) {
    case 0x2A: {
        dosdate d;
        dos_getdate(&d);
        g.x.cx = uint16_t(d.da_year);
        g.h.dh = uint8_t(d.da_mon);
        g.h.dl = uint8_t(d.da_day);
        time_t secs = time_t(nowMicros() / 1000000);
        tm t;
        gmtime_r(&secs, &t);
        g.h.al = uint8_t(t.tm_wday);
        break;
    }
    case 0x2B:
        // Read as a date, CX would be the year 17477, outside what validDate accepts, so this
        // check takes no valid date away.
        if (c.desqview && g.x.cx == 0x4445 && g.x.dx == 0x5351) {
            g.h.al = 0x00;
            g.x.bx = 0x0260; // DESQview 2.60
        } else {
            // The machine's date belongs to the host; a valid date is
            // accepted and not applied.
            g.h.al = validDate(g.x.cx, g.h.dh, g.h.dl) ? 0x00 : 0xFF;
        }
        break;
    case 0x2C: {
        dostime t;
        dos_gettime(&t);
        g.h.ch = t.ti_hour;
        g.h.cl = t.ti_min;
        g.h.dh = t.ti_sec;
        g.h.dl = t.ti_hund;
        break;
    }
    case 0x30:
        g.h.al = uint8_t(c.dosMajor);
        g.h.ah = uint8_t(c.dosMinor);
        g.x.bx = 0;
        g.x.cx = 0;
        break;
    default:
        r.setCarry(true);
        g.x.ax = 1; // invalid function
        break;
    }
}

void dosInt2F(RegsRef& r)
{
    REGS& g = r.r;
    const Config& c = config();
    // The whole AX selects; an unlisted call leaves the registers as they came, which on int 2Fh
    // means nobody answered.
    switch (g.x.ax) {
    case 0x1000: // SHARE installation check
        g.h.al = c.share ? 0xFF : 0x00;
        break;
    case 0x1600: // Windows enhanced mode check
        g.h.al = uint8_t(c.windowsAL);
        break;
    case 0x1680: // release the time slice
        // AL 0 reports the call as supported; otherwise it keeps the 80h it came with. With
        // windowsAL 0 and DOS 20 the second branch yields, with DOS 6 neither does.
        if (c.windowsAL >= 3 && c.windowsAL != 0x80 && c.windowsAL != 0xFF) {
            g.h.al = 0;
            yieldSlice();
        } else if (c.dosMajor >= 20) {
            g.h.al = 0;
            yieldSlice();
        }
        break;
    default: break;
    }
}

void dosInt15(RegsRef& r)
{
    REGS& g = r.r;
    if (!config().desqview)
        return;
    if (g.x.ax == 0x1000) // DESQview: give up the rest of the time slice
        yieldSlice();
}

} // namespace pc

int dos_atexit(void (*handler)())
{
    // Pushed first and taken back on failure, so the list holds one handler for each run
    // std::atexit will make.
    pc::g_exitHandlers.push_back(handler);
    int r = std::atexit(pc::runExitHandler);
    if (r != 0)
        pc::g_exitHandlers.pop_back();
    return r;
}

bool dos_exiting()
{
    return pc::g_exiting;
}

void dos_write_stdout(const char* text, size_t length)
{
    pc::service();
    pc::noteActivity();
    if (!pc::console::active()) {
        // The local screen only: never on the caller's line (a host's pty
        // that is standard error too).
        if (pc::isCallerFd(STDERR_FILENO))
            return;
        std::fwrite(text, 1, length, stderr);
        std::fflush(stderr);
        return;
    }
    pc::console::transcriptAppend(text, length);
    for (size_t i = 0; i < length; i++) {
        // C streams in text mode: a newline goes out as CR LF.
        if (text[i] == '\n')
            pc::teletype('\r');
        pc::teletype(uint8_t(text[i]));
    }
}

int dos_printf(const char* format, ...)
{
    va_list ap;
    va_start(ap, format);
    va_list copy;
    // The measuring pass uses up its argument list, so it gets a copy. Printing 123 with %d
    // measures 3, needs 4 bytes with the zero, and sends 3.
    va_copy(copy, ap);
    int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (n < 0) {
        va_end(ap);
        return n;
    }
    std::vector<char> buf(size_t(n) + 1);
    std::vsnprintf(buf.data(), buf.size(), format, ap);
    va_end(ap);
    dos_write_stdout(buf.data(), size_t(n));
    return n;
}

int dos_puts(const char* text)
{
    size_t n = std::strlen(text);
    dos_write_stdout(text, n);
    return int(n);
}

std::string dos_plain_message(const char* text)
{
    std::string out;
    // "\n\aHello\a \n" becomes "Hello\n"; bells inside the text go too, inner newlines stay.
    const char* p = text;
    while (*p == '\n' || *p == '\a')
        p++;
    if (uint8_t(*p) == 0xFE) {
        p++;
        while (*p == ' ')
            p++;
    }
    for (; *p; p++)
        if (*p != '\a')
            out += *p;
    while (!out.empty() && (out.back() == '\n' || out.back() == ' '))
        out.pop_back();
    return out + "\n";
}

namespace
{
DosSyslogCall g_syslogCall = nullptr;
}

void dos_setsyslogcall(DosSyslogCall call)
{
    g_syslogCall = call;
}

void dos_syslog(int priority, const char* line)
{
    if (g_syslogCall) {
        g_syslogCall(priority, line);
        return;
    }
    openlog("quarv", LOG_PID, LOG_USER);
    syslog(priority, "%s", line);
    closelog();
}

namespace
{

// The sysop's message: on the local screen as written, where standard
// error is a host's log as plain text, never on the caller's line; and in
// the system log, which hosts that keep no door's standard error still have.
void sysopMessage(const char* text, int level)
{
    std::string plain = dos_plain_message(text);
    bool toTerminal = ::isatty(STDERR_FILENO) == 1;
    bool toCaller = pc::isCallerFd(STDERR_FILENO);
    if (pc::console::active()) {
        dos_puts(text);
        if (!toTerminal && !toCaller) // the host's log, besides the screen
            std::fputs(plain.c_str(), stderr);
    } else if (toCaller) {
    } else if (toTerminal) {
        dos_puts(text);
    } else {
        std::fputs(plain.c_str(), stderr);
    }
    std::fflush(stderr);
    dos_syslog(level, plain.substr(0, plain.size() - 1).c_str());
}

} // namespace

void dos_report(const char* text)
{
    sysopMessage(text, LOG_ERR);
}

void dos_warn(const char* text)
{
    sysopMessage(text, LOG_WARNING);
}

char* dos_gets(char* buffer, int size)
{
    if (size <= 0)
        return nullptr;
    pc::flushAll();
    if (!pc::console::active()) {
        if (!std::fgets(buffer, size, stdin))
            return nullptr;
        size_t n = std::strlen(buffer);
        if (n && buffer[n - 1] == '\n')
            buffer[--n] = 0;
        else {
            // The rest of an over-long line is not part of the next one.
            int ch;
            // With size 4, the line abcdef returns abc, and def is read away here.
            while ((ch = std::fgetc(stdin)) != EOF && ch != '\n') {
            }
        }
        if (n && buffer[n - 1] == '\r')
            buffer[--n] = 0;
        return buffer;
    }
    int len = 0;
    for (;;) {
        REGS in{}, out{};
        in.h.ah = 0x00;
        int86(0x16, &in, &out);
        uint8_t ch = out.h.al;
        if (ch == '\r') {
            dos_write_stdout("\n", 1);
            break;
        }
        if (ch == 8) {
            // Backspace on an empty line does nothing, so a prompt before it is not erased.
            if (len > 0) {
                len--;
                dos_write_stdout("\b \b", 3);
            }
            continue;
        }
        // AL is 0 for keys without a character, such as arrows. At size - 1 characters further
        // keys are dropped without echo, leaving room for the zero; Enter still ends the line.
        if (ch == 0 || len >= size - 1)
            continue;
        buffer[len++] = char(ch);
        dos_write_stdout(reinterpret_cast<const char*>(&ch), 1);
    }
    buffer[len] = 0;
    return buffer;
}
