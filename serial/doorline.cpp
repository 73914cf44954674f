/*
 * Both start at zero: a local run on standard IRQ lines.
 */
#include "serial/doorline.h"

int32_t TDBaudRate = 0;
int16_t TDNonStandardIRQ = 0;
