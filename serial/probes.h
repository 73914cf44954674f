// Modem command strings and terminal probes on top of the UART driver.
#pragma once

void TDCommModemString(const char* s);
int TDCommWaitByte(int seconds);
int TDDetectANSI();
int TDDetectRIPScrip();
void TDHangUp();
