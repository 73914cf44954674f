#include "slice/slice.h"

#include "platform/pc.h"

int16_t multitasker_type = 0;

namespace
{

// The registers the release routines work with, as the idle call of OS/2
// needs DX kept across it.
REGS g_regs;

int dosVersion(int& major, int& minor)
{
    REGS r{};
    r.h.ah = 0x30;
    int86(0x21, &r, &r);
    major = r.h.al;
    minor = r.h.ah;
    return major;
}

int probeNone()
{
    return 0;
}

// DESQview answers its installation check through the set-date call; plain
// DOS rejects the impossible date with AL = FFh.
int probeDesqview()
{
    REGS r{};
    r.h.ah = 0x2B;
    r.h.al = 0x01;
    r.x.cx = 0x4445;
    r.x.dx = 0x5351;
    int86(0x21, &r, &r);
    return r.h.al != 0xFF;
}

int probeWindows()
{
    REGS r{};
    r.x.ax = 0x1600;
    int86(0x2F, &r, &r);
    uint8_t al = r.h.al;
    if (al == 0x00 || al == 0x80 || al == 0x01 || al == 0xFF || al < 0x03)
        return 0;
    return 1;
}

// OS/2's DOS boxes report the OS/2 version times ten as the DOS version.
int probeOs2v20()
{
    int major, minor;
    dosVersion(major, minor);
    return major >= 20 && minor < 10;
}

int probeOs2v21()
{
    int major, minor;
    dosVersion(major, minor);
    return major >= 20 && minor >= 10;
}

void releaseNone() {}

void releaseDesqview()
{
    for (uint16_t ax : {0x101A, 0x1000, 0x1025}) {
        g_regs.x.ax = ax;
        int86(0x15, &g_regs, &g_regs);
    }
}

void releaseMultiplex()
{
    g_regs.x.ax = 0x1680;
    int86(0x2F, &g_regs, &g_regs);
}

void releaseOs2()
{
    uint16_t savedDx = g_regs.x.dx;
    g_regs.x.dx = 0;
    g_regs.x.ax = 1;
    cpu_os2_idle();
    g_regs.x.dx = savedDx;
}

int (*const probes[5])() = {probeNone, probeDesqview, probeWindows, probeOs2v20, probeOs2v21};
void (*const releases[5])() = {releaseNone, releaseDesqview, releaseMultiplex, releaseMultiplex, releaseOs2};

} // namespace

int detect_multitasker()
{
    for (int type = 1; type <= 4; type++) {
        if (probes[type]()) {
            multitasker_type = int16_t(type);
            return type;
        }
    }
    return 0;
}

void timesliceRelease()
{
    // Guards the table against a number set from outside.
    if (multitasker_type < 0 || multitasker_type > 4)
        return;
    releases[multitasker_type]();
}

void slice_reset()
{
    multitasker_type = 0;
    g_regs = REGS{};
}
