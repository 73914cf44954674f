// The options BBS hosts put on the door's command line, before the
// configuration file's name: the caller's line and the drives become the
// machine's settings, the drop file and the node go to the framework.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "door/door.h"
#include "framework/framework.h"
#include "platform/pc.h"

namespace
{

const char USAGE[] = "Usage: quarv [OPTIONS] DOOR.CFG [LOCAL | IRQ]\n"
                     "\n"
                     "Quarv!, the file-request door, for one caller. DOOR.CFG is the door\n"
                     "configuration file: BBS type (GAP, PCB, SF, RBBS, WC, TRIBBS, WWIV, DOOR32),\n"
                     "drop-file folder, BBS name, sysop name, locked rate. LOCAL is a local logon;\n"
                     "a number is the caller's non-standard IRQ (1 to 15).\n"
                     "\n"
                     "Options, before DOOR.CFG:\n"
                     "  --line SPEC    the caller's line, for the port the drop file names, as\n"
                     "                 PC_COMn takes it: fd:N, stdio, tcp:HOST:PORT,\n"
                     "                 tcp-listen:HOST:PORT, tty:DEVICE, then ,telnet ,utf8 ,irq=N\n"
                     "  --drop FILE    the drop file to read (a host path, wherever it is, or a\n"
                     "                 DOS path) instead of the fixed name in the drop-file folder\n"
                     "  --drive X=DIR  drive X: is the host folder DIR, as PC_DRIVE_X\n"
                     "  --node N       the node, when the drop file names none\n"
                     "  --help         this text\n"
                     "\n"
                     "Settings (environment): PC_DRIVE_A .. PC_DRIVE_Z, PC_COM1 .. PC_COM4,\n"
                     "PC_CONSOLE, PC_CLOCK_START, PC_CLOCK_SCALE, PC_VIDEO, PC_DOS_VERSION,\n"
                     "PC_MULTITASKER; QUARV_SZ_OPTIONS for the protocol drivers.\n"
                     "README.md says more; docs/hosts.md sets the door up under Synchronet,\n"
                     "ENiGMA\xC2\xBD and Mystic.\n";

[[noreturn]] void badoption(const std::string& what)
{
    std::fprintf(stderr, "quarv: %s (quarv --help lists the options)\n", TDShownName(what.c_str()).c_str());
    std::exit(2);
}

bool nodenumber(const std::string& s, int16_t& node)
{
    if (s.empty() || s.size() > 5 || s.find_first_not_of("0123456789") != std::string::npos)
        return false;
    long v = std::strtol(s.c_str(), nullptr, 10);
    if (v < 1 || v > 32767)
        return false;
    node = int16_t(v);
    return true;
}

} // namespace

void startmachine(int& argc, char** argv)
{
    struct Option {
        std::string name, value;
    };
    std::vector<Option> given;
    int i = 1;
    for (; i < argc && std::strncmp(argv[i], "--", 2) == 0; i++) {
        std::string name = argv[i], value;
        if (name == "--") {
            i++;
            break;
        }
        bool joined = false;
        if (size_t eq = name.find('='); eq != std::string::npos) {
            value = name.substr(eq + 1);
            name.resize(eq);
            joined = true;
        }
        if (name == "--help") {
            std::fputs(USAGE, stdout);
            std::exit(0);
        }
        if (!joined && (name == "--line" || name == "--drop" || name == "--drive" || name == "--node")) {
            if (i + 1 >= argc)
                badoption(name + " needs a value");
            value = argv[++i];
        }
        given.push_back({name, value});
    }
    // A host that puts an option after the file name would have it taken
    // for the IRQ: say so instead.
    for (int j = i + 1; j < argc; j++)
        if (std::strncmp(argv[j], "--", 2) == 0)
            badoption(std::string(argv[j]) + ": options go before the configuration file's name");

    pc::Config config = pc::configFromEnv();
    std::string drop;
    int16_t node = 0;
    for (const Option& o : given) {
        if (o.name == "--line" || o.name == "--drive") {
            std::string error = pc::applyOption(config, o.name, o.value);
            if (!error.empty())
                badoption(o.name + " " + o.value + ": " + error);
        } else if (o.name == "--drop") {
            if (o.value.empty())
                badoption("--drop needs a file");
            drop = o.value;
        } else if (o.name == "--node") {
            if (!nodenumber(o.value, node))
                badoption("--node " + o.value + ": expected a node number from 1 to 32767");
        } else {
            badoption("unknown option " + o.name);
        }
    }

    // The rest of the command line as TDInitialize knows it.
    int out = 1;
    for (; i < argc; i++)
        argv[out++] = argv[i];
    argv[out] = nullptr;
    argc = out;

    pc::pcInit(config);
    if (!drop.empty())
        TDSetDropFile(drop.c_str());
    if (node)
        TDSetNode(node);
}
