// The sysop's console: the sysop's terminal shows video RAM and the BIOS
// cursor and turns its keys into BIOS keystrokes. Headless when there is no
// usable terminal, or PC_CONSOLE=none.
#pragma once

#include <cstddef>
#include <string>

#include "platform/machine/config.h"

namespace pc::console
{

// Opens the terminal unless the configuration or the situation says headless.
void start(const Config& c);
// Restores the terminal and shows the DOS standard output transcript there.
// Safe to call twice and from a fatal-signal handler.
void stop();
// What the program wrote to DOS standard output while the console was drawn
// (DOS keeps it here); stop shows it again, so it can be read in the shell
// after the program ends.
void transcriptAppend(const char* text, size_t length);
void transcriptClear();
// A headless session whose keyboard would be standard input (a local logon
// that read its name there): when that input ends nobody can type, so the
// end counts as a hang-up (hangup.h). No effect while a terminal is drawn.
void watchInputEnd();
bool active();           // a terminal is drawn
int fd();                // descriptor to wait on for keys, -1 when headless
void readKeys();         // takes what the terminal sent into the keyboard buffer
void redraw(bool force); // draws changed cells and the cursor
// Hands the terminal back (for a shell) and takes it again, redrawn.
void suspend();
void resume();
// The sysop's terminal device, for a child that needs it; "" when headless.
std::string ttyPath();

// A child program's standard error while it runs (dos/process.cpp): shown in a
// window over the middle of the screen, which opens with the first text.
// CR and LF work there as on a terminal (progress lines that return to their
// start overwrite themselves), a long line wraps, the window scrolls; other
// control bytes and escape sequences are dropped. Video RAM is not touched,
// so the end shows the screen as it was; the status line is never covered.
void childTextBegin(const std::string& title);
void childText(const char* bytes, size_t length);
void childTextEnd(); // redraws what the window covered
// The window's text rows, for tests; empty while it is not open.
std::string childTextShown();

// Turns bytes as a terminal sends them into BIOS keystrokes. With `complete`
// nothing more belongs to this burst, so a lone ESC is the Esc key and a cut
// sequence is taken byte by byte; otherwise a cut sequence waits for the rest.
void takeInput(const char* bytes, size_t length, bool complete);
// Stops the console and forgets everything, as at program start.
void reset();

} // namespace pc::console
