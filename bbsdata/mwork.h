// The host's message-conference, file-area and user files in the MWORK
// directory under the main directory: record access, the index searches,
// the counter update and three text routines. Records are numbered from 1
// and carried as the host's opaque bytes, except the fields named below.
#pragma once

#include <cstdint>
#include <cstdio>

#include "bbsdata/records.h"

constexpr int MCONF_SIZE = 256, MPTR_SIZE = 239, MIDX_SIZE = 16, FAREA_SIZE = 1280, USERS_SIZE = 256;
// The fields the library itself touches.
constexpr int MIDX_MESSAGE_NUMBER = 8;  // int32 in a Mnnnn.IDX record
constexpr int USERS_FROM_COUNTER = 181; // int32 in a USERS.DAT record
constexpr int USERSSUP_TO_COUNTER = 8;  // int16 in a 10-byte message-area entry
constexpr int USERSSUP_MESSAGE_ENTRY = 10;
constexpr int USERSSUP_FILE_ENTRY = 2;

extern uint8_t MConfData[MCONF_SIZE];
extern uint8_t MPtrData[MPTR_SIZE];
extern uint8_t MIdxData[MIDX_SIZE];
extern uint8_t FAreaData[FAREA_SIZE];
extern uint8_t UsersData[USERS_SIZE];

extern FILE* MConfFile;
extern FILE* MPtrFile;
extern FILE* MIdxFile;
extern FILE* MTxtFile;
extern FILE* FAreaFile;
extern FILE* UsersFile;
extern FILE* UsersSupFile;

// Opens in "r+b", else creates with "w+b". Opening again closes the stream
// opened before (a conference's files replace the last conference's).
void TBOpenMCONFDAT();
void TBOpenMnnnnPTR(int16_t conference);
void TBOpenMnnnnIDX(int16_t conference);
void TBOpenMnnnnTXT(int16_t conference);
void TBOpenFAREADAT();
void TBOpenUSERSDAT();
void TBOpenUSERSSUP();

void TBReadMCONFDAT(int16_t n);
void TBWriteMCONFDAT(int16_t n);
void TBReadMnnnnPTR(int16_t n);
void TBWriteMnnnnPTR(int16_t n);
void TBReadMnnnnIDX(int16_t n);
void TBWriteMnnnnIDX(int16_t n);
void TBReadFAREADAT(int16_t n);
void TBWriteFAREADAT(int16_t n);
void TBReadUSERSDAT(int16_t n);
void TBWriteUSERSDAT(int16_t n);
void TBReadUSERSSUP(int16_t n);
void TBWriteUSERSSUP(int16_t n);

// Whole records in the file.
int16_t TBNumberInMCONFDAT();
int16_t TBNumberInMnnnnPTR();
int16_t TBNumberInMnnnnIDX();
int16_t TBNumberInFAREADAT();
int16_t TBNumberInUSERSDAT();

// Record of the open Mnnnn.IDX holding this message number, or -1.
int16_t TBSearchMnnnnIDX(int32_t message);
// First record whose message number is at least this one, or -1.
int16_t TBGetNextMnnnnIDX(int32_t message);
// USERS.DAT record of the user with this key (USERS.IDX, then ALIAS.IDX
// when aliases are allowed), or -1.
int16_t TBSearchUSERSIDX(uint32_t key);
int16_t TBSearchIndexArray(const USERSIDXDATA* entries, uint32_t key);
// Raises the sender's message counter in USERS.DAT and the recipient's
// counter for the conference in USERS.SUP; an unknown key skips its step.
void TBUpdateFromAndTo(uint32_t from, uint32_t to, int16_t conference);

void TBStripNewline(char* text);
void TBStripSpaces(char* text);
char* TBInitialCaps(char* text);

void mworkReset();
