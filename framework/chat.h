// Chat mode (F10) and the sysop's drop to DOS (ALT+D).
#pragma once

void TDChat();
void TDDropToShell();
