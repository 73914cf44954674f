// The door's globals and their initial values.
#include <cstring>

#include "door/door.h"

// Gives storage and starting values to the state that the door's code shares, and doorReset puts
// that state back to them. A default written in both places, such as U for extprot or Y for cts,
// has to be changed in both. A global added here needs its line in doorReset too, or it carries
// its last value over.
const char QUARV_NAME[] = "Quarv! v1.3\xE1";
const char QUARV_NOTICE[] = "Written by Quarv Works";
// sizeof counts the closing zero, hence the - 1. A notice of another length stops the build here.
static_assert(sizeof QUARV_NOTICE - 1 == 22, "the message box leaves 22 columns between its brackets");

FILE* cfg;
char homedir[DOORPATH + 8];
char cts[41] = "Y";
char extprot = 'U';
int16_t maxdl;
char logoff = 'N', keeptime = 'N';
dostime t;
FILE* intro;
char cwd[DOORPATH + 8];
char fullpath[DOORPATH + 24];
char listname[13];
char port[8], p[8], hsport[10], baud[12];
char nworkdir[DOORPATH + 32];
std::string callerlog;

char magic[27][21];
char filename[27][81];
char desc[27][71];
FILE* filelist;
int16_t count;
char maxletter = 'A';
char letters[27];
FILE* dllist;
int16_t timer;
int16_t loop;
int16_t success;

int16_t userselect, alreadysent, ismagic, cnt;
// One entry for each file on offer, 0 to 25; downloadend reads it by the file's place in the
// transfer.
int16_t gotfile[26];
char protdir[DOORPATH + 32];
FILE* protfile;
char protstring[81];
char hotstring[16];
char hotkey;
char prottext[41];
char sendbat[13], recbat[13];
char isbatch, iserrcorr;
int16_t protok;
char portparm[4 * (DOORPATH + 24) + 64];

char from[41];
char line1[70], line2[70], line3[70];
dosdate d;
int16_t msgstored = 0;

void doorReset()
{
    // Streams are the platform's to close (dos_fcloseall); only forgotten here.
    cfg = intro = filelist = dllist = protfile = nullptr;
    callerlog.clear();
    treepathsReset();
    cfglines = 10;
    unavailable.clear();
    // A zero in the first byte makes each an empty string; the bytes after it keep their old
    // content.
    homedir[0] = cwd[0] = fullpath[0] = nworkdir[0] = listname[0] = 0;
    // What a quarv.cfg of fewer than ten lines leaves unread.
    std::strcpy(cts, "Y");
    extprot = 'U';
    maxdl = 0;
    logoff = keeptime = 'N';
    t = dostime{};
    port[0] = p[0] = hsport[0] = baud[0] = 0;

    std::memset(magic, 0, sizeof magic);
    std::memset(filename, 0, sizeof filename);
    std::memset(desc, 0, sizeof desc);
    count = 0;
    maxletter = 'A';
    letters[0] = 0;
    timer = loop = success = 0;

    userselect = alreadysent = ismagic = cnt = 0;
    std::memset(gotfile, 0, sizeof gotfile);
    protdir[0] = protstring[0] = hotstring[0] = prottext[0] = sendbat[0] = recbat[0] = 0;
    hotkey = isbatch = iserrcorr = 0;
    protok = 0;
    portparm[0] = 0;

    from[0] = line1[0] = line2[0] = line3[0] = 0;
    msgstored = 0;
    d = dosdate{};
}
