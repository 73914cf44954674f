// A private tmux server with one 80x25 pane running a shell command: a real
// terminal for programs that draw the sysop's console.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

#include "tests/support/shell.h"
#include "tests/support/tempdir.h"

namespace testsupport
{

bool haveTmux();

class TmuxPane
{
  public:
    explicit TmuxPane(const std::string& command, int width = 80, int height = 25);
    ~TmuxPane(); // ends the pane's processes, then the server
    TmuxPane(const TmuxPane&) = delete;
    TmuxPane& operator=(const TmuxPane&) = delete;

    // The visible rows.
    std::vector<std::string> screen() const;
    // The same, as one text with a line break after each row.
    std::string text() const;
    // The rows that scrolled off above, then the visible ones.
    std::string history() const;
    // Keys as tmux send-keys takes them (e.g. "F9", "Enter", "-l text").
    void keys(const std::string& args) const;
    // Waits (real time) until the visible rows hold `text`.
    bool waitText(const std::string& text, int ms = 10000) const;
    std::string format(const std::string& f) const; // display-message -p

  private:
    TempDir dir_;
    std::string base_;
    pid_t panePid_ = 0;
    std::string tmux(const std::string& args) const;
};

} // namespace testsupport
