#include "framework/startup.h"

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "framework/dropfile.h"
#include "framework/globals.h"
#include "framework/output.h"
#include "framework/status.h"
#include "platform/console/console.h"
#include "platform/dos/dos.h"
#include "platform/dos/dosfile.h"
#include "platform/line/uart.h"
#include "platform/machine/clock.h"
#include "platform/machine/config.h"
#include "platform/machine/text.h"
#include "screen/screen.h"
#include "serial/comm.h"
#include "slice/slice.h"

namespace
{

int g_argc = 0;
char** g_argv = nullptr;
// Set while the handler has work to do; a handler installed again (tests
// start the framework more than once in a process) then does nothing.
bool g_exitArmed = false;
int16_t g_nodeOption = 0; // TDSetNode's node; 0: none given

struct DropFileType {
    const char* keyword;
    void (*reader)();
};
const DropFileType dropFileTypes[] = {
    {"GAP", TDReadDOORSYS},      {"PCB", TDReadPCBOARDSYS},   {"SF", TDReadSFDOORSDAT},
    {"RBBS", TDReadDORINFO1DEF}, {"WC", TDReadCALLINFOBBS},   {"TRIBBS", TDReadTRIBBSSYS},
    {"WWIV", TDReadCHAINTXT},    {"DOOR32", TDReadDOOR32SYS},
};

void upcase(char* s)
{
    for (; *s; s++)
        *s = char(std::toupper(uint8_t(*s)));
}

bool equalsUpper(const char* s, const char* upper)
{
    for (; *s && *upper; s++, upper++)
        if (std::toupper(uint8_t(*s)) != uint8_t(*upper))
            return false;
    return *s == 0 && *upper == 0;
}

long number(const char* s)
{
    return std::strtol(s, nullptr, 10);
}

void localLogon()
{
    dos_printf("\xFE Local Logon\n");
    char name[256];
    do {
        dos_printf("\xFE Please enter your name: ");
        if (!dos_gets(name, int(sizeof name))) {
            // Nobody will type one: standard input has ended.
            dos_printf("\n\xFE ERROR: No name entered!\a\a\n");
            std::exit(1);
        }
    } while (name[0] == 0);
    textcpy(TDUserName, name);
    textcpy(TDAlias, TDUserName);
}

void readDropFile(char* type)
{
    size_t n = std::strlen(doorfilepath);
    if (n == 0 || doorfilepath[n - 1] != '\\')
        textcat(doorfilepath, "\\");
    upcase(doorfilepath);
    upcase(type);
    for (const DropFileType& t : dropFileTypes) {
        if (std::strcmp(type, t.keyword) == 0) {
            t.reader();
            return;
        }
    }
    dos_printf("\xFE Invalid BBS type %s!\a\a\n", type);
    std::exit(1);
}

// A caller whose line cannot be had: said on the local screen and, for the
// host's log, on standard error, before anything is sent. Exit status 2, as
// for a line the machine itself cannot have.
[[noreturn]] void lineFailed(const std::string& message)
{
    dos_puts(message.c_str());
    if (pc::console::active()) // headless, the local screen is standard error already
        std::fputs(message.c_str(), stderr);
    std::exit(2);
}

std::string portSetting(int port)
{
    return "PC_COM" + std::to_string(port);
}

// The caller's line on the port the drop file names: --line, else what
// PC_COMn gave the port, else the descriptor DOOR32.SYS hands over. Then the
// IRQ the driver will listen on must be the one the line is wired to.
void joinCallerLine()
{
    const int n = TDSerialPort;
    const pc::Config& c = pc::config();
    std::string source = portSetting(n), error;
    if (!c.callerLine.empty()) {
        source = "--line";
        if (!pc::lineAttach(n, c.callerLine, error))
            lineFailed("\xFE ERROR: --line " + TDShownName(c.callerLine.c_str()) + ": " + error + "\a\a\n");
    } else if (c.com[n - 1].empty()) {
        if (n != 1 || TDCommHandle < 0)
            lineFailed("\xFE ERROR: The drop file puts the caller on COM" + std::to_string(n) +
                       ", which leads nowhere: set " + source +
                       " to the caller's line (or give --line)\a\a\n");
        // Raw: hosts that hand over a socket keep the telnet protocol on
        // their side; PC_COM1 or --line say otherwise where needed.
        if (!pc::lineAttach(1, "fd:" + std::to_string(TDCommHandle), error))
            lineFailed("\xFE ERROR: The drop file hands over the caller's line as handle " +
                       std::to_string(TDCommHandle) + ", which the door cannot take (" + error +
                       "): set PC_COM1 to the caller's line\a\a\n");
    }

    int wired = pc::lineIrq(n), listens = TDCommIrqLine(n);
    if (wired == listens)
        return;
    std::string com = "COM" + std::to_string(n), w = std::to_string(wired), l = std::to_string(listens);
    if (TDNonStandardIRQ)
        lineFailed("\xFE ERROR: IRQ " + l + " was asked for, but " + com + "'s line is wired to IRQ " + w +
                   ": no key would ever arrive (give " + w + " as the IRQ, or irq=" + l + " in " + source +
                   ")\a\a\n");
    lineFailed("\xFE ERROR: " + source + " wires " + com + " to IRQ " + w +
               ", but with no IRQ given the door listens on IRQ " + l + ": no key would ever arrive (give " +
               w + " as the IRQ)\a\a\n");
}

} // namespace

void TDSetNode(int16_t node)
{
    g_nodeOption = node > 0 ? node : 0;
}

void TDSetCommandLine(int argc, char** argv)
{
    g_argc = argc;
    g_argv = argv;
}

void TDStartupReset()
{
    g_argc = 0;
    g_argv = nullptr;
    g_exitArmed = false;
    g_nodeOption = 0;
}

void TDReadConfig()
{
    if (g_argc < 2) {
        dos_printf("\xFE ERROR: Config file name not specified on command line!\a\a\n");
        std::exit(1);
    }
    upcase(g_argv[1]);
    textcpy(gfilename, g_argv[1]);
    gfile = dos_fopen(g_argv[1], "rt");
    if (!gfile) {
        dos_printf("\xFE ERROR: Unable to open file: %s!\a\a\n", TDShownName(g_argv[1]).c_str());
        std::exit(1);
    }
    char type[256];
    textcpy(type, TDReadDropLine());
    // One place is kept for the backslash the drop-file path may need.
    textcpy(doorfilepath, TDReadDropLine(), sizeof doorfilepath - 1);
    textcpy(TDBBSName, TDReadDropLine());
    textcpy(TDSysopName, TDReadDropLine());
    TDLockedBaudRate = int32_t(uint32_t(uint64_t(number(TDReadDropLine()))));
    std::fclose(gfile);
    gfile = nullptr;

    if (g_nodeOption)
        TDNode = g_nodeOption;
    if (g_argc > 2 && equalsUpper(g_argv[2], "LOCAL"))
        localLogon();
    else
        readDropFile(type);
    // A drop file that names no node leaves the one given; so does node 0.
    if (g_nodeOption && TDNode < 1)
        TDNode = g_nodeOption;
}

void TDInitialize(int argc, char** argv)
{
    TDSetCommandLine(argc, argv);
    detect_multitasker();
    UIInitialize();
    TDReadConfig();

    textcpy(TDUserFirstName, TDUserName);
    if (char* blank = std::strchr(TDUserFirstName, ' '))
        *blank = 0;

    if (argc > 2) {
        long irqLine = number(argv[2]);
        if (irqLine < 0 || irqLine > 15) {
            dos_printf("\xFE ERROR: Invalid Nonstandard IRQ!\a\a\n");
            std::exit(1);
        }
        TDNonStandardIRQ = int16_t(irqLine);
    }

    // No port, or no rate: a local run, and the port stays closed.
    if (TDSerialPort < 1 || TDSerialPort > 4)
        TDBaudRate = 0;
    if (TDBaudRate != 0) {
        joinCallerLine();
        TDCommOpen(TDSerialPort);
    }
    TDCommSetPort(TDLockedBaudRate ? TDLockedBaudRate : TDBaudRate, 8, 0, 1);

    std::atexit(TDExitHandler);
    g_exitArmed = true;

    dostime t;
    dos_gettime(&t);
    timeonh = t.ti_hour;
    timeonm = t.ti_min;
    timeons = t.ti_sec;

    UIFill(1, 1, 25, 80, ' ', 7);
    UICursorMove(1, 1);
    TDStatusLine();
}

void TDExitHandler()
{
    if (!g_exitArmed)
        return;
    g_exitArmed = false;
    TDSetColor(7, 0);
    delay(1000);
    TDCommClose();
    UIFill(1, 1, 25, 80, ' ', 7);
    UICursorMove(1, 1);
}
