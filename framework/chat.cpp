#include "framework/chat.h"

// Placeholders until chat mode and the drop to DOS are written.
void TDChat() {}
void TDDropToShell() {}
