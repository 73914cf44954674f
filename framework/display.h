// Text files shown to the caller and on the local screen, 22 lines a page.
#pragma once

void TDDisplayFile(const char* path);
void TDDisplayBreakableFile(const char* path); // a blank or S stops it early
