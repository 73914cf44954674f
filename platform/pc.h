// Everything the code above the platform may use of the emulated PC.
#pragma once

#include "platform/dos/dos.h"
#include "platform/machine/bios.h"
#include "platform/machine/clock.h"
#include "platform/machine/config.h"
#include "platform/machine/cpu.h"
#include "platform/machine/hangup.h"
#include "platform/machine/machine.h"
#include "platform/machine/memory.h"
#include "platform/machine/ports.h"
#include "platform/startup.h"
