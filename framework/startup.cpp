#include "framework/startup.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "framework/dropfile.h"
#include "framework/events.h"
#include "framework/globals.h"
#include "framework/input.h"
#include "framework/output.h"
#include "framework/status.h"
#include "platform/console/console.h"
#include "platform/dos/dos.h"
#include "platform/dos/dosfile.h"
#include "platform/line/linesetting.h"
#include "platform/line/uart.h"
#include "platform/machine/clock.h"
#include "platform/machine/config.h"
#include "platform/machine/hangup.h"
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
std::string g_localName;
bool g_lineOpen = false;  // the caller's line is open: a failure can tell the caller
int16_t g_nodeOption = 0; // TDSetNode's node; 0: none given
bool g_local = false;     // a local logon: no caller to tell
bool g_trial = false;     // the set-up check runs: failures are thrown (TDSetupStop)
std::string g_configHost; // DOOR.CFG's host path
// The lines the check was told of (TDSetGivenLines).
bool g_linesGiven = false;
std::string g_givenCom[4], g_givenLine;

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

// " (/host/path)" for a DOS path, to say where the door looked.
std::string hostPathOf(const char* dos)
{
    std::string host;
    return dos_hostpath(dos, host) ? " (" + host + ")" : "";
}

// The messages below are made in static storage, so that nothing on the
// stack owns memory when the program ends.
const char* invalidType(const char* type)
{
    static std::string message;
    std::string valid;
    for (const DropFileType& t : dropFileTypes)
        valid += std::string(valid.empty() ? "" : ", ") + t.keyword;
    message = std::string("\xFE Invalid BBS type ") + type + "! Line 1 of " + gfilename +
              hostPathOf(gfilename) + " names the drop file's type: one of " + valid + ".\a\a\n";
    return message.c_str();
}

// Why DOOR.CFG, named on the command line, cannot be read, and the fix;
// `error` is the errno the open failed with. Started outside the door's
// folder, the fix is to start it there; started in it, where no drive holds
// it, a drive.
std::string configProblem(const char* name, int error)
{
    const bool host = name[0] == '/';
    std::string kind = host ? dos_hostfilekind(name) : dos_filekind(name), path = host ? name : "", dos;
    std::string cwd = dos_hostcwd();
    const char* base = std::strrchr(name, host ? '/' : '\\');
    base = base ? base + 1 : name;
    std::string cd = "start the door in its folder, the one that holds " + std::string(base) +
                     ", quarv.cfg and QUARV.LST (cd there first)";
    if (!host && !std::strchr(name, ':') && !cwd.empty() && !dos_dospath(cwd.c_str(), dos)) {
        std::string here = cwd + "/" + name;
        std::replace(here.begin(), here.end(), '\\', '/');
        if (dos_hostfilekind(here.c_str()).empty())
            return "the door was started in " + cwd +
                   ", which is on no drive: set PC_DRIVE_C (or --drive C=DIR) to a folder that holds it";
        return "the door was started in " + cwd + ", which holds no " + name + " and is on no drive: " + cd;
    }
    if (!host && !dos_hostpath(name, path))
        return "no drive holds it: set PC_DRIVE_x (or --drive X=DIR) for its drive";
    if (kind.empty()) // a file that is there: the system says why (no permission, no descriptor left)
        return path + " cannot be read (" + std::strerror(error) + ")";
    if (kind == "no such file")
        return "no such file: " + path + "; " + cd + (host ? "" : " or name the file's path") +
               "; it was started in " + (cwd.empty() ? "?" : cwd);
    return path + " is " + kind + ", not a file";
}

const char* unableToOpen(const char* name)
{
    int error = errno;
    static std::string message;
    message = std::string("\xFE ERROR: Unable to open file: ") + name + "! " + configProblem(name, error) +
              ".\a\a\n";
    return message.c_str();
}

void localLogon()
{
    if (!g_localName.empty()) {
        textcpy(TDUserName, g_localName.c_str());
        textcpy(TDAlias, TDUserName);
        return;
    }
    dos_printf("\xFE Local Logon\n");
    char name[256];
    do {
        dos_printf("\xFE Please enter your name: ");
        if (!dos_gets(name, int(sizeof name))) {
            // Nobody will type one: standard input has ended.
            TDSetupFailed(1, "\n\xFE ERROR: No name entered!\a\a\n");
        }
    } while (name[0] == 0);
    textcpy(TDUserName, name);
    textcpy(TDAlias, TDUserName);
    // Headless, standard input was the only keyboard: its end is a hang-up.
    pc::console::watchInputEnd();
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
    TDSetupFailed(1, invalidType(type));
}

// A caller whose line cannot be had, said before anything is sent. Exit
// status 2, as for a line the machine itself cannot have.
[[noreturn]] void lineFailed(const std::string& message)
{
    TDSetupFailed(2, message);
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

// A failure before the caller's line is open (DOOR.CFG, the drop file, the
// IRQ argument): the line given for the caller is joined and opened to
// tell the caller, as joinCallerLine would join it (the drop file's port
// when it was read that far, else --line's, else the one port PC_COMn
// names), unless it would first wait for a caller (tcp-listen).
void openLineToTell()
{
    const pc::Config& c = pc::config();
    int n = 0;
    if (TDSerialPort >= 1 && TDSerialPort <= 4 &&
        (TDLineGiven(TDSerialPort) || (TDSerialPort == 1 && TDCommHandle >= 0)))
        n = TDSerialPort;
    else if (!c.callerLine.empty())
        n = 1;
    else
        for (int p = 1; p <= 4; p++)
            if (!c.com[p - 1].empty())
                n = n ? -1 : p; // more than one: which is the caller's is not known
    if (n <= 0)
        return;
    const bool join = !c.callerLine.empty() || c.com[n - 1].empty();
    std::string text = !c.callerLine.empty()   ? c.callerLine
                       : !c.com[n - 1].empty() ? c.com[n - 1]
                                               : "fd:" + std::to_string(TDCommHandle);
    pc::LineSetting setting;
    std::string error;
    if (!pc::parseLineSetting(text, setting).empty() || setting.kind == pc::LineKind::TcpListen ||
        setting.kind == pc::LineKind::None || (join && !pc::lineAttach(n, text, error)))
        return;
    TDCommOpen(n);
    TDCommSetPort(TDLockedBaudRate ? TDLockedBaudRate : TDBaudRate > 0 ? TDBaudRate : 38400, 8, 0, 1);
    g_lineOpen = true;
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

void TDSetLocalName(const char* name)
{
    g_localName = name ? name : "";
}

const char TDSetupFailedText[] = "This door is not set up right; the sysop has been told.";

void TDSetupFailed(int status, const std::string& message)
{
    static std::string kept;
    kept = message;
    TDSetupFailed(status, kept.c_str());
}

void TDSetupFailed(int status, const char* message)
{
    if (g_trial)
        throw TDSetupStop{status, message};
    TDEnding(TDEnd::SetupRefused);
    dos_report(message);
    TDTell(TDEvent::Refused, message);
    // A line that could not be had (status 2) cannot be told anything.
    if (!g_lineOpen && status == 1 && !g_local)
        openLineToTell();
    if (g_lineOpen && TDCommIsCarrier()) {
        TDCommPuts("\r\n");
        TDCommPuts(TDSetupFailedText);
        TDCommPuts("\r\n");
    }
    std::exit(status);
}

void TDSetupTrial(bool on)
{
    g_trial = on;
}

void TDSetGivenLines(const std::string (&com)[4], const std::string& callerLine)
{
    g_linesGiven = true;
    for (int n = 0; n < 4; n++)
        g_givenCom[n] = com[n];
    g_givenLine = callerLine;
}

bool TDLineGiven(int port)
{
    if (port < 1 || port > 4)
        return false;
    if (g_linesGiven)
        return !g_givenLine.empty() || !g_givenCom[port - 1].empty();
    const pc::Config& c = pc::config();
    return !c.callerLine.empty() || !c.com[port - 1].empty();
}

const std::string& TDConfigHostPath()
{
    return g_configHost;
}

void TDStartupReset()
{
    g_lineOpen = false;
    g_local = false;
    g_trial = false;
    g_configHost.clear();
    g_linesGiven = false;
    for (std::string& com : g_givenCom)
        com.clear();
    g_givenLine.clear();
    g_localName.clear();
    g_argc = 0;
    g_argv = nullptr;
    g_exitArmed = false;
    g_nodeOption = 0;
}

void TDReadConfig()
{
    g_local = g_argc > 2 && equalsUpper(g_argv[2], "LOCAL");
    if (g_argc < 2)
        TDSetupFailed(1, "\xFE ERROR: Config file name not specified on command line!\a\a\n");
    // A host path is the host's, taken as written; a DOS path is upper-cased.
    const bool host = g_argv[1][0] == '/';
    if (!host)
        upcase(g_argv[1]);
    textcpy(gfilename, g_argv[1]);
    g_configHost.clear();
    if (host)
        g_configHost = g_argv[1];
    else
        dos_hostpath(g_argv[1], g_configHost);
    gfile = host ? dos_hostfopen(g_argv[1], "rt") : dos_fopen(g_argv[1], "rt");
    if (!gfile)
        TDSetupFailed(1, unableToOpen(g_argv[1]));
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
    if (g_local)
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
        if (irqLine < 0 || irqLine > 15)
            TDSetupFailed(1, std::string("\xFE ERROR: Invalid Nonstandard IRQ! ") + argv[2] +
                                 ": after DOOR.CFG give LOCAL or an IRQ from 0 to 15.\a\a\n");
        TDNonStandardIRQ = int16_t(irqLine);
    }

    // No port, or no rate: a local run, and the port stays closed.
    if (TDSerialPort < 1 || TDSerialPort > 4)
        TDBaudRate = 0;
    if (TDBaudRate != 0) {
        joinCallerLine();
        TDCommOpen(TDSerialPort);
        g_lineOpen = true;
    }
    TDCommSetPort(TDLockedBaudRate ? TDLockedBaudRate : TDBaudRate, 8, 0, 1);

    dos_atexit(TDExitHandler);
    g_exitArmed = true;
    // The host's SIGHUP and SIGTERM end every session through its exit
    // work, a local one too (TDCallerGone).
    pc::hangupCatch();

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
    g_lineOpen = false;
    TDSetColor(7, 0);
    TDPause(1000);
    TDCommClose();
    UIFill(1, 1, 25, 80, ' ', 7);
    UICursorMove(1, 1);
}
