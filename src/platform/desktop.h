#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"

namespace vexlar {

// A program to start: its argument vector (the program first) and the folder
// to run it in (empty: ours). Started directly, never through a shell.
struct Command {
  std::vector<std::string> argv;
  std::string dir;
  bool operator==(const Command&) const = default;
};

// Starts a command without waiting for it; a background thread reaps it when
// it ends. Its standard streams go to /dev/null (NUL on Windows, where the
// program is found on PATH, absolute folders only, and gets its arguments as
// one command line quoted for them). Returns its process id, or
// the reason it could not start (a program that does not exist fails here).
Result<int> StartProcess(const Command& cmd);

// Runs a command to its end and returns what it wrote to standard output, or
// an error when it could not start or ended with a non-zero status.
Result<std::string> RunCapture(const Command& cmd);

// Ends a process started by StartProcess (SIGTERM; TerminateProcess on Windows).
void StopProcess(int pid);

// The command line Windows programs split back into argv: each argument
// quoted where it needs it, as the C runtime's parsing expects.
std::string WindowsCommandLine(const std::vector<std::string>& argv);

// The first path of each name found as an executable file in the folders of a
// PATH-style list (':'-separated), in the order of the names.
std::vector<std::string> findOnPath(const std::vector<std::string>& names, std::string_view pathList);

// The browsers of Windows to try: under each of ProgramFiles,
// ProgramFiles(x86) and LocalAppData that is set, Chrome, Edge and Brave.
std::vector<std::string> chromiumCandidates(const std::function<std::string(const char*)>& getenv);

// The browsers of Linux and macOS: Chromium-family programs found on PATH.
std::vector<std::string> unixBrowserCandidates(std::string_view pathList);

// The arguments that open the page as an application window with a private
// profile in the cache folder.
std::vector<std::string> browserArgs(const std::string& address, const std::filesystem::path& cache);

// Opens the page in an application-mode browser window and returns the
// browser's process id; when no browser starts, hands the address to the
// desktop and returns nothing.
std::optional<int> openBrowser(const std::string& address, const std::filesystem::path& cache);

// How each platform opens a folder or a web address with the desktop.
Command openCommand(const std::string& target, std::string_view platform);
Status openPath(const std::string& target);

// How each platform starts the game's program from its folder.
Command launchCommand(const std::string& game, const std::string& executable, std::string_view platform);
// Starts the game's program (found by the caller) with its folder as the
// working folder.
Status startGame(const std::string& game, const std::string& executable);

// The folder dialogs to try, in order, on each platform.
std::vector<Command> folderDialogCommands(std::string_view platform, std::string_view pathList,
                                          const std::string& home);
// The dialog's answer as a folder: trimmed and cleaned; "no folder chosen"
// when the dialog failed, was cancelled or gave nothing.
Result<std::string> folderFromDialog(const Result<std::string>& output);
// Shows the folder dialog and returns the chosen folder.
Result<std::string> pickFolder();

}  // namespace vexlar
