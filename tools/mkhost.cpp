// mkhost: writes a valid empty TriBBS host tree for demos and tests, or
// shows the fields of a host record. Run with --help for the options.
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "bbsdata/mwork.h"
#include "bbsdata/records.h"
#include "platform/dos/dosfile.h"
#include "platform/startup.h"

namespace
{

// Builds each record in zeroed memory, lets named fields be set through tables of offsets, and
// then writes the records out byte for byte. The same tables drive both directions: setField
// encodes text or a number into a record, and showField decodes it again for --show. main reads
// the options first, then either prints one record or fills in defaults, applies the --set values
// in order, makes the directories and writes the files. A failed check or call ends the program
// through fail, so helpers hand back no error codes, and files written before a failure stay on
// disk.
const char* kUsage =
    "usage: mkhost --main-dir DIR [options]\n"
    "       mkhost --show FILE\n"
    "\n"
    "Writes a TriBBS host tree: SYSDAT1.DAT and MWORK\\ in the main directory,\n"
    "SYSDAT2.DAT (naming the main directory) and NODE.DAT in the node directory,\n"
    "DOORS.TMP in the doors directory. Existing files are left alone unless\n"
    "--force is given.\n"
    "\n"
    "  --main-dir DIR        host directory of the BBS's main directory (made if missing)\n"
    "  --main-dos PATH       the main directory as DOS names it, written to SYSDAT2.DAT\n"
    "                        (default: from the PC_DRIVE_x mappings, C: being /)\n"
    "  --node-dir DIR        host directory of the node (default: the main directory)\n"
    "  --doors-dir DIR       where DOORS.TMP goes (default: NWORK under the node directory)\n"
    "  --set REC.FIELD=VALUE a field of SYSDAT1, SYSDAT2 or DOORS (DOORS.TMP), e.g.\n"
    "                        --set SYSDAT1.DownloadsToday=5 --set DOORS.TimeInDOORSYS=60\n"
    "                        (numbers in decimal or 0x hex, text as written)\n"
    "  --message-areas N     MCONF.DAT with N empty conference records (default 0)\n"
    "  --file-areas N        FAREA.DAT with N empty area records (default 0)\n"
    "  --users N             USERS.DAT with N empty users, USERS.IDX and ALIAS.IDX with\n"
    "                        keys 1..N and 1001..1000+N, USERS.SUP to match (default 0)\n"
    "  --no-mwork            write no MWORK files\n"
    "  --force               overwrite files that exist\n"
    "  --show FILE           print the fields of SYSDAT1.DAT, SYSDAT2.DAT or DOORS.TMP\n"
    "  --help                this text\n";

// Decides how setField checks and encodes a value and how showField prints it. Bytes marks a
// region that can be listed but not set.
enum class Kind { Text, Bytes, I16, U16, I32 };

// Places one member inside a record. Offset and size are in bytes from the record's start, so code
// that has only a byte pointer can reach the member without knowing the struct's type.
struct Field {
    const char* name;
    size_t offset, size;
    Kind kind;
};

// The stringized member name becomes the name that --set and --show use, so renaming a struct
// member also changes the option's spelling. The size comes from the array itself and limits how
// long a text may be.
#define TEXT(R, F)                                                                                           \
    {                                                                                                        \
#F, offsetof(R, F), sizeof(R::F), Kind::Text                                                         \
    }
#define BYTES(R, F)                                                                                          \
    {                                                                                                        \
#F, offsetof(R, F), sizeof(R::F), Kind::Bytes                                                        \
    }
// The number macros give the width outright rather than by sizeof; setField and showField move
// exactly that many bytes, so the member must really be that wide.
#define I16(R, F)                                                                                            \
    {                                                                                                        \
#F, offsetof(R, F), 2, Kind::I16                                                                     \
    }
#define U16(R, F)                                                                                            \
    {                                                                                                        \
#F, offsetof(R, F), 2, Kind::U16                                                                     \
    }
#define I32(R, F)                                                                                            \
    {                                                                                                        \
#F, offsetof(R, F), 4, Kind::I32                                                                     \
    }

// The order here is the order --show prints. Lookup is by name, so entries may be moved without
// affecting --set.
const std::vector<Field> kSysdat1 = {
    TEXT(SYSDAT1DATA, BoardName),
    TEXT(SYSDAT1DATA, SysopName),
    TEXT(SYSDAT1DATA, BoardStartDate),
    TEXT(SYSDAT1DATA, DefaultArchiveExtension),
    I16(SYSDAT1DATA, TotalNodes),
    I16(SYSDAT1DATA, CallsToday),
    I16(SYSDAT1DATA, MessagesToday),
    I16(SYSDAT1DATA, UploadsToday),
    I16(SYSDAT1DATA, DownloadsToday),
    I16(SYSDAT1DATA, DefaultDailyTimeLimit),
    I16(SYSDAT1DATA, DefaultDailyLogons),
    I16(SYSDAT1DATA, DefaultTimePerLogon),
    I16(SYSDAT1DATA, MinimumSysopSecurityLevel),
    I16(SYSDAT1DATA, NewUserSecurityLevel),
    I16(SYSDAT1DATA, NewUserTimeTimeLimit),
    I16(SYSDAT1DATA, UploadTimeCompensationRatio),
    I16(SYSDAT1DATA, MaximumKeyboardIdleTime),
    I32(SYSDAT1DATA, TotalCalls),
    I16(SYSDAT1DATA, PhoneNumberFlag),
    I16(SYSDAT1DATA, TestUploadsFlag),
    I16(SYSDAT1DATA, AutoANSIDetectFlag),
    I16(SYSDAT1DATA, CheckForWaitingMessagesFlag),
    BYTES(SYSDAT1DATA, SystemPassword), // the host's secret: never shown, never set here
    I16(SYSDAT1DATA, ULDLRatioTypeFlag),
    I16(SYSDAT1DATA, PhoneOnHookDuringMaintenanceFlag),
    I16(SYSDAT1DATA, NoOneWordNamesFlag),
    I16(SYSDAT1DATA, NoBulletinMenuAtLogonFlag),
    I16(SYSDAT1DATA, AllowAliasesFlag),
    I16(SYSDAT1DATA, ClearScreenBeforeMenusFlag),
    I16(SYSDAT1DATA, ExactFileNameMatchingForDupesFla),
    I16(SYSDAT1DATA, DisableNewUserBirthdayPrompt),
    I16(SYSDAT1DATA, DetailedCallerLogFlag),
    I16(SYSDAT1DATA, MajorVersionNumber),
    I16(SYSDAT1DATA, MinorVersionNumber),
    I16(SYSDAT1DATA, EnableRIPScripEmulationFlag),
    I16(SYSDAT1DATA, MinimumFileAttachmentSecurityLev),
    I16(SYSDAT1DATA, MinimumAtVariableSecurityLevel),
    I16(SYSDAT1DATA, FastLogonSecurityLevel),
    I16(SYSDAT1DATA, UseAliasOrRealNamesFlag),
    I16(SYSDAT1DATA, ClearUploadsAndDownloadsFlag),
    I16(SYSDAT1DATA, ClearPrivateMessageAreasFlag),
    I16(SYSDAT1DATA, ClearPrivateFileAreasFlag),
    BYTES(SYSDAT1DATA, ReservedDataArea),
};

const std::vector<Field> kSysdat2 = {
    TEXT(SYSDAT2DATA, Node1sMainDirectory),
    BYTES(SYSDAT2DATA, ReservedDataArea),
};

// The two baud rates are unsigned so that values above 32767 fit: 38400 is accepted here but would
// be refused for an I16 field.
const std::vector<Field> kDoors = {
    U16(DOORSTMPDATA, BaudRate),
    I16(DOORSTMPDATA, ErrorCorrectingConnection),
    I16(DOORSTMPDATA, UserRecordNumber),
    I16(DOORSTMPDATA, TimeLeftAtLogon),
    I16(DOORSTMPDATA, ANSIFlag),
    I16(DOORSTMPDATA, CurrentFileArea),
    I16(DOORSTMPDATA, CurrentMessageConference),
    I32(DOORSTMPDATA, TimeWhenUserLoggedOn),
    I16(DOORSTMPDATA, FrontEnd),
    U16(DOORSTMPDATA, FrontEndBaudRate),
    I16(DOORSTMPDATA, FrontEndHangUpFlag),
    I16(DOORSTMPDATA, UserWindowFlag),
    I16(DOORSTMPDATA, FrontEndTime),
    I16(DOORSTMPDATA, WhereTheDoorWasCalledFrom),
    I16(DOORSTMPDATA, ChatRequested),
    I16(DOORSTMPDATA, EventPendingFlag),
    I16(DOORSTMPDATA, GoodbyeFromDoorFlag),
    I16(DOORSTMPDATA, ForceBoardDownAfterCallFlag),
    I16(DOORSTMPDATA, LanguageNumber),
    I16(DOORSTMPDATA, RIPScripFlag),
    I16(DOORSTMPDATA, NumberOfFilesFlagged),
    I16(DOORSTMPDATA, DOORSYSFlag),
    I16(DOORSTMPDATA, TimeInDOORSYS),
    BYTES(DOORSTMPDATA, ReservedDataArea),
};

// Exits with status 1 and never returns. Callers rely on that: they use a value straight after the
// check that guards it, and the Bytes case in setField has no break because control can't pass it.
[[noreturn]] void fail(const std::string& msg)
{
    std::fprintf(stderr, "mkhost: %s\n", msg.c_str());
    std::exit(1);
}

// Matches the exact spelling, case included, and gives null when nothing matches. The result
// points into the table itself, not at a copy, which lets main recognize a field by comparing
// addresses.
const Field* findField(const std::vector<Field>& fields, const std::string& name)
{
    for (const auto& f : fields)
        if (name == f.name)
            return &f;
    return nullptr;
}

// Accepts the string only if all of it is one number within min and max. On failure out is left
// untouched.
bool parseNumber(const std::string& s, long min, long max, long& out)
{
    if (s.empty())
        return false;
    // strtol reports overflow only through errno and doesn't clear it on success, so an old error
    // would otherwise reject a good number.
    errno = 0;
    char* end = nullptr;
    // Base 0 lets the prefix choose the base: "16" and "0x10" both give 16. For "12x" the end
    // pointer stops at the x, and the test below refuses it.
    long v = std::strtol(s.c_str(), &end, 0);
    if (errno || *end || v < min || v > max)
        return false;
    out = v;
    return true;
}

// Encodes value into the record at the field's place, or ends the program with what at the head of
// the message. Nothing in the record changes before the value has passed its check.
void setField(uint8_t* rec, const Field& f, const std::string& value, const std::string& what)
{
    long v = 0;
    switch (f.kind) {
    case Kind::Text:
        // The length must stay below the field size so that a terminating zero fits: a field of 10
        // bytes takes at most 9 characters.
        if (value.size() >= f.size)
            fail(what + ": at most " + std::to_string(f.size - 1) + " characters");
        // Clearing the whole field first supplies the terminator and removes the tail of a longer
        // text set earlier, such as a default that --set replaces.
        std::memset(rec + f.offset, 0, f.size);
        std::memcpy(rec + f.offset, value.data(), value.size());
        return;
    case Kind::Bytes: fail(what + ": not a field that can be set");
    case Kind::I16:
        if (!parseNumber(value, INT16_MIN, INT16_MAX, v))
            fail(what + ": not a 16-bit signed number");
        break;
    case Kind::U16:
        if (!parseNumber(value, 0, UINT16_MAX, v))
            fail(what + ": not a 16-bit unsigned number");
        break;
    case Kind::I32:
        if (!parseNumber(value, INT32_MIN, INT32_MAX, v))
            fail(what + ": not a 32-bit signed number");
        break;
    }
    // Numbers are stored low byte first, whatever the machine's own order. 300 is 0x012C and
    // becomes 2C 01; -1 becomes all ones when made unsigned, so a two-byte field gets FF FF.
    uint32_t u = uint32_t(v);
    for (size_t i = 0; i < f.size; i++)
        rec[f.offset + i] = uint8_t(u >> (8 * i));
}

// The reverse of setField, giving text for one line of --show.
std::string showField(const uint8_t* rec, const Field& f)
{
    uint32_t u = 0;
    // Text and Bytes are kept out of the loop because their sizes may exceed four bytes, and the
    // shift would then pass the width of u.
    for (size_t i = 0; i < f.size && f.kind != Kind::Text && f.kind != Kind::Bytes; i++)
        u |= uint32_t(rec[f.offset + i]) << (8 * i);
    switch (f.kind) {
    case Kind::Text: {
        const char* p = reinterpret_cast<const char*>(rec + f.offset);
        std::string quoted(1, '"');
        // The record may come from a file that mkhost didn't write, so the text may fill its field
        // with no terminator; strnlen stops at the field's end.
        quoted.append(p, strnlen(p, f.size));
        quoted.push_back('"');
        return quoted;
    }
    case Kind::Bytes: {
        // Tested before the counting below, so that not even the number of nonzero bytes is given
        // away.
        if (std::strcmp(f.name, "SystemPassword") == 0)
            return "(not shown)";
        size_t nonzero = 0;
        for (size_t i = 0; i < f.size; i++)
            nonzero += rec[f.offset + i] != 0;
        return std::to_string(f.size) + " bytes, " + std::to_string(nonzero) + " not zero";
    }
    // Narrowing to the signed type brings the sign back: bytes FF FF give 65535 in u and print as
    // -1.
    case Kind::I16: return std::to_string(int16_t(u));
    case Kind::U16: return std::to_string(uint16_t(u));
    case Kind::I32: return std::to_string(int32_t(u));
    }
    return "";
}

// Changes only a to z, independent of the locale; other bytes pass through as they are.
std::string upper(std::string s)
{
    for (auto& c : s)
        if (c >= 'a' && c <= 'z')
            c = char(c - 'a' + 'A');
    return s;
}

// Makes each leading part of the path in turn, parents first: "/a/b" tries "/a" and then "/a/b". A
// part that already exists is no error, so main can call this for directories that overlap.
void makeDirs(const std::string& path)
{
    std::string p;
    size_t pos = 0;
    while (pos != std::string::npos) {
        // The search starts one past the last slash, which also skips a leading slash, so the root
        // is never passed to mkdir. At the last part find gives npos, substr takes the whole path,
        // and the loop ends.
        pos = path.find('/', pos + 1);
        p = path.substr(0, pos);
        if (!p.empty() && ::mkdir(p.c_str(), 0777) != 0 && errno != EEXIST)
            fail("cannot make " + p + ": " + std::strerror(errno));
    }
}

// The canonical form of a directory that may not exist yet: its longest
// existing part resolved, the rest as written.
std::string realDir(const std::string& p)
{
    // The names that do not exist yet, the last one first.
    std::vector<std::string> missing;
    std::string head = p;
    char buf[PATH_MAX];
    // Drops one name from the end until the rest resolves. For a relative "new/x" with neither
    // part present, head goes from "new/x" to "new" to empty, and empty stands for the current
    // directory.
    while (!::realpath(head.empty() ? "." : head.c_str(), buf)) {
        size_t slash = head.find_last_of('/');
        if (slash == std::string::npos) {
            missing.push_back(head);
            head.clear();
            continue;
        }
        missing.push_back(head.substr(slash + 1));
        head.resize(slash == 0 ? 1 : slash); // the root keeps its slash
    }
    std::vector<std::string> parts;
    std::string r = buf;
    // Splits the resolved path into names, starting after its leading slash. The root alone yields
    // no parts.
    for (size_t pos = 1; pos <= r.size();) {
        size_t end = r.find('/', pos);
        if (end == std::string::npos)
            end = r.size();
        if (end > pos)
            parts.push_back(r.substr(pos, end - pos));
        pos = end + 1;
    }
    // Walks the missing names backwards to restore their written order. A ".." cancels the name
    // before it: with only /srv present, "/srv/new/../x" gives srv, then srv new, then srv, then
    // srv x. At the root it has nothing to cancel and is dropped.
    for (auto part = missing.rbegin(); part != missing.rend(); ++part) {
        if (*part == "..") {
            if (!parts.empty())
                parts.pop_back();
        } else if (!part->empty() && *part != ".") {
            parts.push_back(*part);
        }
    }
    r.clear();
    for (const auto& part : parts)
        r += "/" + part;
    return r.empty() ? "/" : r;
}

// Set while main reads the options, before the first file is written; writeFile reads it.
bool g_force = false;

// Creates the file with exactly these bytes, or ends the program. An empty string makes an empty
// file, which is what a count of 0 produces.
void writeFile(const std::string& path, const std::string& bytes)
{
    // With O_EXCL the test for an existing file and its creation are one step, and an existing
    // file is refused before it can be truncated. With --force the flag is left out and O_TRUNC
    // discards the old contents.
    int flags = O_WRONLY | O_CREAT | O_TRUNC | (g_force ? 0 : O_EXCL);
    int fd = ::open(path.c_str(), flags, 0666);
    if (fd < 0) {
        if (errno == EEXIST)
            fail(path + " exists (use --force to overwrite it)");
        fail("cannot write " + path + ": " + std::strerror(errno));
    }
    size_t done = 0;
    while (done < bytes.size()) {
        // write may take fewer bytes than asked, so the loop goes on from what was done. An
        // interrupted call is simply tried again.
        ssize_t w = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            fail("cannot write " + path + ": " + std::strerror(errno));
        done += size_t(w);
    }
    // Some file systems report a failed write only at close, so its result counts too.
    if (::close(fd) != 0)
        fail("cannot write " + path + ": " + std::strerror(errno));
}

std::string readFile(const std::string& path)
{
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        fail("cannot read " + path + ": " + std::strerror(errno));
    std::string s;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
        s.append(buf, n);
    std::fclose(f);
    return s;
}

// The DOS name of a host directory from the drive mappings (the closest
// mapping wins), with the directory's real names.
std::string dosName(const std::string& hostDir)
{
    // The drive mappings must be loaded before dos_dospath can use them. This happens only when
    // main has no DOS name yet, so giving the name by option needs no mapping.
    pc::setConfig(pc::configFromEnv());
    pc::dosfileReset();
    // main asks for the name before it makes the directory, so the path may not exist yet and
    // plain realpath wouldn't do.
    std::string dir = realDir(hostDir), dos;
    if (!dos_dospath(dir.c_str(), dos))
        fail(dir + " lies under no drive mapping; give --main-dos");
    return dos;
}

// Chooses the field table by the file's name alone, in either case; the contents are not examined
// to tell the records apart.
int show(const std::string& path)
{
    // Without a slash find_last_of gives npos, and adding 1 wraps to 0, so the whole path is taken
    // as the name.
    std::string base = upper(path.substr(path.find_last_of('/') + 1));
    const std::vector<Field>* fields = base == "SYSDAT1.DAT"   ? &kSysdat1
                                       : base == "SYSDAT2.DAT" ? &kSysdat2
                                       : base == "DOORS.TMP"   ? &kDoors
                                                               : nullptr;
    if (!fields)
        fail("--show knows SYSDAT1.DAT, SYSDAT2.DAT and DOORS.TMP");
    std::string rec = readFile(path);
    // Keeps showField from reading past the end of a short file. A longer file is accepted and its
    // fields are read from the start.
    if (rec.size() < 256)
        fail(path + " holds " + std::to_string(rec.size()) + " bytes, not a 256-byte record");
    for (const auto& f : *fields)
        std::printf("%s=%s\n", f.name, showField(reinterpret_cast<const uint8_t*>(rec.data()), f).c_str());
    return 0;
}

std::string zeros(size_t n)
{
    return std::string(n, '\0');
}

// Pairs ascending keys with numbers from 1: indexOf(3, 1001) gives 1001 with 1, 1002 with 2 and
// 1003 with 3. The number is 16 bits wide, and main's limit of 10000 users keeps it in range.
std::string indexOf(int users, uint32_t firstKey)
{
    std::string s;
    for (int i = 0; i < users; i++) {
        USERSIDXDATA e{firstKey + uint32_t(i), int16_t(i + 1)};
        s.append(reinterpret_cast<const char*>(&e), sizeof e);
    }
    return s;
}

} // namespace

int main(int argc, char** argv)
{
    std::string mainDir, mainDos, nodeDir, doorsDir, showPath;
    std::vector<std::string> sets;
    long messageAreas = 0, fileAreas = 0, users = 0;
    bool mwork = true;
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        // Moves i past the argument it takes, so the loop doesn't read a value as an option. The
        // next argument is taken whatever it looks like, even when it begins with dashes.
        auto value = [&]() -> std::string {
            if (i + 1 >= argc)
                fail(a + " needs a value");
            return argv[++i];
        };
        auto count = [&](long max) {
            long n;
            std::string v = value();
            if (!parseNumber(v, 0, max, n))
                fail(a + " " + v + ": not a count from 0 to " + std::to_string(max));
            return n;
        };
        if (a == "--help" || a == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (a == "--main-dir")
            mainDir = value();
        else if (a == "--main-dos")
            mainDos = value();
        else if (a == "--node-dir")
            nodeDir = value();
        else if (a == "--doors-dir")
            doorsDir = value();
        else if (a == "--set")
            sets.push_back(value());
        else if (a == "--message-areas")
            messageAreas = count(3000);
        else if (a == "--file-areas")
            fileAreas = count(1000);
        else if (a == "--users")
            users = count(10000);
        else if (a == "--no-mwork")
            mwork = false;
        else if (a == "--force")
            g_force = true;
        else if (a == "--show")
            showPath = value();
        else {
            std::fputs(kUsage, stderr);
            fail("unknown option " + a);
        }
    }
    // Comes before the --main-dir check because showing a record needs no tree. Any other options
    // given are then ignored.
    if (!showPath.empty())
        return show(showPath);
    if (mainDir.empty()) {
        std::fputs(kUsage, stderr);
        fail("--main-dir is needed");
    }
    // The order matters: the doors default is built from nodeDir, which must have its own default
    // by then.
    if (nodeDir.empty())
        nodeDir = mainDir;
    if (doorsDir.empty())
        doorsDir = nodeDir + "/NWORK";
    SYSDAT1DATA s1;
    SYSDAT2DATA s2;
    DOORSTMPDATA doors;
    NODEDATA node;
    // The structs are written out whole, so every byte that no field sets, reserved areas
    // included, must be zero rather than leftover stack contents.
    std::memset(&s1, 0, sizeof s1);
    std::memset(&s2, 0, sizeof s2);
    std::memset(&doors, 0, sizeof doors);
    std::memset(&node, 0, sizeof node);
    // These pointers view the structs as bytes, so what setField writes through them lands
    // directly in s1, s2 and doors.
    auto* r1 = reinterpret_cast<uint8_t*>(&s1);
    auto* r2 = reinterpret_cast<uint8_t*>(&s2);
    auto* rd = reinterpret_cast<uint8_t*>(&doors);
    // The result is used without a null test, here and in the defaults below, so these literal
    // names must stay the same as the table entries.
    const Field& mainField = *findField(kSysdat2, "Node1sMainDirectory");
    // Defaults go in before the --set loop so that a --set of the same field replaces them.
    setField(r1, *findField(kSysdat1, "BoardName"), "Quarv Demo BBS", "BoardName");
    setField(r1, *findField(kSysdat1, "SysopName"), "Sysop", "SysopName");
    setField(r1, *findField(kSysdat1, "DefaultArchiveExtension"), "ZIP", "DefaultArchiveExtension");
    setField(r1, *findField(kSysdat1, "TotalNodes"), "1", "TotalNodes");
    if (!mainDos.empty())
        setField(r2, mainField, mainDos, "--main-dos " + mainDos);

    // Everything is checked before anything is made.
    bool mainSet = !mainDos.empty();
    for (const auto& s : sets) {
        // Both searches find the first match, so the value may itself hold dots and equals signs:
        // "SYSDAT1.BoardName=A=B" has its dot at 7 and its first equals sign at 17, giving name
        // BoardName and value "A=B".
        size_t dot = s.find('.'), eq = s.find('=');
        if (dot == std::string::npos || eq == std::string::npos || eq < dot)
            fail("--set " + s + ": write RECORD.FIELD=VALUE");
        std::string rec = upper(s.substr(0, dot)), name = s.substr(dot + 1, eq - dot - 1),
                    value = s.substr(eq + 1);
        const std::vector<Field>* fields = rec == "SYSDAT1"                      ? &kSysdat1
                                           : rec == "SYSDAT2"                    ? &kSysdat2
                                           : rec == "DOORS" || rec == "DOORSTMP" ? &kDoors
                                                                                 : nullptr;
        if (!fields)
            fail("--set " + s + ": the records are SYSDAT1, SYSDAT2 and DOORS");
        const Field* f = findField(*fields, name);
        // The password gets the same answer as an unknown name.
        if (!f || std::strcmp(f->name, "SystemPassword") == 0)
            fail("--set " + s + ": no such field that can be set");
        // The table's address tells which record it describes, so the field's offset is applied to
        // the matching struct.
        uint8_t* target = fields == &kSysdat1 ? r1 : fields == &kSysdat2 ? r2 : rd;
        setField(target, *f, value, "--set " + s);
        // Notes that a --set named the main directory, which makes the drive mapping lookup below
        // unnecessary.
        mainSet = mainSet || f == &mainField;
    }

    if (!mainSet) {
        mainDos = dosName(mainDir);
        setField(r2, mainField, mainDos, "the main directory " + mainDos);
    }
    makeDirs(mainDir);
    makeDirs(nodeDir);
    makeDirs(doorsDir);
    // Read back from the record because --set may have replaced what --main-dos gave; the closing
    // message then shows the name really written. setField always leaves a terminator in a text
    // field.
    mainDos = std::string(reinterpret_cast<const char*>(r2 + mainField.offset));

    writeFile(mainDir + "/SYSDAT1.DAT", std::string(reinterpret_cast<char*>(&s1), sizeof s1));
    writeFile(nodeDir + "/SYSDAT2.DAT", std::string(reinterpret_cast<char*>(&s2), sizeof s2));
    writeFile(nodeDir + "/NODE.DAT", std::string(reinterpret_cast<char*>(&node), sizeof node));
    writeFile(doorsDir + "/DOORS.TMP", std::string(reinterpret_cast<char*>(&doors), sizeof doors));
    if (mwork) {
        std::string m = mainDir + "/MWORK";
        makeDirs(m);
        // Bytes per user in USERS.SUP: one entry for each message area and one for each file area.
        // It is multiplied by the number of users below, so the file is empty when there are no
        // users or no areas.
        size_t sup = size_t(USERSSUP_MESSAGE_ENTRY * messageAreas + USERSSUP_FILE_ENTRY * fileAreas);
        writeFile(m + "/MCONF.DAT", zeros(size_t(MCONF_SIZE * messageAreas)));
        writeFile(m + "/FAREA.DAT", zeros(size_t(FAREA_SIZE * fileAreas)));
        writeFile(m + "/USERS.DAT", zeros(size_t(USERS_SIZE * users)));
        writeFile(m + "/USERS.SUP", zeros(sup * size_t(users)));
        // Both indexes cover the same users in the same order; only the first key differs, so with
        // two users key 2 here and key 1002 in ALIAS.IDX both carry the number 2.
        writeFile(m + "/USERS.IDX", indexOf(int(users), 1));
        writeFile(m + "/ALIAS.IDX", indexOf(int(users), 1001));
    }
    std::printf("mkhost: main directory %s (%s), node %s, DOORS.TMP in %s\n", mainDir.c_str(),
                mainDos.c_str(), nodeDir.c_str(), doorsDir.c_str());
    return 0;
}
