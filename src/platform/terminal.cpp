/*
 * Asks the system what standard output is and how wide it is, with a Windows and a Unix branch for
 * each question.
 */
#include "platform/terminal.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/ioctl.h>
#include <unistd.h>
#endif

#include <charconv>
#include <string>

#include "platform/dirs.h"

namespace vexlar {

bool StdoutRedraws() {
  if (Getenv("TERM") == "dumb") return false;
#ifdef _WIN32
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD mode = 0;
  // GetConsoleMode fails for a pipe or a file, which is how those are told apart from a console.
  if (out == INVALID_HANDLE_VALUE || !GetConsoleMode(out, &mode)) return false;
  return SetConsoleMode(out, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
#else
  return isatty(STDOUT_FILENO) == 1;
#endif
}

int TerminalWidth() {
#ifdef _WIN32
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (GetConsoleScreenBufferInfo(GetStdHandle(STD_OUTPUT_HANDLE), &info)) {
    // Both edges are inclusive: Left 0 and Right 79 make 80 columns.
    int cols = info.srWindow.Right - info.srWindow.Left + 1;
    if (cols > 0) return cols;
  }
#else
  winsize ws{};
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
#endif
  std::string columns = Getenv("COLUMNS");
  int n = 0;
  auto [end, ec] = std::from_chars(columns.data(), columns.data() + columns.size(), n);
  // The whole text must be a positive number, so "120x" or an empty value gives 80.
  if (ec == std::errc() && end == columns.data() + columns.size() && n > 0) return n;
  return 80;
}

}  // namespace vexlar
