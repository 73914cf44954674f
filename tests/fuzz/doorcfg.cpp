// The door configuration file (TDReadConfig) over any bytes, with a good
// drop file of every type at the root of C:. Fewer than five lines or an
// unknown type end the program with status 1 (no other status ever); the
// BBS name, the sysop name and the locked rate are lines 3 to 5; the
// drop-file folder is line 2 upper-cased with its closing backslash.
#include <cstring>
#include <string>

#include "framework/framework.h"
#include "platform/pc.h"
#include "tests/fuzz/support.h"

namespace
{

using fuzz::quoted;

const char* const types[] = {"GAP", "PCB", "SF", "RBBS", "WC", "TRIBBS", "WWIV", "DOOR32"};

void setup()
{
    fuzz::startMachine();
    std::string lines;
    for (int i = 0; i < 40; i++)
        lines += "COM1\r\n";
    for (const char* f :
         {"DOOR.SYS", "DORINFO1.DEF", "CALLINFO.BBS", "SFDOORS.DAT", "CHAIN.TXT", "TRIBBS.SYS"})
        fuzz::writeFile(f, lines);
    fuzz::writeFile("DOOR32.SYS", "0\r\n0\r\n" + lines.substr(0, 9 * 6));
    fuzz::writeFile("PCBOARD.SYS", std::string(128, ' '));
    fuzz::writeFile("USERS", std::string(400, ' '));
}

void run(const uint8_t* data, size_t size)
{
    fuzz::resetLayers();
    fuzz::writeFile("DOOR.CFG", data, size);
    char program[] = "quarv", name[] = "door.cfg";
    char* argv[] = {program, name, nullptr};
    TDSetCommandLine(2, argv);
    int status = fuzz::runEndable(TDReadConfig);
    FUZZ_CHECK(status == -1 || status == 1, "TDReadConfig ended the program with status %d", status);
    FUZZ_CHECK(gfile == nullptr, "TDReadConfig left a file open");
    for (const char* s : {TDBBSName, TDSysopName, doorfilepath, TDUserName, TDAlias})
        fuzz::text(s, 81, "a text global");

    std::vector<std::string> lines = fuzz::splitLines(fuzz::dosText(data, size));
    auto usable = [&](size_t n) { return n <= lines.size() && lines[n - 1].find('\0') == std::string::npos; };
    auto kept = [&](size_t n) { return lines[n - 1].substr(0, 255); };
    if (lines.size() < 5) {
        FUZZ_CHECK(status == 1, "a configuration file of %zu lines was taken", lines.size());
        return;
    }
    if (usable(3))
        FUZZ_CHECK(kept(3).substr(0, 80) == TDBBSName, "TDBBSName is %s, line 3 says %s",
                   quoted(TDBBSName).c_str(), quoted(kept(3)).c_str());
    if (usable(4))
        FUZZ_CHECK(kept(4).substr(0, 80) == TDSysopName, "TDSysopName is %s, line 4 says %s",
                   quoted(TDSysopName).c_str(), quoted(kept(4)).c_str());
    if (usable(5))
        FUZZ_CHECK(TDLockedBaudRate == fuzz::low32(fuzz::number(kept(5))),
                   "TDLockedBaudRate is %d, line 5 says %s", int(TDLockedBaudRate), quoted(kept(5)).c_str());
    if (usable(2)) {
        // Room stays for the backslash.
        std::string path = kept(2).substr(0, 79);
        if (path.empty() || path.back() != '\\')
            path += '\\';
        path = fuzz::upper(path);
        FUZZ_CHECK(path == doorfilepath, "doorfilepath is %s, line 2 gives %s", quoted(doorfilepath).c_str(),
                   quoted(path).c_str());
    }
    if (usable(1)) {
        std::string type = fuzz::upper(kept(1));
        bool known = false;
        for (const char* t : types)
            known = known || type == t;
        if (!known)
            FUZZ_CHECK(status == 1, "the unknown BBS type %s was taken", quoted(type).c_str());
        // The drop files at the root are good: named there, the reader returns.
        if (known && (std::strcmp(doorfilepath, "\\") == 0 || std::strcmp(doorfilepath, "C:\\") == 0))
            FUZZ_CHECK(status == -1, "the %s drop file at %s was not read", type.c_str(), doorfilepath);
    }
}

const fuzz::Register reg("doorcfg", setup, run);

} // namespace
