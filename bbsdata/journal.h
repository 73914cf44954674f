// What a door records on the shared tree (a line of a log, a message box,
// a download count), written whole under the file's lock with the file
// opened and closed around each change, so that no other machine waits on
// a file this one keeps open. What the tree cannot take because it cannot be
// reached goes into a journal on this machine's own disk, applied to the
// tree once it answers, each entry exactly once.
//
// Paths here are host paths: a journal entry is applied by a later door or
// by `quarv --replay`, whatever drives those map.
#pragma once

#include <cstdint>
#include <string>

#include "bbsdata/records.h"

enum JrResult : int16_t {
    JR_DONE,        // on the tree
    JR_UNREACHABLE, // the tree does not answer as it should (a lost mount or link): nothing of it was written
    JR_NOOPEN,      // the file cannot be opened (not there, not a regular file, no right)
    JR_FAILED,      // opened, but it would not take the change (a full disk): nothing of it was written
};

// The system's error and the host path of the last call that did not end
// JR_DONE, as " (PATH: reason)".
const std::string& jrLastError();

// Appends `text` to `file` (created when missing) under a lock of the whole
// file, whole or not at all. With `lineBreak`, the text is a line: after a
// line another writer left without its break, `lineBreak` goes first.
JrResult jrAppend(const std::string& file, const std::string& text, const char* lineBreak);

// Raises DownloadsToday of the SYSDAT1.DAT at `file` by n, reading the record
// afresh and writing it back under the lock of its 256 bytes that every node
// takes; `record` gets the record as written.
JrResult jrAddDownloads(const std::string& file, int n, SYSDAT1DATA* record = nullptr);

// An append journalled when the tree cannot be reached: the one call for
// a line of a log. True when the text is on the tree or in the journal;
// false when it is lost (the file refused it, or the journal could not take
// it either). `journalled` tells which.
bool jrRecordAppend(const std::string& file, const std::string& text, const char* lineBreak,
                    bool* journalled = nullptr);
// What the tree could not take, into the journal: false when the journal
// cannot take it either.
bool jrJournalAppend(const std::string& file, const std::string& text, const char* lineBreak);
bool jrJournalDownloads(const std::string& file, int n);

// The journal's folder: QUARV_JOURNAL, else /var/spool/quarv for root and
// $XDG_STATE_HOME/quarv (~/.local/state/quarv) for anyone else.
std::string jrFolder();
// "" when the folder can be used (or made when first needed), else why not.
std::string jrFolderProblem();

// Every entry of the journal applied to the tree, oldest first; an entry
// the tree took already (a replay that ended before forgetting it) is only
// forgotten. Stops at the first one whose file cannot be reached.
struct JrReplay {
    int applied = 0;     // written to the tree now
    int known = 0;       // found on the tree already, forgotten
    int left = 0;        // still in the journal
    bool busy = false;   // another replay had the journal
    std::string problem; // why entries are left
};
JrReplay jrReplay();
// The entries waiting.
int jrPending();
