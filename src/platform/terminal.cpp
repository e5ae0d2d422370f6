/*
 * Reads the program's arguments and sets up or questions its console, with separate code for
 * Windows and other systems. PrepareConsole belongs before the first output, while the questions
 * about standard output are put to the system afresh on each call.
 */
#include "platform/terminal.h"

#include <cstdio>
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#include <shellapi.h>
#else
#include <sys/ioctl.h>
#include <unistd.h>
#endif

#include <charconv>
#include <string>

#include "platform/dirs.h"
#include "util/unicode.h"

namespace vexlar {

std::vector<std::string> ProgramArgs(int argc, char** argv) {
#ifdef _WIN32
  int n = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &n);
  // The wide arguments are taken only when their number agrees with argc; otherwise argv is used
  // as it is. Both ways leave out the program's own name at index 0.
  if (wide != nullptr && n == argc) {
    std::vector<std::string> args;
    for (int i = 1; i < n; ++i) args.push_back(FromUTF16(reinterpret_cast<const char16_t*>(wide[i])));
    LocalFree(wide);
    return args;
  }
  if (wide != nullptr) LocalFree(wide);
  return std::vector<std::string>(argv + 1, argv + argc);
#else
  return std::vector<std::string>(argv + 1, argv + argc);
#endif
}

void PrepareConsole() {
#ifdef _WIN32
  SetConsoleOutputCP(CP_UTF8);
  SetConsoleCP(CP_UTF8);
  // vexlar.exe, a GUI program, started from the desktop has no standard
  // streams at all: only those it has are set.
  auto has = [](DWORD which) {
    HANDLE h = GetStdHandle(which);
    return h != nullptr && h != INVALID_HANDLE_VALUE;
  };
  if (has(STD_OUTPUT_HANDLE)) _setmode(_fileno(stdout), _O_BINARY);
  if (has(STD_ERROR_HANDLE)) _setmode(_fileno(stderr), _O_BINARY);
#endif
}

void LeaveOwnConsole() {
#ifdef _WIN32
  DWORD ids[2];
  // The call returns how many processes share the console, even when they don't fit in ids, so two
  // slots are enough to tell one from more.
  if (GetConsoleProcessList(ids, 2) == 1) FreeConsole();
#endif
}

bool StdoutRedraws() {
  if (Getenv("TERM") == "dumb") return false;
#ifdef _WIN32
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD mode = 0;
  if (out == INVALID_HANDLE_VALUE || !GetConsoleMode(out, &mode)) return false;
  // Finds out by trying: a console that can't handle control sequences refuses the mode. On
  // success the mode stays on for the output that follows.
  return SetConsoleMode(out, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
#else
  return isatty(STDOUT_FILENO) == 1;
#endif
}

int TerminalWidth() {
#ifdef _WIN32
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (GetConsoleScreenBufferInfo(GetStdHandle(STD_OUTPUT_HANDLE), &info)) {
    // Both edges are inclusive, so a window from column 0 to 119 is 120 wide.
    int cols = info.srWindow.Right - info.srWindow.Left + 1;
    if (cols > 0) return cols;
  }
#else
  winsize ws{};
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
#endif
  std::string columns = Getenv("COLUMNS");
  int n = 0;
  // The whole text has to be a positive number: "120" gives 120, while "120x" and "0" fall through
  // to 80.
  auto [end, ec] = std::from_chars(columns.data(), columns.data() + columns.size(), n);
  if (ec == std::errc() && end == columns.data() + columns.size() && n > 0) return n;
  return 80;
}

}  // namespace vexlar
