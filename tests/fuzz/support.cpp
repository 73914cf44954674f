/*
 * Targets put themselves in a name-keyed table during static initialisation, and the libFuzzer
 * entry or the replay program looks one up, calls its setup once and then its run for each input.
 * A setup that needs the machine calls startMachine, which creates the folder behind drive C: that
 * the file helpers write to. Each run then calls resetLayers, writes its input as a file, and may
 * call the program through runEndable, which turns an exit into a returned status. A failed check
 * ends in fail, which reports and aborts.
 */
#include "tests/fuzz/support.h"

#include <csetjmp>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <unistd.h>

#include "bbsdata/bbsdata.h"
#include "door/door.h"
#include "framework/framework.h"
#include "platform/pc.h"
#include "screen/screen.h"
#include "serial/comm.h"
#include "slice/slice.h"
#include "tests/support/tempdir.h"

namespace
{

// A function-local static is built on first use, so Register objects in other source files can add
// to it whatever order static initialisation takes.
std::map<std::string, fuzz::Target>& registry()
{
    static std::map<std::string, fuzz::Target> targets;
    return targets;
}

int g_reportFd = 2;
std::string g_input;

std::unique_ptr<testsupport::TempDir> g_driveC;

// Points into the stack frame of the running runEndable and is null at other times.
std::jmp_buf* g_trap = nullptr;
int g_status = 0;

} // namespace

extern "C" [[noreturn]] void __real_exit(int status);

// Every call of exit in the program comes here (the link wraps it). Inside
// runEndable it returns there; anywhere else the program ends as usual.
extern "C" [[noreturn]] void __wrap_exit(int status)
{
    if (g_trap) {
        std::jmp_buf* trap = g_trap;
        // Cleared before the jump, so an exit called later, outside runEndable, really ends the
        // program.
        g_trap = nullptr;
        g_status = status;
        std::longjmp(*trap, 1);
    }
    __real_exit(status);
}

namespace fuzz
{

Register::Register(const char* name, void (*setup)(), void (*run)(const uint8_t*, size_t))
{
    registry()[name] = Target{name, setup, run};
}

const Target* findTarget(const std::string& name)
{
    auto it = registry().find(name);
    // Map nodes do not move, so the pointer stays valid while further targets are registered.
    return it == registry().end() ? nullptr : &it->second;
}

std::vector<std::string> targetNames()
{
    std::vector<std::string> names;
    for (auto& [name, t] : registry())
        names.push_back(name);
    return names;
}

void keepReportChannel()
{
    // If dup fails, reports still go to descriptor 2.
    int fd = dup(2);
    if (fd >= 0)
        g_reportFd = fd;
}

void setCurrentInput(const std::string& name)
{
    g_input = name;
}

const char START[] = "1996-05-14 10:00:00";

void startMachine()
{
    if (!g_driveC)
        g_driveC = std::make_unique<testsupport::TempDir>();
    pc::Config c;
    c.drive['C' - 'A'] = g_driveC->path();
    c.console = pc::ConsoleMode::None;
    c.clockScale = 0;
    c.clockStartSet = true;
    pc::parseClockStart(START, c.clockStart);
    pc::pcInit(c);
    resetLayers();
    // The folder goes with the program, however it ends normally.
    static bool cleanup = false;
    if (!cleanup) {
        cleanup = true;
        std::atexit([] { g_driveC.reset(); });
    }
}

// Files on C: are not touched: what one input wrote stays until it is overwritten or removed.
void resetLayers()
{
    // Idle waits step the clock on; each input starts at the same time, so
    // that what it does (the status line's minutes) never hangs on the inputs
    // before it.
    int64_t start;
    pc::parseClockStart(START, start);
    pc::clockSet(start, 0);
    pc::noteActivity();
    TDResetFramework();
    TDCommResetGlobals();
    UIResetGlobals();
    slice_reset();
    bbsdataReset();
    doorReset();
}

void writeFile(const std::string& name, const uint8_t* data, size_t size)
{
    writeFile(name, std::string(reinterpret_cast<const char*>(data), size));
}

void writeFile(const std::string& name, const std::string& content)
{
    g_driveC->write(name, content);
}

void removeFile(const std::string& name)
{
    // The error is dropped, so removing a file that does not exist is harmless.
    std::error_code ec;
    std::filesystem::remove(*g_driveC / name, ec);
}

// Calls must not nest: an inner call clears the trap, and an exit later in the outer body would
// then end the program.
int runEndable(const std::function<void()>& body)
{
    std::jmp_buf here;
    // setjmp gives 0 when the trap is set and 1 when __wrap_exit jumps back, with the status
    // already in g_status.
    if (setjmp(here) != 0)
        return g_status;
    g_trap = &here;
    body();
    g_trap = nullptr;
    return -1;
}

// A message over 2047 characters is cut. dprintf writes straight to the descriptor, so abort loses
// no buffered text; abort also skips the exit handlers, so the temporary folder stays behind.
void fail(const char* format, ...)
{
    char message[2048];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(message, sizeof message, format, ap);
    va_end(ap);
    if (g_input.empty())
        dprintf(g_reportFd, "\nPROPERTY BROKEN: %s\n", message);
    else
        dprintf(g_reportFd, "\nPROPERTY BROKEN (%s): %s\n", g_input.c_str(), message);
    std::abort();
}

std::string quoted(const char* s, size_t size)
{
    std::string out = "\"";
    for (size_t i = 0; i < size; i++) {
        // Unsigned, so that bytes from 0x80 up compare as large values and print as two hex
        // digits.
        uint8_t b = uint8_t(s[i]);
        if (b == '"' || b == '\\') {
            out += '\\';
            out += char(b);
        } else if (b >= 0x20 && b < 0x7F) {
            out += char(b);
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", b);
            out += hex;
        }
    }
    return out + "\"";
}

std::string quoted(const std::string& s)
{
    return quoted(s.data(), s.size());
}

std::string text(const char* s, size_t size, const char* what)
{
    // A result equal to size means no NUL was found within the array.
    size_t n = strnlen(s, size);
    FUZZ_CHECK(n < size, "%s is not terminated within its %zu bytes", what, size);
    return std::string(s, n);
}

std::string dosText(const uint8_t* data, size_t size)
{
    std::string t;
    for (size_t i = 0; i < size && data[i] != 0x1A; i++) {
        // Only the CR directly before an LF is dropped: CR CR LF becomes CR LF, and a lone CR
        // stays.
        if (data[i] == '\r' && i + 1 < size && data[i + 1] == '\n')
            continue;
        t += char(data[i]);
    }
    return t;
}

// "a\n\nb" gives "a", "" and "b"; empty text gives no lines.
std::vector<std::string> splitLines(const std::string& text)
{
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < text.size()) {
        size_t nl = text.find('\n', at);
        if (nl == std::string::npos) {
            lines.push_back(text.substr(at));
            break;
        }
        lines.push_back(text.substr(at, nl - at));
        at = nl + 1;
    }
    return lines;
}

long number(const std::string& s)
{
    return std::strtol(s.c_str(), nullptr, 10);
}

// Keeps the low 16 bits as a signed value: 40000 becomes -25536.
int16_t low16(long v)
{
    return int16_t(uint16_t(uint64_t(v)));
}

int32_t low32(long v)
{
    return int32_t(uint32_t(uint64_t(v)));
}

std::string upper(std::string s)
{
    for (char& c : s)
        if (c >= 'a' && c <= 'z')
            c = char(c - 'a' + 'A');
    return s;
}

} // namespace fuzz
