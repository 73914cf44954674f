// The options BBS hosts put on the door's command line, before the
// configuration file's name: the caller's line and the drives become the
// machine's settings, the drop file and the node go to the framework.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "door/door.h"
#include "door/manual.h"
#include "framework/framework.h"
#include "platform/dos/dosfile.h"
#include "platform/dos/hostfile.h"
#include "platform/machine/cp437.h"
#include "platform/pc.h"

namespace
{

[[noreturn]] void badoption(const std::string& what)
{
    std::fprintf(stderr, "quarv: %s (quarv --help lists the options)\n", TDShownName(what.c_str()).c_str());
    std::exit(2);
}

// The door's name as a Linux terminal shows it: its code page 437 in UTF-8.
std::string shown(const char* cp437)
{
    std::string out;
    for (const char* c = cp437; *c; c++) {
        char utf8[4];
        out.append(utf8, size_t(pc::utf8Encode(pc::cp437ToUnicode[uint8_t(*c)], utf8)));
    }
    return out;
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

// --name=VALUE: the value taken off the name; false for a name alone.
bool joinedvalue(std::string& name, std::string& value)
{
    size_t eq = name.find('=');
    if (eq == std::string::npos)
        return false;
    value = name.substr(eq + 1);
    name.resize(eq);
    return true;
}

// quarv who [--watch] [--json] [the door's options] [FOLDER | DOOR.CFG ...]:
// the door's folder from its path, or from where the door's command line
// finds it (its DOOR.CFG's folder, DOS paths through the drives given).
[[noreturn]] void who(int argc, char** argv)
{
    bool watch = false, json = false;
    pc::Config config = pc::configFromEnv();
    int i = 2;
    for (; i < argc && argv[i][0] == '-' && argv[i][1]; i++) {
        std::string name = argv[i], value;
        if (name == "--") {
            i++;
            break;
        }
        bool joined = joinedvalue(name, value);
        if (name == "--watch" && !joined) {
            watch = true;
            continue;
        }
        if (name == "--json" && !joined) {
            json = true;
            continue;
        }
        if (name != "--line" && name != "--drop" && name != "--drive" && name != "--node")
            badoption("who: unknown option " + name);
        if (!joined) {
            if (i + 1 >= argc)
                badoption(name + " needs a value");
            value = argv[++i];
        }
        // The door's own options are taken so that its command line can be
        // given as it stands; only the drives matter here.
        if (name == "--drive") {
            std::string error = pc::applyOption(config, name, value);
            if (!error.empty())
                badoption(name + " " + value + ": " + error);
        }
    }
    // No caller, no line, no screen: only the drives, for a DOS path.
    for (std::string& com : config.com)
        com.clear();
    config.callerLine.clear();
    config.console = pc::ConsoleMode::None;
    pc::pcInit(config);
    // The folders: each one given (a folder, or a file in it such as
    // DOOR.CFG; a host path, or a DOS path through the drives), else the
    // one it is run in. What follows a DOOR.CFG on the door's command line
    // (LOCAL, an IRQ) names nothing and is passed over.
    std::vector<std::string> folders;
    auto add = [&](std::string folder) {
        if (folder.empty() || folder == ".")
            folder = dos_hostcwd();
        else if (folder[0] != '/')
            folder = dos_hostcwd() + "/" + folder;
        for (const std::string& f : folders)
            if (f == folder)
                return;
        folders.push_back(folder);
    };
    for (; i < argc; i++) {
        std::string given = argv[i], host = given;
        if (pc::hostFileKind(given) == "no such file" && !dos_hostpath(given.c_str(), host))
            host = given;
        std::string kind = pc::hostFileKind(host);
        if (kind == "a directory")
            add(host);
        else if (kind.empty())
            add(host.find('/') == std::string::npos
                    ? "."
                    : host.substr(0, std::max<size_t>(host.find_last_of('/'), 1)));
        else if (!folders.empty() && given.find_first_of("/\\.") == std::string::npos)
            continue; // LOCAL or an IRQ after a DOOR.CFG
        else {
            std::fprintf(stderr, "quarv who: %s: %s\n", TDShownName(given.c_str()).c_str(), kind.c_str());
            std::exit(2);
        }
    }
    if (folders.empty()) {
        std::string here;
        add(dos_hostpath(".", here) ? here : ".");
    }
    whocommand(folders, watch, json);
}

} // namespace

void startmachine(int& argc, char** argv)
{
    if (argc > 1 && std::strcmp(argv[1], "who") == 0)
        who(argc, argv);
    struct Option {
        std::string name, value;
    };
    std::vector<Option> given;
    bool checkonly = false;
    int i = 1;
    // Every word that starts with a dash is an option ("--" ends them, for a
    // file whose name starts with one).
    for (; i < argc && argv[i][0] == '-' && argv[i][1]; i++) {
        std::string name = argv[i], value;
        if (name == "--") {
            i++;
            break;
        }
        if (name == "-h")
            name = "--help";
        bool joined = joinedvalue(name, value);
        if (name == "--help") {
            std::fputs(usageText().c_str(), stdout);
            std::exit(0);
        }
        if (name == "--version") {
            std::printf("%s (quarv %s)\n%s\n", shown(QUARV_NAME).c_str(), packageVersion(), QUARV_NOTICE);
            std::exit(0);
        }
        if (name == "--replay") // no caller, no machine: the journal's entries name host files
            std::exit(replaycommand());
        if (name == "--check") {
            checkonly = true;
            continue;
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
    CheckGiven check;
    std::string drop;
    int16_t node = 0;
    for (const Option& o : given) {
        // The check opens no line and reads no host's drop file: what a host
        // puts in place of its placeholders ({srvPort}, %H) is taken as given.
        const bool filled = checkonly && hostplaceholders(o.value);
        if (o.name == "--line" || o.name == "--drive") {
            std::string error = pc::applyOption(config, o.name, o.value);
            if (!error.empty() && filled && o.name == "--line" &&
                pc::applyOption(config, o.name, filledin(o.value)).empty()) {
                config.callerLine = o.value;
                error.clear();
            }
            if (!error.empty())
                badoption(o.name + " " + o.value + ": " + error);
        } else if (o.name == "--drop") {
            if (o.value.empty())
                badoption("--drop needs a file");
            drop = check.drop = o.value;
        } else if (o.name == "--node") {
            if (filled)
                check.node = o.value;
            else if (!nodenumber(o.value, node))
                badoption("--node " + o.value + ": expected a node number from 1 to 32767");
        } else {
            badoption("unknown option " + o.name);
        }
    }

    // No file to read: how the door is called, before the framework says so.
    if (i >= argc)
        std::fprintf(stderr, "%squarv --help lists the options and settings.\n", usageLines().c_str());

    // The rest of the command line as TDInitialize knows it.
    int out = 1;
    for (; i < argc; i++)
        argv[out++] = argv[i];
    argv[out] = nullptr;
    argc = out;

    pc::Config machine = config;
    if (checkonly) {
        // No caller is served: the lines stay closed (a tcp-listen line would
        // wait for one) and the report goes to the terminal as it is.
        for (std::string& com : machine.com)
            com.clear();
        machine.callerLine.clear();
        machine.console = pc::ConsoleMode::None;
    }
    pc::pcInit(machine);
    if (!drop.empty())
        TDSetDropFile(drop.c_str());
    if (node)
        TDSetNode(node);
    if (checkonly) {
        check.config = config;
        checkcommand(argc, argv, check);
    }
}
