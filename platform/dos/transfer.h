// What the last transfer program did with the caller's line, as the relay
// saw the protocol go by (protocol_observer.h): each file offered, how much
// of it the receiver confirmed it holds, and why the transfer ended. A
// file counts as the caller's only when the receiver confirmed its end and
// all of its bytes; no text of the program is read for it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace pc
{

enum class TransferProtocol : uint8_t { Unknown, Zmodem, Xmodem, Ymodem };

// Why a transfer ended. The first of these that happened stands.
enum class TransferEnd : uint8_t {
    Completed,         // the program ended well and the receiver has every file it offered
    CallerHungUp,      // the line was lost, or the host hung up
    ReceiverCancelled, // the receiver's cancel (CAN run, ZABORT, ZFERR, ZCAN)
    ReceiverSkipped,   // the receiver declined a file (ZSKIP), as one it already has
    TimeLimit,         // the caller's time ran out
    Stalled,           // nothing moved towards the caller for two minutes
    NotStarted,        // the program could not be run (or said its sender could not: 127)
    DriverFailed,      // the program failed, or sent a file short
};

// Words for a sysop: "completed", "the caller hung up", ...
const char* transferEndText(TransferEnd end);

struct TransferFile {
    std::string name;      // as the receiver got it (Zmodem's ZFILE, Ymodem's block 0); "" for Xmodem
    bool nameCut = false;  // longer than MAX_NAME: the name is not whole
    int64_t size = -1;     // as the protocol announced it; -1: not said (Xmodem)
    int64_t sent = 0;      // the furthest the sender's data went towards the receiver
    int64_t confirmed = 0; // what the receiver said it holds (never above size)
    bool ended = false;    // the receiver confirmed the file's end (ZRINIT after ZEOF, ACK of EOT)
    bool skipped = false;  // the receiver declined it
    bool overrun = false;  // the sender ended it elsewhere than at the size it announced
    double seconds = 0;    // real time from its offer to its end (or to the program's end)
    // The receiver holds the whole file as announced.
    bool whole() const { return ended && !skipped && !overrun && (size < 0 || confirmed == size); }
    static constexpr size_t MAX_NAME = 255;
};

struct TransferOutcome {
    TransferProtocol protocol = TransferProtocol::Unknown; // Unknown: none was recognised
    std::vector<TransferFile> files;                       // in the order offered
    TransferEnd end = TransferEnd::NotStarted;
    int status = -1;      // the program's exit status (128 + a signal), -1: not run
    int error = 0;        // not run: the system's reason (an errno, such as EMFILE), 0: none known
    double seconds = 0;   // real time from the start to the program's end (not the drain after it)
    bool relayed = false; // the program had the caller's line through the relay
    static constexpr size_t MAX_FILES = 64;
};

// The last transfer program's outcome (dos_spawnvp, dos_system).
const TransferOutcome& lastTransfer();
void setLastTransfer(const TransferOutcome& outcome); // internal: process.cpp

// How a transfer is getting on, as the relay sees it: the file on its way
// (the last one offered so far) and how far its data went.
struct TransferProgress {
    TransferProtocol protocol = TransferProtocol::Unknown;
    size_t file = 0;   // its number among the files offered so far, from 1
    std::string name;  // as the receiver gets it; "" for Xmodem
    int64_t size = -1; // as announced; -1: not said
    int64_t sent = 0;  // how far its data has left this machine towards the caller
    int64_t confirmed = 0;
    double seconds = 0; // real time since it was offered
};
// Told while a relayed transfer runs, at most once a second and only when
// something moved; null for no one. It runs inside the relay's loop: it
// must be quick.
using TransferWatcher = void (*)(const TransferProgress& progress);
void setTransferWatcher(TransferWatcher watcher);
TransferWatcher transferWatcher();

// For each of `paths` (as transferReceived takes them) the index of the
// file of the last transfer it was sent as, into index[0..n); -1 where
// none was, or where no protocol was recognised.
void transferMatched(const char* const* paths, size_t n, int* index);

// Which of `paths` (DOS paths, in the order the transfer offered them) the
// caller has whole after the last transfer, into got[0..n). A file is
// matched to the next one the receiver got under the same last name
// (without regard to case); Xmodem's one nameless file is the first path,
// whole when its blocks hold the file's bytes and no more than padding.
// When no protocol was recognised, the program's exit status says it for
// all of them (0: every one), as for a program the platform cannot follow.
void transferReceived(const char* const* paths, size_t n, bool* got);

// The exit status of the door's protocol drivers (ttprot, dsz, gsz) when a
// file changed while it was sent: what the caller holds may not be that
// file, so nothing of the transfer counts.
constexpr int DRIVER_FILE_CHANGED = 3;
// The exit status of a program that could not run what it needed (the
// shell's "not found"; a driver without sz).
constexpr int PROGRAM_NOT_FOUND = 127;

} // namespace pc
