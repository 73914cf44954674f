// Drop files exactly as today's BBS hosts write them (Synchronet, ENiGMA½,
// Mystic), each laid out field by field as that host fills it, read through
// the door configuration file's keyword.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <map>

#include "tests/framework/fixture.h"

using namespace fwtest;

namespace
{

// The lines of a text drop file, given with "|" between them, each ended as
// the host ends it: CR LF, or LF where the host runs Free Pascal's writeln
// on Linux.
std::string lines(const std::string& fields, const char* end = "\r\n")
{
    std::string s;
    size_t from = 0;
    for (size_t bar; (bar = fields.find('|', from)) != std::string::npos; from = bar + 1)
        s += fields.substr(from, bar - from) + end;
    return s + fields.substr(from) + end;
}

// Synchronet, node 2, a telnet caller Jane Doe (alias JaneD) with 45 minutes.
const std::string sbbsDoorSys = lines("COM1:|38400|8|2|38400|Y|Y|Y|Y|"                              // 1-9
                                      "Jane Doe|Springfield, IL|217-555-0100|217-555-0100||"        // 10-14
                                      "60|12|05/13/96|2700|45|GR|24|N||0|12/31/99|7|Z|0|3|0|2048|"  // 15-31
                                      "01/01/70|/sbbs/node2/|/sbbs/node2/|Digital Man|JaneD|00:00|" // 32-37
                                      "Y|N|Y|7|0|05/14/96|10:00|09:00|9999|0|0|0||0|4");            // 38-52

// The same host's sysop at the local console: COM0:, a local session.
const std::string sbbsDoorSysLocal =
    lines("COM0:|38400|8|1|38400|Y|Y|Y|Y|"
          "Sysop|Here||||90|1|05/13/96|3600|60|GR|24|Y||0|00/00/00|1|Z|0|0|0|0|"
          "01/01/70|/sbbs/node1/|/sbbs/node1/|Sysop|Sysop|00:00|"
          "N|N|Y|7|0|05/14/96|10:00|09:00|9999|0|0|0||0|0");

const std::string sbbsDorinfo = lines("Quarv Test BBS|Digital|Man|COM1|38400 BAUD,N,8,1|0|"
                                      "Jane|Doe|Springfield, IL|1|60|45|-1");

// Rate code 6 is a 38400 caller, 7 any other rate (a telnet node's).
std::string sbbsCallinfo(const std::string& code)
{
    return lines("Jane Doe|" + code +
                 "|Springfield, IL|60|45|COLOR|SECRET|7|2700|10:00|"                // 1-10
                 "10:00 05/14/96|A|0|0|0|0|217-555-0100|05/13/96 09:00|NOVICE|All|" // 11-20
                 "01/01/80|12|24|0|0|3|8  { Databits }|REMOTE|COM1|01/01/70|"       // 21-30
                 "38400|FALSE|Normal Connection|05/14/96 23:59|2|0");               // 31-36
}

const std::string sbbsSfdoors = lines("7|Jane Doe|SECRET|Jane|38400|1|45|36000|35100|TRUE|60|0|3|90|" // 1-14
                                      "35100|0|0|FALSE|FALSE|FALSE|TRUE|1|0|2||0");                   // 15-26

const std::string sbbsChain =
    lines("7|JaneD|Jane Doe||30|F|100|05/13/96|80|24|60|0|0|1|1|2700.000000|" // 1-16
          "/sbbs/node2/|/sbbs/data/|node.log|38400|1|Quarv Test BBS|"         // 17-22
          "Digital Man|36000|36000|0|0|0|3|8N1");                             // 23-30

const std::string sbbsTribbs =
    lines("7|Jane Doe|SECRET|60|N|Y|45|217-555-0100|Springfield, IL|01/01/70|" // 1-10
          "2|1|38400|38400|Y|Y|Quarv Test BBS|Digital Man|JaneD");             // 11-19

// DOOR32.SYS: comm type, handle, rate, BBS, user record, real name, alias,
// level, minutes, emulation, node.
const std::string sbbsDoor32 = lines("2|7|38400|Synchronet 3.19b|7|Jane Doe|JaneD|60|45|1|2");

// PCBOARD.SYS, 128 bytes; Synchronet writes its connection type into the
// 5-byte carrier-speed field, so "Telnet" arrives as "Telne".
std::string pcboardSys(const std::string& connection, char comPort)
{
    std::string b;
    auto field = [&](const std::string& s, size_t n) {
        std::string f = s;
        f.resize(n, ' ');
        b += f;
    };
    auto word = [&](int v) { b += char(v & 0xFF), b += char((v >> 8) & 0xFF); };
    field("-1", 2); // display
    field(" 0", 2); // printer
    field(" 0", 2); // page bell
    field(" 0", 2); // caller alarm
    field(" ", 1);  // sysop next
    field("-1", 2); // error corrected
    field("Y", 1);  // graphics
    field("A", 1);  // node chat
    field("38400", 5);
    field(connection, 5);
    word(7);             // user record
    field("JANE", 15);   // first name
    field("SECRET", 12); // password
    word(600);           // logon time, minutes since midnight
    word(0);             // minutes used
    field("10:00", 5);
    word(60);                    // time limit
    word(1024);                  // download limit
    b += char(0);                // conference
    b += std::string(5, '\xFF'); // conferences joined
    b += std::string(5, '\xFF'); // conferences scanned
    word(0);                     // conference add time
    word(0);                     // upload credit
    field(".ENG", 4);            // language
    field("Jane Doe", 25);
    word(45);                  // minutes left
    b += char(2);              // node
    field("00:00", 5);         // event time
    field(" 0", 2);            // event active
    field(" 0", 2);            // slide event
    b += std::string(4, '\0'); // memorized message
    b += comPort;
    b += std::string(2, '\0');
    return b;
}

// USERS.SYS: a 40-byte header, then the caller's fixed record with
// NUL-terminated text fields.
std::string usersSys()
{
    std::string b;
    auto word = [&](int v) { b += char(v & 0xFF), b += char((v >> 8) & 0xFF); };
    auto text = [&](const std::string& s, size_t n) {
        std::string f = s;
        f.resize(n, '\0');
        b += f;
    };
    word(145);                       // version
    b += std::string("\7\0\0\0", 4); // record number
    word(218);                       // size of the fixed record
    word(1);                         // conference areas
    word(5);                         // bit fields
    word(5);                         // their size
    text("", 15);                    // application
    word(0);
    word(0);
    word(0);
    b += std::string(4, '\0');
    b += char(1); // updated
    text("JANE DOE", 26);
    text("SPRINGFIELD, IL", 25);
    text("SECRET", 13);
    text("217-555-0100", 14); // business/data phone
    text("217-555-0100", 14); // home/voice phone
    word(0);                  // last date on
    text("09:00", 6);
    b += char(0);  // expert
    b += 'Z';      // protocol
    b += char(0);  // flags
    word(0);       // last directory scan
    word(60);      // security level
    word(12);      // times on
    b += char(24); // page length
    b += std::string(218 + 40 - b.size(), '\0');
    return b;
}

// ENiGMA½, node 3, a telnet caller Bob Smith (bobs); minutes and rates as
// the host fixes them.
const std::string enigmaDoorSys =
    lines("COM1:|57600|8|3|57600|Y|Y|Y|Y|"                                // 1-9
          "Bob Smith|Portland, OR|123-456-7890|123-456-7890|NOPE|"        // 10-14
          "30|5|05/14/96|15360|256|GR|25|N||||2|Z|0|0|0|999999|05/14/96|" // 15-32
          "X:\\MAIN\\|X:\\GEN\\|sysop|bobs|00:05|Y|Y|Y|7|256|07/07/90|"   // 33-43
          "10:00|10:00|9999|0|0|0|None|0|0");                             // 44-52

const std::string enigmaDorinfo =
    lines("Quarv Test BBS|sysop||COM1|57600|0|Bob|Smith|Portland, OR|2|30|546|-1");

// Socket mode: the door connects to the host, so no handle is named.
const std::string enigmaDoor32 = lines("2|-1|115200|ENiGMA-BBS_0.0.14-beta|2|Bob Smith|bobs|30|256|1|3");

const std::string mysticDoor32 = lines("2|6|38400|Mystic 1.12 A48|1|Tom Jones|tj|20|120|1|4", "\n");
const std::string mysticDoor32Local = lines("0|0|0|Mystic 1.12 A48|1|Sysop|Sysop|255|60|1|1", "\n");

struct HostCase {
    const char* what;
    const char* keyword;
    std::map<std::string, std::string> files; // in the node folder, named as the host names them
    int32_t locked;                           // DOOR.CFG line 5
    std::string name;
    int minutes, ansi, node, port;
    long rate; // 0: a local session
    int handle;
};

class HostDropFiles : public FrameworkTest
{
};

TEST_F(HostDropFiles, EachHostsFilesReadRight)
{
    const HostCase cases[] = {
        {"Synchronet DOOR.SYS", "GAP", {{"DOOR.SYS", sbbsDoorSys}}, 0, "Jane Doe", 45, 1, 2, 1, 38400, -1},
        {"Synchronet DOOR.SYS, local console",
         "GAP",
         {{"DOOR.SYS", sbbsDoorSysLocal}},
         0,
         "Sysop",
         60,
         1,
         1,
         0,
         0,
         -1},
        {"Synchronet DORINFO1.DEF",
         "RBBS",
         {{"DORINFO1.DEF", sbbsDorinfo}},
         0,
         "Jane Doe",
         45,
         1,
         1,
         1,
         38400,
         -1},
        {"Synchronet CALLINFO.BBS, code 6",
         "WC",
         {{"CALLINFO.BBS", sbbsCallinfo("6")}},
         0,
         "Jane Doe",
         45,
         1,
         2,
         1,
         38400,
         -1},
        {"Synchronet CALLINFO.BBS, code 7",
         "WC",
         {{"CALLINFO.BBS", sbbsCallinfo("7")}},
         0,
         "Jane Doe",
         45,
         1,
         2,
         1,
         38400,
         -1},
        {"Synchronet CALLINFO.BBS, code 7, port locked",
         "WC",
         {{"CALLINFO.BBS", sbbsCallinfo("7")}},
         115200,
         "Jane Doe",
         45,
         1,
         2,
         1,
         115200,
         -1},
        {"Synchronet CALLINFO.BBS, code 5 is local",
         "WC",
         {{"CALLINFO.BBS", sbbsCallinfo("5")}},
         0,
         "Jane Doe",
         45,
         1,
         2,
         1,
         0,
         -1},
        {"Synchronet SFDOORS.DAT",
         "SF",
         {{"SFDOORS.DAT", sbbsSfdoors}},
         0,
         "Jane Doe",
         45,
         1,
         2,
         1,
         38400,
         -1},
        {"Synchronet CHAIN.TXT", "WWIV", {{"CHAIN.TXT", sbbsChain}}, 0, "Jane Doe", 45, 1, 1, 1, 38400, -1},
        {"Synchronet TRIBBS.SYS",
         "TRIBBS",
         {{"TRIBBS.SYS", sbbsTribbs}},
         0,
         "Jane Doe",
         45,
         1,
         2,
         1,
         38400,
         -1},
        {"Synchronet PCBOARD.SYS with USERS.SYS, Telnet",
         "PCB",
         {{"PCBOARD.SYS", pcboardSys("Telnet", '1')}, {"USERS.SYS", usersSys()}},
         0,
         "Jane Doe",
         45,
         1,
         2,
         1,
         38400,
         -1},
        {"Synchronet PCBOARD.SYS, Telnet, port locked",
         "PCB",
         {{"PCBOARD.SYS", pcboardSys("Telnet", '1')}, {"USERS.SYS", usersSys()}},
         57600,
         "Jane Doe",
         45,
         1,
         2,
         1,
         57600,
         -1},
        {"Synchronet PCBOARD.SYS, local",
         "PCB",
         {{"PCBOARD.SYS", pcboardSys("Local", '0')}, {"USERS.SYS", usersSys()}},
         0,
         "Jane Doe",
         45,
         1,
         2,
         0,
         0,
         -1},
        {"Synchronet DOOR32.SYS",
         "DOOR32",
         {{"DOOR32.SYS", sbbsDoor32}},
         0,
         "Jane Doe",
         45,
         1,
         2,
         1,
         38400,
         7},
        {"ENiGMA DOOR.SYS", "GAP", {{"DOOR.SYS", enigmaDoorSys}}, 0, "Bob Smith", 256, 1, 3, 1, 57600, -1},
        {"ENiGMA DORINFO1.DEF with graphics 2",
         "RBBS",
         {{"DORINFO1.DEF", enigmaDorinfo}},
         0,
         "Bob Smith",
         546,
         1,
         1,
         1,
         57600,
         -1},
        {"ENiGMA DOOR32.SYS, socket mode",
         "DOOR32",
         {{"DOOR32.SYS", enigmaDoor32}},
         0,
         "Bob Smith",
         256,
         1,
         3,
         1,
         115200,
         -1},
        {"Mystic door32.sys",
         "DOOR32",
         {{"door32.sys", mysticDoor32}},
         0,
         "Tom Jones",
         120,
         1,
         4,
         1,
         38400,
         6},
        {"Mystic door32.sys, local",
         "DOOR32",
         {{"door32.sys", mysticDoor32Local}},
         0,
         "Sysop",
         60,
         1,
         1,
         0,
         0,
         -1},
    };
    for (const HostCase& t : cases) {
        SCOPED_TRACE(t.what);
        startMachine(machineConfig(dir.path()));
        std::filesystem::remove_all(dir / "node");
        for (auto& f : t.files)
            dir.write("node/" + f.first, f.second);
        dir.write("door.cfg", std::string(t.keyword) + "\r\nC:\\NODE\r\nQuarv Test BBS\r\nDigital Man\r\n" +
                                  std::to_string(t.locked) + "\r\n");
        char program[] = "quarv", config[] = "C:\\DOOR.CFG";
        char* argv[] = {program, config, nullptr};
        TDSetCommandLine(2, argv);
        TDReadConfig();
        EXPECT_EQ(gfile, nullptr);
        EXPECT_STREQ(TDUserName, t.name.c_str());
        EXPECT_EQ(TDMinutesLeft, t.minutes);
        EXPECT_EQ(TDAnsiColor, t.ansi);
        EXPECT_EQ(TDNode, t.node);
        EXPECT_EQ(TDSerialPort, t.port);
        EXPECT_EQ(TDBaudRate, t.rate);
        EXPECT_EQ(TDCommHandle, t.handle);
    }
}

// USERS.SYS is one caller's record after a header, not the USERS file's
// first record: the location, phone and level come from their own places.
TEST_F(HostDropFiles, SynchronetsUsersSysGivesTheCallersRecord)
{
    dir.write("node/PCBOARD.SYS", pcboardSys("Telnet", '1'));
    dir.write("node/USERS.SYS", usersSys());
    textcpy(doorfilepath, "C:\\NODE\\");
    TDReadPCBOARDSYS();
    EXPECT_STREQ(TDCityState, "SPRINGFIELD, IL");
    EXPECT_STREQ(TDPhoneNumber, "217-555-0100");
    EXPECT_EQ(TDSecurityLevel, 60);
    EXPECT_STREQ(TDAlias, "Jane Doe");
}

} // namespace
