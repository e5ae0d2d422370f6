#pragma once

#include <string>
#include <vector>

namespace vexlar {

// The program's arguments as UTF-8 (on Windows from the wide command line:
// argv is in the ANSI code page there).
std::vector<std::string> ProgramArgs(int argc, char** argv);

// Sets the standard streams up before anything is written: on Windows the
// console takes and gives UTF-8, and "\n" is written as it is.
void PrepareConsole();

// Window mode started from the desktop with a console of its own that no
// other program shares (on Windows, when the console program vexlar.com is
// double-clicked; vexlar.exe, the GUI program, has none) lets that console
// go, so that no console window stays open behind the app window. Started
// from a console, nothing changes.
void LeaveOwnConsole();

// Whether standard output is a terminal that can redraw a line in place: a
// terminal (a console on Windows that takes control sequences), and TERM does
// not say "dumb". Pipes and files never redraw.
bool StdoutRedraws();

// The width of standard output's terminal in columns: its own size, else
// COLUMNS, else 80. Asked again for every redraw, so a resized window counts.
int TerminalWidth();

}  // namespace vexlar
