// The sysop's status line on rows 24 and 25 of the local screen.
#pragma once

void TDStatusLine();
void TDStatusLineReset(); // forgets what was drawn (TDResetFramework)
