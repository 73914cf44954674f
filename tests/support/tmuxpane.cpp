/*
 * Drives a command inside a tmux server of its own, reached through a socket and configuration
 * kept in the object's temporary directory. The constructor starts the session and notes the
 * pane's process; after that every query and key press is one more tmux command built on the same
 * prefix. Waiting for text means capturing the screen again and again until a row matches or time
 * runs out.
 */
#include "tests/support/tmuxpane.h"

#include "tests/support/shell.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <thread>

namespace testsupport
{

bool haveTmux()
{
    return runCommand("tmux -V 2>/dev/null").compare(0, 4, "tmux") == 0;
}

TmuxPane::TmuxPane(const std::string& command, int width, int height)
{
    // remain-on-exit keeps the pane, and so its last screen, after the command ends.
    dir_.write("tmux.conf", "set -g remain-on-exit on\n"
                            "set -g default-terminal xterm-256color\n"
                            "set -g status off\n"
                            "set -g escape-time 0\n");
    base_ = "tmux -u -S " + shellQuote(dir_ / "tmux.sock") + " -f " + shellQuote(dir_ / "tmux.conf") + " ";
    // Quoted twice because two shells unwrap it: the one runCommand starts, then the one tmux runs
    // the pane's command with.
    runCommand(base_ + "new-session -d -s pane -x " + std::to_string(width) + " -y " +
               std::to_string(height) + " " + shellQuote("sh -c " + shellQuote(command)) + " 2>&1");
    // If the session did not start, the output is empty and atoi gives 0, which the destructor
    // takes as no process to kill.
    panePid_ = std::atoi(format("#{pane_pid}").c_str());
}

TmuxPane::~TmuxPane()
{
    // The negative number signals the whole process group, so the command's children in it end
    // too.
    if (panePid_ > 0)
        kill(-panePid_, SIGKILL);
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (panePid_ > 0 && format("#{pane_dead}") == "0" && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    runCommand(base_ + "kill-server 2>/dev/null");
}

std::string TmuxPane::tmux(const std::string& args) const
{
    return runCommand(base_ + args + " 2>/dev/null");
}

std::string TmuxPane::text() const
{
    return tmux("capture-pane -p -t pane");
}

std::string TmuxPane::history() const
{
    return tmux("capture-pane -p -S - -t pane");
}

std::vector<std::string> TmuxPane::screen() const
{
    std::vector<std::string> out;
    std::stringstream s(text());
    std::string line;
    while (std::getline(s, line))
        out.push_back(line);
    return out;
}

void TmuxPane::keys(const std::string& args) const
{
    tmux("send-keys -t pane " + args);
}

bool TmuxPane::waitText(const std::string& text, int ms) const
{
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        // Rows are searched one at a time, so text that wraps onto the next row is not found.
        for (const auto& l : screen())
            if (l.find(text) != std::string::npos)
                return true;
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

std::string TmuxPane::format(const std::string& f) const
{
    std::string out = tmux("display-message -p -t pane " + shellQuote(f));
    while (!out.empty() && out.back() == '\n')
        out.pop_back();
    return out;
}

} // namespace testsupport
