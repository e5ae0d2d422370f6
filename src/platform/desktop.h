#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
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

// How a started program ended: it exited with a status, or a signal ended it.
struct ProcessEnd {
  int status = 0;
  int signal = 0;  // not 0: the signal that ended it
  // "status 1", "signal 6".
  std::string text() const;
};

// A started program that a background thread reaps when it ends. What ended
// it can be read once it has; Stop asks it to end, and never reaches a
// process already reaped, whose id may belong to another program by then.
class ChildProcess {
 public:
  // handle: on Windows the process handle, owned from here on.
  explicit ChildProcess(int pid, void* handle = nullptr);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  int pid() const { return pid_; }
  std::optional<ProcessEnd> ended() const;
  void Stop();

 private:
  // Waits for the end on a thread of its own, records it, then reaps.
  static void reap(std::shared_ptr<ChildProcess> child);
  friend Result<std::shared_ptr<ChildProcess>> StartChild(const Command& cmd);
  int pid_;
  void* handle_ = nullptr;  // Windows: the process handle, closed once reaped
  mutable std::mutex mu_;
  std::optional<ProcessEnd> end_;
};

// Starts a command without waiting for it; its standard streams go to
// /dev/null (NUL on Windows, where the program is found on PATH, absolute
// folders only, and gets its arguments as one command line quoted for them).
// Fails with the reason it could not start (a program that does not exist
// fails here).
Result<std::shared_ptr<ChildProcess>> StartChild(const Command& cmd);
// The same, for callers that need only the process id.
Result<int> StartProcess(const Command& cmd);

// Runs a command to its end and returns what it wrote to standard output, or
// an error when it could not start or ended with a non-zero status.
Result<std::string> RunCapture(const Command& cmd);

// The command line Windows programs split back into argv: each argument
// quoted where it needs it, as the C runtime's parsing expects.
std::string WindowsCommandLine(const std::vector<std::string>& argv);

#ifdef _WIN32
// A start on Windows with the three standard handles given: those, and no
// other handle of this process, are inherited (a handle list on the start;
// they need not be inheritable beforehand: they are made so for the start,
// then left as they were).
struct WindowsStart {
  std::string program;  // the program file itself, found already
  std::vector<std::string> argv;  // the program first; quoted by the Windows rules
  std::string dir;  // the folder to run in; "": ours
  const std::u16string* env = nullptr;  // an environment block; null: ours
  unsigned long flags = 0;  // further CreateProcessW flags
  void* in = nullptr;  // HANDLEs
  void* out = nullptr;
  void* err = nullptr;
};
struct WindowsStarted {
  void* process = nullptr;  // the process handle, the caller's to close; null when it did not start
  int pid = 0;
  unsigned long error = 0;  // GetLastError's code when it did not start
};
WindowsStarted StartWindowsProcess(const WindowsStart& start);
#endif

// The first path of each name found as an executable file in the folders of a
// PATH-style list (':'-separated; on Windows ';'-separated), in the order of
// the names. Only absolute folders are searched.
std::vector<std::string> findOnPath(const std::vector<std::string>& names, std::string_view pathList);

// The browsers of Windows to try: under each of ProgramFiles,
// ProgramFiles(x86) and LocalAppData that is set, Chrome, Edge and Brave.
std::vector<std::string> chromiumCandidates(const std::function<std::string(const char*)>& getenv);

// The browsers of Linux and macOS: Chromium-family programs found on PATH.
std::vector<std::string> unixBrowserCandidates(std::string_view pathList);

// This platform's browsers to try, in order.
std::vector<std::string> browserCandidates();

// The arguments that open the page as an application window with a private
// profile in the cache folder.
std::vector<std::string> browserArgs(const std::string& address, const std::filesystem::path& cache);

// Whether the program runs as the superuser, as whom Chromium-family browsers
// refuse to start with their sandbox on (never on Windows).
bool runsAsRoot();
// Whether a Linux program has no display to open a window on: neither
// DISPLAY nor WAYLAND_DISPLAY set (an empty value counts as unset).
bool displayMissing(std::string_view platform, const std::function<std::string(const char*)>& getenv);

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
