// Start-up from the command line, the door configuration file and the drop
// file; the framework's exit handler.
#pragma once

#include <cstdint>
#include <string>

void TDInitialize(int argc, char** argv);
void TDReadConfig(); // uses the argc and argv kept by TDInitialize
void TDExitHandler();
// The node for a drop file that names none (and for a local logon): a BBS
// host's --node. 0 takes it back.
void TDSetNode(int16_t node);

// A local logon takes this name instead of asking for one (the set-up check
// runs without a sysop at the keyboard); "" asks again.
void TDSetLocalName(const char* name);

// A set-up failure ends the program with `status`: the sysop is told
// (dos_report: the local screen in the door's form, a host's log and the
// system log as plain text, never the caller's line), and a caller the door
// can reach gets one short line first: on the open line, or, for a failure
// before it is open (DOOR.CFG, the drop file), on the line given for it
// when that needs no waiting for a caller (not tcp-listen).
[[noreturn]] void TDSetupFailed(int status, const char* message);
[[noreturn]] void TDSetupFailed(int status, const std::string& message);
extern const char TDSetupFailedText[]; // what that caller reads

// While the set-up check runs, a set-up failure is thrown as this instead
// of ending the program, so that the check names it and goes on.
struct TDSetupStop {
    int status;
    std::string message;
};
void TDSetupTrial(bool on);

// The lines the command line and PC_COMn give, for the set-up check, which
// opens none of them: the drop file is then read as the door would read it
// with them (a DOOR32.SYS of comm type 0 and a line given is a caller's).
void TDSetGivenLines(const std::string (&com)[4], const std::string& callerLine);
// A line is given for port n (1 to 4): --line, PC_COMn, or one the check
// was told of.
bool TDLineGiven(int port);
// The host path of the door configuration file as TDReadConfig opened it
// ("" before): a host path given (/srv/bbs/door/DOOR.CFG) is taken as it
// is, a DOS path is upper-cased and found on its drive.
const std::string& TDConfigHostPath();

// For tests: keep the command line as TDInitialize would, without the rest.
void TDSetCommandLine(int argc, char** argv);
void TDStartupReset(); // the kept command line and the exit handler's state back to the start
