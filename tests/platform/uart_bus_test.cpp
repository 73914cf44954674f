// The answers the bus keeps for a UART (LSR and MSR while they are settled,
// MCR while the chip is in use) against what the chip's full routines
// answer: after any access or event, a kept answer must be the one the
// routine would give, or a driver polling the bus reads a state that is gone.
#include <functional>
#include <gtest/gtest.h>
#include <poll.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "platform/line/serialline.h"
#include "platform/line/uart_regs.h"
#include "platform/machine/hangup.h"
#include "platform/machine/ports.h"
#include "platform/pc.h"
#include "tests/support/caller.h"

namespace
{

using namespace pc::uart;

constexpr uint16_t BASE = 0x3F8;
const char* const NAMES[REGISTERS] = {"RBR/THR", "IER", "IIR/FCR", "LCR", "MCR", "LSR", "MSR", "SCR"};

// COM1 on a connected socket, DTR, RTS and OUT2 on.
struct Line {
    testsupport::TcpPair pair = testsupport::makeTcpPair();
    Line()
    {
        pc::Config c = pc::config();
        c.console = pc::ConsoleMode::None;
        c.clockScale = 0;
        for (auto& s : c.com)
            s.clear();
        c.com[0] = "fd:" + std::to_string(pair.doorFd);
        pc::pcInit(c);
        outp(BASE + MCR, MCR_DTR | MCR_RTS | MCR_OUT2);
    }
    ~Line()
    {
        pc::pcShutdown();
        if (pair.callerFd >= 0)
            ::close(pair.callerFd);
    }
    // Until the door's end of the socket has something to read (or the end).
    void arrived()
    {
        pollfd p{pair.doorFd, POLLIN, 0};
        ASSERT_EQ(poll(&p, 1, 5000), 1);
    }
};

// What the bus keeps of LSR and MSR.
struct Kept {
    bool lsr = false, msr = false;
    uint8_t lsrAnswer = 0, msrAnswer = 0;
};
Kept kept()
{
    const pc::PortDevice& lsr = pc::busAt(BASE + LSR);
    const pc::PortDevice& msr = pc::busAt(BASE + MSR);
    return {lsr.quiet, msr.quiet, lsr.answer, msr.answer};
}

// Reads LSR and MSR until the bus keeps their answers.
Kept settle(bool loopback)
{
    Kept k;
    for (int i = 0; i < 4 && !(k.lsr && (k.msr || loopback)); i++) {
        inp(BASE + LSR);
        inp(BASE + MSR);
        k = kept();
    }
    EXPECT_TRUE(k.lsr) << "LSR settles";
    EXPECT_TRUE(k.msr || loopback) << "MSR settles (but in loopback, where it never does)";
    return k;
}

// The answer a register's full routine gives now, past what the bus keeps.
uint8_t fullAnswer(int reg)
{
    uint16_t port = uint16_t(BASE + reg);
    return pc::busTable[pc::busSlot[port]]->in(port);
}

// With no platform call since the access: every kept answer is the full
// routine's. Returns the settled answers that changed since `before`
// ("LSR", "MSR", "LSR MSR" or "").
std::string checkKept(const Kept& before)
{
    Kept after = kept();
    const pc::PortDevice& mcr = pc::busAt(BASE + MCR);
    bool mcrKept = mcr.holds;
    uint8_t mcrAnswer = mcr.answer;
    uint8_t lsr = fullAnswer(LSR), msr = fullAnswer(MSR);
    if (after.lsr) {
        EXPECT_EQ(int(after.lsrAnswer), int(lsr)) << "LSR's kept answer is stale";
    }
    if (after.msr) {
        EXPECT_EQ(int(after.msrAnswer), int(msr)) << "MSR's kept answer is stale";
    }
    if (mcrKept) {
        EXPECT_EQ(int(mcrAnswer), int(fullAnswer(MCR))) << "MCR's kept answer is stale";
    }
    std::string changed;
    if (before.lsr && lsr != before.lsrAnswer)
        changed = "LSR";
    if (before.msr && msr != before.msrAnswer)
        changed += changed.empty() ? "MSR" : " MSR";
    return changed;
}

// The chip as a driver may leave it (after DTR, RTS and OUT2 on, these
// writes), and what accesses to each register then change of the settled
// answers: each of those must be dropped, and every other kept answer stay
// right.
struct State {
    const char* name;
    bool loopback;
    struct {
        int reg;
        uint8_t value;
    } writes[2];
    const char* changes[REGISTERS];
};
const uint8_t FIFOS_ON = FCR_ENABLE | FCR_CLEAR_RX | FCR_CLEAR_TX | 0xC0;
// clang-format off
const State STATES[] = {
    // THR: the byte waits in the line's buffer, LSR_TEMT goes off (in
    // loopback the receiver has it: LSR_DR). MCR: DTR falling hangs up, so
    // the carrier goes; loopback shows MCR's outputs, and in loopback MSR is
    // never kept. With the latch open, offsets 0 and 1 are the divisor.
    //                                                                    RBR/THR IER IIR/FCR LCR MCR   LSR MSR SCR
    {"plain",           false, {{SCR, 0}, {SCR, 0}},                      {"LSR", "", "",     "", "MSR", "", "", ""}},
    {"fifos",           false, {{FCR, FIFOS_ON}, {SCR, 0}},               {"LSR", "", "",     "", "MSR", "", "", ""}},
    {"thre interrupt",  false, {{IER, IER_THRE}, {SCR, 0}},               {"LSR", "", "",     "", "MSR", "", "", ""}},
    {"every interrupt", false, {{IER, IER_MASK}, {FCR, FCR_ENABLE}},      {"LSR", "", "",     "", "MSR", "", "", ""}},
    {"loopback",        true,  {{MCR, MCR_DTR | MCR_RTS | MCR_OUT2 | MCR_LOOP}, {SCR, 0}},
                                                                          {"LSR", "", "",     "", "",    "", "", ""}},
    {"latch open",      false, {{LCR, LCR_DLAB | 0x03}, {SCR, 0}},        {"",    "", "",     "", "MSR", "", "", ""}},
};
// clang-format on

// An access: a read, or a write of `value`.
struct Access {
    int reg;
    bool read;
    uint8_t value;
    std::string name() const
    {
        char v[8];
        std::snprintf(v, sizeof v, " 0x%02X", value);
        return std::string(read ? "read " : "write ") + NAMES[reg] + (read ? "" : v);
    }
};

// Every register read, and written with nothing, every bit, each bit alone
// and each bit changed from what the state wrote there.
std::vector<Access> everyAccess(const State& state)
{
    uint8_t was[REGISTERS]{};
    was[MCR] = MCR_DTR | MCR_RTS | MCR_OUT2;
    for (auto w : state.writes)
        was[w.reg] = w.value;
    std::vector<Access> all;
    for (int reg = 0; reg < REGISTERS; reg++) {
        all.push_back({reg, true, 0});
        all.push_back({reg, false, 0x00});
        all.push_back({reg, false, 0xFF});
        for (int bit = 0; bit < 8; bit++) {
            all.push_back({reg, false, uint8_t(1 << bit)});
            all.push_back({reg, false, uint8_t(was[reg] ^ (1 << bit))});
        }
    }
    return all;
}

TEST(UartBus, EveryRegisterAccessDropsTheKeptAnswersItChanges)
{
    for (const State& state : STATES) {
        std::string seen[REGISTERS];
        for (const Access& access : everyAccess(state)) {
            SCOPED_TRACE(std::string(state.name) + ": " + access.name());
            Line line;
            for (auto w : state.writes)
                outp(BASE + w.reg, w.value);
            Kept before = settle(state.loopback);
            if (access.read)
                inp(BASE + access.reg);
            else
                outp(BASE + access.reg, access.value);
            std::string changed = checkKept(before);
            if (seen[access.reg].find(changed) == std::string::npos)
                seen[access.reg] += seen[access.reg].empty() ? changed : " " + changed;
        }
        for (int reg = 0; reg < REGISTERS; reg++)
            EXPECT_EQ(seen[reg], state.changes[reg])
                << state.name << ": what accesses to " << NAMES[reg] << " change";
    }
}

// What happens to the chip besides the program's accesses: the line, the
// device passes, the hand-over of the line to a child.
struct Event {
    const char* name;
    std::function<void(Line&)> before; // then LSR and MSR settle
    std::function<void(Line&)> event;  // with no platform call
    const char* changes;
    // The settled answers the event must find (a device pass due while
    // they settle may do its work first: then the case is tried again).
    uint8_t lsrClear = 0, msrSet = 0;
};

TEST(UartBus, EveryEventDropsTheKeptAnswersItChanges)
{
    auto sendByte = [](Line&) { outp(BASE + THR, 'x'); };
    auto suspend = [](Line&) { pc::lineSuspend(1); };
    const Event events[] = {
        {"the caller sends a byte", nullptr,
         [](Line& l) {
             ASSERT_EQ(::write(l.pair.callerFd, "x", 1), 1);
             l.arrived();
             pc::serviceDevices();
         },
         "LSR"},
        {"the caller hangs up", nullptr,
         [](Line& l) {
             ::close(l.pair.callerFd);
             l.pair.callerFd = -1;
             l.arrived();
             pc::serviceDevices();
         },
         "MSR"},
        {"the waiting output leaves", sendByte, [](Line&) { pc::flushAll(); }, "LSR", LSR_TEMT},
        {"a device pass with nothing to do", nullptr, [](Line&) { pc::serviceDevices(); }, ""},
        {"the line is handed to a child", sendByte, suspend, "LSR", LSR_TEMT},
        {"the line comes back", suspend, [](Line&) { pc::lineResume(1); }, ""},
        {"the line comes back after the host hung up",
         [](Line&) {
             pc::lineSuspend(1);
             pc::hangupLineLost();
         },
         [](Line&) { pc::lineResume(1); }, "MSR", 0, MSR_DCD},
        {"the relay drops the caller", nullptr, [](Line&) { pc::lineDropCaller(1); }, "MSR"},
        {"the received bytes are taken", nullptr,
         [](Line&) {
             uint8_t buf[16];
             pc::lineTakeReceived(1, buf, sizeof buf);
         },
         ""},
    };
    for (const Event& e : events) {
        SCOPED_TRACE(e.name);
        bool ran = false;
        for (int attempt = 0; attempt < 100 && !ran; attempt++) {
            Line line;
            if (e.before)
                e.before(line);
            Kept before = settle(false);
            if ((before.lsrAnswer & e.lsrClear) || (before.msrAnswer & e.msrSet) != e.msrSet)
                continue;
            ran = true;
            e.event(line);
            EXPECT_EQ(checkKept(before), e.changes);
        }
        EXPECT_TRUE(ran) << "the state before the event was never there";
    }
}

} // namespace
