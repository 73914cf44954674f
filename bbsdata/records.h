// The host's system, node and door records and the start-up of the host
// data library. Records are packed and little-endian, as on disk.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

static_assert(std::endian::native == std::endian::little, "host records are read as they lie on disk");

#pragma pack(push, 1)

struct SYSDAT1DATA {
    char BoardName[41];
    char SysopName[41];
    char BoardStartDate[9];
    char DefaultArchiveExtension[4];
    int16_t TotalNodes;
    int16_t CallsToday;
    int16_t MessagesToday;
    int16_t UploadsToday;
    int16_t DownloadsToday;
    int16_t DefaultDailyTimeLimit;
    int16_t DefaultDailyLogons;
    int16_t DefaultTimePerLogon;
    int16_t MinimumSysopSecurityLevel;
    int16_t NewUserSecurityLevel;
    int16_t NewUserTimeTimeLimit;
    int16_t UploadTimeCompensationRatio;
    int16_t MaximumKeyboardIdleTime;
    int32_t TotalCalls;
    int16_t PhoneNumberFlag;
    int16_t TestUploadsFlag;
    int16_t AutoANSIDetectFlag;
    int16_t CheckForWaitingMessagesFlag;
    char SystemPassword[16]; // the host's; never read here
    int16_t ULDLRatioTypeFlag;
    int16_t PhoneOnHookDuringMaintenanceFlag;
    int16_t NoOneWordNamesFlag;
    int16_t NoBulletinMenuAtLogonFlag;
    int16_t AllowAliasesFlag;
    int16_t ClearScreenBeforeMenusFlag;
    int16_t ExactFileNameMatchingForDupesFla;
    int16_t DisableNewUserBirthdayPrompt;
    int16_t DetailedCallerLogFlag;
    int16_t MajorVersionNumber;
    int16_t MinorVersionNumber;
    int16_t EnableRIPScripEmulationFlag;
    int16_t MinimumFileAttachmentSecurityLev;
    int16_t MinimumAtVariableSecurityLevel;
    int16_t FastLogonSecurityLevel;
    int16_t UseAliasOrRealNamesFlag;
    int16_t ClearUploadsAndDownloadsFlag;
    int16_t ClearPrivateMessageAreasFlag;
    int16_t ClearPrivateFileAreasFlag;
    uint8_t ReservedDataArea[69];
};

struct SYSDAT2DATA {
    char Node1sMainDirectory[81];
    uint8_t ReservedDataArea[175];
};

struct DOORSTMPDATA {
    uint16_t BaudRate;
    int16_t ErrorCorrectingConnection;
    int16_t UserRecordNumber;
    int16_t TimeLeftAtLogon;
    int16_t ANSIFlag;
    int16_t CurrentFileArea;
    int16_t CurrentMessageConference;
    int32_t TimeWhenUserLoggedOn;
    int16_t FrontEnd;
    uint16_t FrontEndBaudRate;
    int16_t FrontEndHangUpFlag;
    int16_t UserWindowFlag;
    int16_t FrontEndTime;
    int16_t WhereTheDoorWasCalledFrom;
    int16_t ChatRequested;
    int16_t EventPendingFlag;
    int16_t GoodbyeFromDoorFlag;
    int16_t ForceBoardDownAfterCallFlag;
    int16_t LanguageNumber;
    int16_t RIPScripFlag;
    int16_t NumberOfFilesFlagged;
    int16_t DOORSYSFlag;
    int16_t TimeInDOORSYS;
    uint8_t ReservedDataArea[208];
};

// NODE.DAT is the host's: nothing of it is interpreted here, so it is kept
// as the bytes it is.
struct NODEDATA {
    uint8_t ReservedDataArea[256];
};

// One entry of USERS.IDX and ALIAS.IDX, in ascending order of the key.
struct USERSIDXDATA {
    uint32_t UserKey;
    int16_t RecordNumber; // in USERS.DAT, from 1
};

#pragma pack(pop)

static_assert(sizeof(SYSDAT1DATA) == 256);
static_assert(sizeof(SYSDAT2DATA) == 256);
static_assert(sizeof(DOORSTMPDATA) == 256);
static_assert(sizeof(NODEDATA) == 256);
static_assert(sizeof(USERSIDXDATA) == 6);
static_assert(offsetof(SYSDAT1DATA, DownloadsToday) == 103 && offsetof(SYSDAT1DATA, AllowAliasesFlag) == 157);
static_assert(offsetof(DOORSTMPDATA, GoodbyeFromDoorFlag) == 34 &&
              offsetof(DOORSTMPDATA, TimeInDOORSYS) == 46);

extern SYSDAT1DATA SysDat1Data;
extern SYSDAT2DATA SysDat2Data;
extern DOORSTMPDATA DoorsTmpData;
extern NODEDATA NodeData;

// The host's main directory (DOS form, at most 80 characters); every path
// under it is built from here.
extern char Node1sMainDirectory[81];

// Every failure of the library goes here with one message text. The code
// after each call assumes that it does not return: a replacement must end
// the program too.
using TBErrorFunction = void (*)(const char* format, ...);
extern TBErrorFunction TBErrorRoutine;
// Prints the message on DOS standard output and exits with status 1.
[[noreturn]] void TBDefaultError(const char* format, ...);
// TBErrorRoutine with a file's message and, where the share-aware I/O knows
// more, what it ran into: " (locked by another node)" when another node
// held the file for the whole wait, or the host path and the system's
// reason (a lost network mount, an I/O error) for a failure that is never
// waited for.
void TBFileError(const char* message);

// Set by TBInitialize.
extern int16_t NumberOfMessageAreas;
extern int16_t NumberOfFileAreas;
extern int16_t NumberOfUsers;
extern int16_t SupplementalLength; // bytes per user in USERS.SUP
extern uint8_t* UsersSupMessages;  // 10 bytes per message area
extern uint8_t* UsersSupFiles;     // 2 bytes per file area
extern USERSIDXDATA* UsersIndex;
extern USERSIDXDATA* AliasIndex;

void TBInitialize();
// The exit routine TBInitialize installs: closes every stream the program
// opened and releases the library's buffers.
void TBReleaseAll();

// SYSDAT1.DAT under the main directory; SYSDAT2.DAT and NODE.DAT in the
// current directory; DOORS.TMP in the directory given (no trailing
// backslash: one is always put in).
void TBReadSYSDAT1DAT();
void TBWriteSYSDAT1DAT();
void TBReadSYSDAT2DAT();
void TBWriteSYSDAT2DAT();
void TBReadNODEDAT();
void TBWriteNODEDAT();
void TBReadDOORSTMP(const char* directory);
void TBWriteDOORSTMP(const char* directory);

// Raises DownloadsToday by n in SYSDAT1.DAT, reading the record afresh and
// writing it back under one lock of its 256 bytes, so that no other node's
// count is lost. SysDat1Data then holds the record as written.
void TBAddDownloadsToday(int n);

void recordsReset();
