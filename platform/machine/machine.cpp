#include "platform/machine/machine.h"

#include <algorithm>
#include <ctime>

#include "platform/machine/bios.h"
#include "platform/machine/clock.h"
#include "platform/machine/config.h"
#include "platform/machine/cpu.h"
#include "platform/machine/memory.h"

namespace pc
{

void deliverInterrupts(); // cpu.cpp

int serviceCountdown = 256;
bool irqPending = false;
int idleLeft = IDLE_POLLS_FLUSH;
uint8_t idleState = 0;
uint32_t machineMoves = 0;
uint32_t waitsMade = 0;
bool everyPass = false;

namespace
{

constexpr int SERVICE_EVERY = 256;         // platform calls between clock looks
constexpr int64_t DEVICE_PERIOD_US = 200;  // devices serviced at least this often
constexpr int64_t REDRAW_PERIOD_US = 8000; // console redrawn at most this often
// ...and, while the program runs without waiting, only after this many clock
// looks (about two million platform calls, a few hundred KiB shown): a
// redraw of a screen that changed everywhere costs what showing some ten
// thousand bytes does, and a program on a slow or busy machine would
// otherwise spend most of its time on it. Every wait redraws at once.
constexpr int REDRAW_LOOKS = (1 << 21) / SERVICE_EVERY;
// The longest idle wait: a signal that lands just before poll() (a hang-up
// of the standard line, say) is seen after this at the latest.
constexpr int64_t IDLE_MAX_US = 1000000;

std::vector<Device*> g_devices;
bool g_inDevices = false, g_forceDevices = false;
int64_t g_lastDevices = 0, g_lastRedraw = 0;
int g_looksSinceRedraw = 0;
std::function<void()> g_idleHook;
std::vector<pollfd> g_pollFds;
Display* g_display = nullptr;

} // namespace

void addDevice(Device* d)
{
    if (std::find(g_devices.begin(), g_devices.end(), d) == g_devices.end())
        g_devices.push_back(d);
}

void removeDevice(Device* d)
{
    g_devices.erase(std::remove(g_devices.begin(), g_devices.end(), d), g_devices.end());
}

void setDisplay(Display* d)
{
    g_display = d;
}

void machineReset()
{
    g_devices.clear();
    g_idleHook = nullptr;
    noteLineOutput();
}

void requestService()
{
    g_forceDevices = true;
    serviceCountdown = 0;
}

void serviceDevices(int64_t realUs)
{
    if (g_inDevices)
        return;
    machineMoves++;
    g_inDevices = true;
    g_forceDevices = false;
    for (size_t i = 0; i < g_devices.size(); i++)
        g_devices[i]->service();
    g_inDevices = false;
    // As the timer interrupt does: 0040:006C stays current for a program
    // that reads it straight from memory (reading it through peek also
    // notes that it was seen).
    refreshTickCounter();
    g_lastDevices = realUs >= 0 ? realUs : monoMicros(); // after what came in: that waits for nobody
    if (irqPending && interruptsEnabled()) {
        // The request is taken now; the handler's own port accesses need
        // not look at the clock again.
        if (serviceCountdown <= 0 && !g_forceDevices)
            serviceCountdown = SERVICE_EVERY - 1;
        deliverInterrupts();
    }
}

void serviceSlow()
{
    machineMoves++;
    if (serviceCountdown <= 0) {
        serviceCountdown = SERVICE_EVERY - 1;
        int64_t now = monoMicros();
        if (g_forceDevices || now - g_lastDevices >= DEVICE_PERIOD_US)
            serviceDevices();
        if (++g_looksSinceRedraw >= REDRAW_LOOKS && now - g_lastRedraw >= REDRAW_PERIOD_US && g_display &&
            g_display->drawn()) {
            g_lastRedraw = now;
            g_looksSinceRedraw = 0;
            g_display->redraw();
        }
    }
    if (irqPending && interruptsEnabled())
        deliverInterrupts();
}

void idlePollsReached()
{
    machineMoves++;
    if (idleState & IDLE_PAST_FLUSH) {
        noteActivity();
        idleWaitUs(idlePlanUs());
    } else {
        // The program has started waiting: what it sent last (an echo, a
        // prompt) goes out now rather than at the idle wait.
        idleLeft = IDLE_POLLS_WAIT - IDLE_POLLS_FLUSH;
        idleState = IDLE_PAST_FLUSH | IDLE_SENT;
        flushLines();
    }
}

void flushLines()
{
    machineMoves++;
    for (size_t i = 0; i < g_devices.size(); i++)
        g_devices[i]->flush();
}

int64_t idlePlanUs()
{
    int64_t us = std::min(clockDueUs(), IDLE_MAX_US); // NOTHING_DUE: the longest wait
    for (size_t i = 0; i < g_devices.size(); i++) {
        int64_t limit = g_devices[i]->idleLimitUs();
        if (limit >= 0 && limit < us)
            us = limit;
    }
    return us;
}

void setIdleHook(std::function<void()> hook)
{
    g_idleHook = std::move(hook);
}

namespace
{

void redrawNow()
{
    if (g_display && g_display->drawn()) {
        g_lastRedraw = monoMicros();
        g_looksSinceRedraw = 0;
        g_display->redraw();
    }
}

} // namespace

void flushAll()
{
    flushLines();
    redrawNow();
}

void idleWait(int maxMs)
{
    idleWaitUs(int64_t(maxMs) * 1000);
}

void idleWaitUs(int64_t maxUs)
{
    if (g_inDevices)
        return;
    machineMoves++;
    waitsMade++;
    // What a line could not take yet wakes the wait (POLLOUT) as it can.
    flushLinesOnce();
    redrawNow();
    if (g_idleHook)
        g_idleHook();
    bool stepped = clockStepped();
    if (!keyAvailable() && !irqPending) {
        g_pollFds.clear();
        for (size_t i = 0; i < g_devices.size(); i++)
            g_devices[i]->addPollFds(g_pollFds);
        if (stepped) {
            int64_t planned = (std::max<int64_t>(maxUs, 0) + 999) / 1000; // ms, rounded up
            int n = ::poll(g_pollFds.data(), g_pollFds.size(), planned > 0 ? 1 : 0);
            if (n <= 0) {
                int quantum = config().steppedIdleMs;
                clockAdvanceMs(quantum > 0 ? quantum : planned);
            }
        } else {
            // To the microsecond: at a fast clock a tick lasts less than a
            // millisecond of real time.
            int64_t us = std::min(std::max<int64_t>(maxUs, 0), IDLE_MAX_US);
            timespec t{time_t(us / 1000000), long(us % 1000000) * 1000};
            ::ppoll(g_pollFds.data(), g_pollFds.size(), &t, nullptr);
        }
    }
    // One look at the clock for the wake and the device pass after it.
    int64_t woke = monoMicros();
    clockWoke(woke);
    serviceDevices(woke);
}

} // namespace pc
