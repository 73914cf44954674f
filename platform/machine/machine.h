// The machine as a whole: the devices that exchange data with the host,
// servicing at platform calls, idle waits and flushing. It knows the devices
// only as what they register here (started by platform/startup.cpp).
#pragma once

#include <cstdint>
#include <functional>
#include <poll.h>
#include <vector>

namespace pc
{

// A device that talks to the host (a serial transport, the console).
struct Device {
    virtual ~Device() = default;
    // Moves data between the host and the device without blocking.
    virtual void service() {}
    // Descriptors to wait on while the program is idle.
    virtual void addPollFds(std::vector<pollfd>& fds) {}
    // Sends whatever is buffered; called before the program waits.
    virtual void flush() {}
    // How long the device may go unserviced while the program is idle,
    // in microseconds, when something can change without a descriptor
    // event (modem lines, a key sequence held to see whether it goes on);
    // -1: its descriptors say everything.
    virtual int64_t idleLimitUs() { return -1; }
};
void addDevice(Device* d);
void removeDevice(Device* d);

// The screen the sysop watches (the console): while it is drawn it is
// redrawn now and then as the program runs, and whenever output is flushed.
struct Display {
    virtual ~Display() = default;
    virtual bool drawn() = 0;
    virtual void redraw() = 0; // what changed
};
void setDisplay(Display* d); // null: none

// No devices, no idle hook, no idle count: as the machine starts.
void machineReset();

// Every platform call goes through here: interrupts are delivered, devices
// serviced now and then, the console redrawn when it changed.
extern int serviceCountdown;
extern bool irqPending;
void serviceSlow();
inline void service()
{
    if (--serviceCountdown < 0) [[unlikely]] // one instruction and a branch
        serviceSlow();
}
// The interrupt controllers say whether a request waits; one that does is
// taken at the next platform call.
inline void setIrqPending(bool pending)
{
    irqPending = pending;
    if (pending)
        serviceCountdown = 0;
}
// Services every device at the next platform call.
void requestService();
// Services the devices now (and delivers interrupts); `realUs`, when given,
// is the host's monotonic clock now (monoMicros()), as the caller read it.
void serviceDevices(int64_t realUs = -1);

// Idle detection: status polls that find nothing count up; anything that
// moves data or changes state resets the count. Enough polls in a row and
// nothing the program can see will change until a descriptor wakes the
// machine, or until the next moment a time it has read could read
// differently (clockDueUs: at once when that moment has come), or a device's own limit: the platform waits
// in poll() until the earliest of these, a second at most.
// The count runs down to the next poll that acts: the eighth in a row
// (output is sent), then the sixty-fourth (the idle wait). A poll is one
// decrement and a branch: the key wait and every byte sent make several.
constexpr int IDLE_POLLS_FLUSH = 8; // output is sent
constexpr int IDLE_POLLS_WAIT = 64; // the idle wait
extern int idleLeft;                // polls until the next one that acts
// IDLE_PAST_FLUSH: the eighth poll has come, the next to act is the wait;
// IDLE_SENT: the lines have been flushed since one was last given bytes.
constexpr uint8_t IDLE_PAST_FLUSH = 1, IDLE_SENT = 2;
extern uint8_t idleState;
void idlePollsReached();
// Moves on whenever the machine does more than count a platform call or a
// poll answered inline: a device reached through the bus, a device pass or
// interrupt, the poll that acts, a flush, activity, a held answer worked out
// again, an interrupt service. A stretch of calls over which it stood still
// found nothing new and changed nothing of the machine's.
extern uint32_t machineMoves;
inline void notePoll()
{
    if (--idleLeft == 0) [[unlikely]]
        idlePollsReached();
}
inline void noteActivity()
{
    idleLeft = IDLE_POLLS_FLUSH;
    idleState &= IDLE_SENT; // nothing new for the lines
    machineMoves++;
}
// Activity that gives a line bytes to send (a write to THR).
inline void noteLineOutput()
{
    idleLeft = IDLE_POLLS_FLUSH;
    idleState = 0;
    machineMoves++;
}

// For a loop that makes the same looks on every pass (the key wait): a pass
// in which the loop found nothing new and over which machineMoves stood
// still would be made again exactly alike, but for the counts, until the
// machine must act (the next device pass, the poll that acts). passRepeat()
// counts as many such passes as made, at once, as fit before that: as an
// infinitely fast processor would make them. The next pass made is the one
// in which the machine acts, at the same call and poll as without it. While
// the bus records (ports.h), every pass is made: its log shows them all.
extern bool everyPass;
struct Pass {
    int countdown, left;
    uint32_t moves;
};
inline Pass passStart()
{
    return {serviceCountdown, idleLeft, machineMoves};
}
inline void passRepeat(const Pass& p)
{
    int calls = p.countdown - serviceCountdown, polls = p.left - idleLeft;
    if (p.moves != machineMoves || calls <= 0 || polls <= 0 || everyPass) [[unlikely]]
        return;
    int byCalls = serviceCountdown / calls, byPolls = (idleLeft - 1) / polls;
    int n = byCalls < byPolls ? byCalls : byPolls;
    serviceCountdown -= n * calls;
    idleLeft -= n * polls;
}
// Polls in a row that found nothing, since the last activity or idle wait.
inline int idlePollCount()
{
    return (idleState & IDLE_PAST_FLUSH ? IDLE_POLLS_WAIT : IDLE_POLLS_FLUSH) - idleLeft;
}
// What the devices hold for their lines goes out (the console is left to
// its own redraws).
void flushLines();
// The same unless they have been flushed since a line was last given bytes
// (noteLineOutput).
inline void flushLinesOnce()
{
    if (idleState & IDLE_SENT) [[likely]]
        return;
    idleState |= IDLE_SENT;
    flushLines();
}
// How long the idle wait at IDLE_POLLS_WAIT polls would be, in real
// microseconds.
int64_t idlePlanUs();
// Waits up to `maxMs` (`maxUs`) of real time for a device or the console;
// flushes output (unless flushed since the lines were last given bytes) and
// redraws the console first. On the stepped clock the
// machine time moves on by the configured quantum instead, or (quantum 0)
// by the length of the wait unless a descriptor was ready.
void idleWait(int maxMs);
void idleWaitUs(int64_t maxUs);
// Called on every idle wait (tests use it to script the world).
void setIdleHook(std::function<void()> hook);

// Output to the console, before waits and at shutdown.
void flushAll();

// Moves on whenever the program waits: at every idle wait, and for every
// program it runs. Between two moves the program works without waiting, a
// few milliseconds at most: what the host told it meanwhile may be taken as
// standing, as though another program's change had come just after.
extern uint32_t waitsMade;

} // namespace pc
