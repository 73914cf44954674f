// DOS services that are not files: time and version calls of int 21h, the
// multiplex interrupt, DESQview's int 15h, and the program's standard output
// and input.
#pragma once

#include <cstddef>
#include <string>

namespace pc
{
void dosInt21(struct RegsRef& r);
void dosInt2F(struct RegsRef& r);
void dosInt15(struct RegsRef& r);
void dosReset();
} // namespace pc

// DOS standard output: on the local screen at the BIOS cursor when the
// console is drawn, on standard error when headless.
void dos_write_stdout(const char* text, size_t length);
int dos_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
int dos_puts(const char* text); // no newline added
// DOS standard output is the local screen: headless, standard error, but
// nothing at all where standard error is the caller's line.
//
// A message for the sysop that the program ends on (a set-up error): on DOS
// standard output as written; where it lands in a host's log (standard error
// that is no terminal) as plain text, without the 0xFE mark and the bells and
// ending in a line break; never on the caller's line; and in the system log
// (tag quarv).
void dos_report(const char* text);
// The same for a message the program goes on after (a set-up warning), in
// the system log as a warning.
void dos_warn(const char* text);
// One line into the system log (tag quarv), at a priority of syslog(3):
// LOG_INFO, LOG_WARNING, LOG_ERR. Without a syslog daemon it goes nowhere,
// and nothing waits for one.
void dos_syslog(int priority, const char* line);
// Where those lines go instead (tests); nullptr puts syslog back.
using DosSyslogCall = void (*)(int priority, const char* line);
void dos_setsyslogcall(DosSyslogCall call);
// The host file a program name runs, along PATH unless it holds a '/', as a
// child is started (an absolute path); "" when there is none.
std::string dos_findprogram(const char* name);
// The plain form of such a message.
std::string dos_plain_message(const char* text);

// The program's exit handlers, as the C run-time's atexit keeps them (run
// in the reverse order of their registration); dos_exiting is true once the
// first of them has started, when a failure must not call exit again.
int dos_atexit(void (*handler)());
bool dos_exiting();

// DOS standard input, one line: typed on the console (echoed there) or read
// from standard input when headless. Returns null at end of input. The line
// ends at Enter; its newline is not stored.
char* dos_gets(char* buffer, int size);
