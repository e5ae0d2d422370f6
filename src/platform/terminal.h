#pragma once

namespace vexlar {

// Whether standard output is a terminal that can redraw a line in place: a
// terminal (a console on Windows that takes control sequences), and TERM does
// not say "dumb". Pipes and files never redraw.
bool StdoutRedraws();

// The width of standard output's terminal in columns: its own size, else
// COLUMNS, else 80. Asked again for every redraw, so a resized window counts.
int TerminalWidth();

}  // namespace vexlar
