// Everything the code above the platform may use of the emulated PC.
#pragma once

#include "platform/bios.h"
#include "platform/clock.h"
#include "platform/config.h"
#include "platform/cpu.h"
#include "platform/dos.h"
#include "platform/machine.h"
#include "platform/memory.h"
#include "platform/ports.h"
