/*
 * Starts other programs, follows them to their end, and builds the commands for browsers, the
 * desktop's opener, the game and the folder dialog. Both ways of starting go through spawn.
 * StartChild leaves the waiting to a detached thread, which records the end under the child's
 * mutex, the one that ended and Stop take as well; RunCapture reads the output and waits itself. A
 * child must have just one waiter, since reaping it frees its process id. openPath, startGame and
 * pickFolder join a built command to one of these two ways.
 */
#include "platform/desktop.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef _WIN32
#include <windows.h>
#else
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;
#endif

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <thread>

#include "platform/dirs.h"
#include "util/files.h"
#include "util/format.h"
#include "util/paths.h"
#include "util/text.h"
#include "util/unicode.h"

namespace vexlar {

namespace fs = std::filesystem;

namespace {

// Starts the command with its output sent to outFd (or the null device) and
// its input from the null device. On Windows the caller gets the process
// handle to wait on in process (nothing is set elsewhere).
Result<int> spawn(const Command& cmd, int outFd, void** process) {
  if (cmd.argv.empty()) return Fail("nothing to start");
#ifdef _WIN32
  std::string program = cmd.argv[0];
  // CreateProcessW neither searches PATH nor adds an extension when it is given the program
  // separately, so a bare "explorer" becomes explorer.exe and is looked up here.
  if (program.find_first_of("/\\") == std::string::npos) {
    std::string name = program;
    if (name.find('.') == std::string::npos) name += ".exe";
    auto found = findOnPath({name}, Getenv("PATH"));
    if (found.empty()) return Failf("couldn't start %s: %s", program, SysReason(ENOENT));
    program = found.front();
  }
  HANDLE nul = CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
  HANDLE out = outFd >= 0 ? reinterpret_cast<HANDLE>(_get_osfhandle(outFd)) : nul;
  WindowsStart start;
  start.program = program;
  start.argv = cmd.argv;
  start.dir = cmd.dir;
  // Programs whose output is read (the folder dialog) get no console window.
  start.flags = outFd >= 0 ? CREATE_NO_WINDOW : 0;
  start.in = nul;
  start.out = out;
  start.err = nul;
  WindowsStarted started = StartWindowsProcess(start);
  // The child has inherited its own copy by now. Only nul is closed: out, when it differs, still
  // belongs to outFd.
  CloseHandle(nul);
  if (started.process == nullptr) return Failf("couldn't start %s: %s", cmd.argv[0], SysReason(ErrnoOf(started.error)));
  *process = started.process;
  return started.pid;
#else
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (outFd >= 0) {
    // The copy made on descriptor 1 loses the close-on-exec flag, so the child keeps its output
    // while both of RunCapture's original pipe ends close in it.
    posix_spawn_file_actions_adddup2(&actions, outFd, 1);
  } else {
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  }
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  if (!cmd.dir.empty()) posix_spawn_file_actions_addchdir_np(&actions, cmd.dir.c_str());
  // The window mode waits for its termination signals in a thread of its own
  // with those signals blocked; a started program gets the default mask.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  // Without this flag the mask set above is ignored, and the child would inherit the blocked
  // signals.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
  // The pointers borrow cmd's strings, which outlive the call; the list has to end with a null
  // pointer.
  std::vector<char*> argv;
  for (const auto& a : cmd.argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  // The error number is the return value here, not errno. As with a shell, a name without a slash
  // is searched for on PATH.
  int rc = posix_spawnp(&pid, argv[0], &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return Failf("couldn't start %s: %s", cmd.argv[0], SysReason(rc));
  (void)process;
  return static_cast<int>(pid);
#endif
}

// "/usr/bin"; on Windows "C:\\Windows" (a drive letter and a separator) or
// "\\\\server\\share".
bool absoluteDir(std::string_view dir, bool windows) {
  if (!windows) return dir.starts_with('/');
  // "C:tools" is refused: without a separator it is relative to the current folder of drive C.
  bool drive = dir.size() >= 3 && std::isalpha(static_cast<unsigned char>(dir[0])) && dir[1] == ':' &&
               (dir[2] == '\\' || dir[2] == '/');
  return drive || dir.starts_with("\\\\") || dir.starts_with("//");
}

bool isExecutableFile(const std::string& path) {
#ifdef _WIN32
  // Windows has no execute bit: a file that is there will do.
  return Exists(PathFromUTF8(path)) && StatDir(PathFromUTF8(path)) == ENOTDIR;
#else
  struct stat st{};
  // The file type is tested as well because a folder can also pass the X_OK test. stat follows
  // links, so a link to a program counts.
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
#endif
}

}  // namespace

// A signal of 0 means an ordinary exit, where the status counts: "status 1" as against "signal
// 15".
std::string ProcessEnd::text() const {
  return signal != 0 ? "signal " + std::to_string(signal) : "status " + std::to_string(status);
}

ChildProcess::ChildProcess(int pid, void* handle) : pid_(pid), handle_(handle) {}

// The thread running reap holds a shared pointer to the child, so the handle can't be closed while
// that thread still waits on it.
ChildProcess::~ChildProcess() {
#ifdef _WIN32
  if (handle_ != nullptr) ::CloseHandle(static_cast<HANDLE>(handle_));
#endif
}

// Gives a copy, and nothing until reap has recorded the end, which may be a moment after the
// process is gone.
std::optional<ProcessEnd> ChildProcess::ended() const {
  std::lock_guard lock(mu_);
  return end_;
}

// The lock is held across the signal. reap sets end_ under the same lock before it frees the
// process id, so either the end is seen here or the id still names this child. On POSIX this is a
// request that the child may handle in its own time; Windows ends it at once.
void ChildProcess::Stop() {
  std::lock_guard lock(mu_);
  if (end_) return;
#ifdef _WIN32
  ::TerminateProcess(static_cast<HANDLE>(handle_), 1);
#else
  ::kill(pid_, SIGTERM);
#endif
}

// Waits for the end, records it, then lets the system forget the child. The pointer is taken by
// value so that the object lives until then, even when the caller has dropped its own.
void ChildProcess::reap(std::shared_ptr<ChildProcess> child) {
  ProcessEnd end;
#ifdef _WIN32
  // The open handle keeps the id from being reused until it is closed.
  HANDLE h = static_cast<HANDLE>(child->handle_);
  DWORD code = 0;
  // When the wait or the query fails, the end is still recorded, with status -1.
  if (::WaitForSingleObject(h, INFINITE) != WAIT_OBJECT_0 || !::GetExitCodeProcess(h, &code)) code = DWORD(-1);
  end.status = static_cast<int>(code);
  std::lock_guard lock(child->mu_);
  child->end_ = end;
#else
  // Waited for without reaping first: until the record says it ended, the id
  // is still this child's (a zombie), so Stop can't signal a stranger.
  siginfo_t info{};
  int rc = 0;
  while ((rc = ::waitid(P_PID, static_cast<id_t>(child->pid_), &info, WEXITED | WNOWAIT)) < 0 && errno == EINTR) {
  }
  // A failed wait also counts as an end, with status -1, so that a caller polling ended() doesn't
  // wait for ever.
  if (rc < 0) {
    end.status = -1;
  } else if (info.si_code == CLD_EXITED) {
    end.status = info.si_status;
  } else {
    // WEXITED reports only ended children, so what remains here was killed by a signal, and
    // si_status holds its number.
    end.signal = info.si_status;
  }
  {
    std::lock_guard lock(child->mu_);
    child->end_ = end;
  }
  int status = 0;
  // Removes the zombie. Its status is already recorded, so this one is thrown away.
  while (::waitpid(child->pid_, &status, 0) < 0 && errno == EINTR) {
  }
#endif
}

// The -1 sends the output to the null device. Dropping the returned pointer neither stops the
// program nor leaves a zombie: the detached thread still waits for it.
Result<std::shared_ptr<ChildProcess>> StartChild(const Command& cmd) {
  void* process = nullptr;
  auto pid = spawn(cmd, -1, &process);
  if (!pid) return Fail(pid.error());
  auto child = std::make_shared<ChildProcess>(*pid, process);
  std::thread(ChildProcess::reap, child).detach();
  return child;
}

// For programs that are started and left alone. The id is only informative, since the process may
// have ended by the time the caller sees it.
Result<int> StartProcess(const Command& cmd) {
  auto child = StartChild(cmd);
  if (!child) return Fail(child.error());
  return (*child)->pid();
}

// Returns what the program writes to its standard output, blocking until it ends. A non-zero
// status or a death by signal is an error, and the output read so far is then dropped.
Result<std::string> RunCapture(const Command& cmd) {
#ifdef _WIN32
  HANDLE readEnd = nullptr, writeEnd = nullptr;
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  if (!CreatePipe(&readEnd, &writeEnd, &inherit, 0)) return Fail("couldn't make a pipe");
  // CreatePipe made both ends inheritable; the child is to have only the end it writes to.
  SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
  // The descriptors take over the handles, so closing a descriptor closes its handle too.
  int fds[2] = {_open_osfhandle(reinterpret_cast<intptr_t>(readEnd), _O_RDONLY | _O_BINARY),
                _open_osfhandle(reinterpret_cast<intptr_t>(writeEnd), _O_BINARY)};
  std::string program = cmd.argv.empty() ? "" : cmd.argv[0];
  void* proc = nullptr;
  auto pid = spawn(cmd, fds[1], &proc);
#else
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return Fail(SysReason(errno));
  void* proc = nullptr;
  auto pid = spawn(cmd, fds[1], &proc);
#endif
  ::close(fds[1]);
  if (!pid) {
    ::close(fds[0]);
    return Fail(pid.error());
  }
  std::string out;
  char buf[4096];
  // Reading comes before waiting: a program that writes more than the pipe holds would block, and
  // a wait for it would never return. End of file comes only once no write end is open, which is
  // why this process closes its own first.
  for (;;) {
    auto n = ::read(fds[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fds[0]);
#ifdef _WIN32
  // Starts as a failure, so that a status that can't be read isn't taken for success.
  DWORD status = 1;
  if (proc != nullptr) {
    WaitForSingleObject(proc, INFINITE);
    GetExitCodeProcess(proc, &status);
    CloseHandle(proc);
  }
  if (status != 0) return Failf("%s ended with status %d", program, static_cast<int>(status));
#else
  int status = 0;
  while (::waitpid(*pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return Failf("%s ended with status %d", cmd.argv[0], status);
#endif
  return out;
}

// Gives at most one path per name, in the order of the names and not of the folders: with zenity
// named before kdialog, zenity comes first even when kdialog's folder stands earlier on the path.
std::vector<std::string> findOnPath(const std::vector<std::string>& names, std::string_view pathList) {
  std::vector<std::string> out;
  const char sep = PlatformName() == "windows" ? ';' : ':';
  for (const auto& name : names) {
    size_t start = 0;
    // The <= also visits an empty last element. "/usr/bin:/bin" has 13 characters: the elements
    // start at 0 and 9, and the next start, 14, ends the loop.
    while (start <= pathList.size()) {
      size_t end = pathList.find(sep, start);
      if (end == std::string_view::npos) end = pathList.size();
      std::string dir(pathList.substr(start, end - start));
      start = end + 1;
      // An empty or relative element would mean a folder under the working
      // folder, which anyone may have put a program of that name in.
      if (!absoluteDir(dir, sep == ';')) continue;
      std::string candidate = dir + (sep == ';' ? "\\" : "/") + name;
      if (isExecutableFile(candidate)) {
        out.push_back(candidate);
        break;
      }
    }
  }
  return out;
}

// Joins the arguments so that a program using the Microsoft C runtime's rules splits them back
// into the same list.
std::string WindowsCommandLine(const std::vector<std::string>& argv) {
  std::string line;
  for (const auto& arg : argv) {
    if (!line.empty()) line += ' ';
    // An empty argument needs its quotes too, or it would vanish from the line.
    if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string::npos) {
      line += arg;
      continue;
    }
    // Backslashes are literal except before a quote: there (and before the
    // closing quote) each counts double.
    line += '"';
    size_t slashes = 0;
    for (char c : arg) {
      if (c == '\\') {
        ++slashes;
        continue;
      }
      // For a quote, the backslashes before it are doubled and one more escapes it: one backslash
      // and a quote become three backslashes and a quote. Before other characters the count stays
      // as it was.
      line.append(c == '"' ? 2 * slashes + 1 : slashes, '\\');
      slashes = 0;
      line += c;
    }
    // A folder ending in one backslash gets two here; with just one, the closing quote would be
    // read as part of the argument.
    line.append(2 * slashes, '\\');
    line += '"';
  }
  return line;
}

#ifdef _WIN32
// Makes the three standard handles inheritable for the length of the call and names them in an
// attribute list, so that the child gets these and no other inheritable handle of this process. On
// failure process stays null and error holds the Windows code.
WindowsStarted StartWindowsProcess(const WindowsStart& start) {
  std::u16string app = ToUTF16(start.program);
  std::u16string line = ToUTF16(WindowsCommandLine(start.argv));
  std::u16string dir = ToUTF16(start.dir);
  // The list names each handle once.
  std::vector<HANDLE> handles;
  for (void* h : {start.in, start.out, start.err}) {
    // spawn passes the null device for both input and error, and for output too when nothing is
    // captured, so its list holds one or two handles.
    if (std::find(handles.begin(), handles.end(), h) == handles.end()) handles.push_back(h);
  }
  std::vector<DWORD> was(handles.size(), 0);
  for (size_t i = 0; i < handles.size(); ++i) {
    GetHandleInformation(handles[i], &was[i]);
    SetHandleInformation(handles[i], HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
  }
  SIZE_T size = 0;
  // This first call only reports the size needed; the list is set up by the second.
  InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  std::vector<char> attrBuf(size);
  auto* attrs = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attrBuf.data());
  InitializeProcThreadAttributeList(attrs, 1, 0, &size);
  // The attribute list keeps a pointer to the handles instead of a copy, so the vector must stay
  // unchanged until the list is deleted.
  UpdateProcThreadAttribute(attrs, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles.data(),
                            handles.size() * sizeof(HANDLE), nullptr, nullptr);
  STARTUPINFOEXW si{};
  // The size of the extended structure, which EXTENDED_STARTUPINFO_PRESENT announces below; the
  // attribute list is ignored without that flag.
  si.StartupInfo.cb = sizeof si;
  si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  si.StartupInfo.hStdInput = start.in;
  si.StartupInfo.hStdOutput = start.out;
  si.StartupInfo.hStdError = start.err;
  si.lpAttributeList = attrs;
  PROCESS_INFORMATION pi{};
  // CreateProcessW may write into the command line, so it gets the string's own writable buffer.
  BOOL ok = CreateProcessW(reinterpret_cast<const wchar_t*>(app.c_str()), reinterpret_cast<wchar_t*>(line.data()),
                           nullptr, nullptr, TRUE,
                           EXTENDED_STARTUPINFO_PRESENT | CREATE_UNICODE_ENVIRONMENT | start.flags,
                           start.env == nullptr ? nullptr : const_cast<char16_t*>(start.env->data()),
                           dir.empty() ? nullptr : reinterpret_cast<const wchar_t*>(dir.c_str()), &si.StartupInfo,
                           &pi);
  WindowsStarted started;
  // Read before the clean-up calls, which could overwrite the last error.
  started.error = ok ? 0 : GetLastError();
  DeleteProcThreadAttributeList(attrs);
  for (size_t i = 0; i < handles.size(); ++i) {
    SetHandleInformation(handles[i], HANDLE_FLAG_INHERIT, was[i] & HANDLE_FLAG_INHERIT);
  }
  if (!ok) return started;
  CloseHandle(pi.hThread);
  // The handle passes to the caller, who has to close it: ChildProcess does so in its destructor,
  // RunCapture after its wait.
  started.process = pi.hProcess;
  started.pid = static_cast<int>(pi.dwProcessId);
  return started;
}
#endif

// Lists where the browsers would be without looking whether they are there: up to nine paths, all
// three browsers under one root before the next root. A root whose variable is empty is skipped,
// or its paths would begin at the current drive's root.
std::vector<std::string> chromiumCandidates(const std::function<std::string(const char*)>& getenv) {
  std::vector<std::string> out;
  for (const char* var : {"ProgramFiles", "ProgramFiles(x86)", "LocalAppData"}) {
    std::string root = getenv(var);
    if (root.empty()) continue;
    for (const char* rel : {"Google\\Chrome\\Application\\chrome.exe", "Microsoft\\Edge\\Application\\msedge.exe",
                            "BraveSoftware\\Brave-Browser\\Application\\brave.exe"}) {
      out.push_back(CleanPathWith(root + "\\" + rel, '\\'));
    }
  }
  return out;
}

std::vector<std::string> unixBrowserCandidates(std::string_view pathList) {
  return findOnPath({"chromium", "chromium-browser", "google-chrome", "microsoft-edge", "brave-browser"}, pathList);
}

// On Windows the paths may name nothing, so starting one can fail; elsewhere each was an
// executable file when it was looked up.
std::vector<std::string> browserCandidates() {
  if (PlatformName() == "windows") return chromiumCandidates([](const char* v) { return Getenv(v); });
  return unixBrowserCandidates(Getenv("PATH"));
}

// A profile folder of its own keeps Chromium from handing the address to a browser already open on
// the player's usual profile, so the started child can be the one that holds the window.
std::vector<std::string> browserArgs(const std::string& address, const fs::path& cache) {
  return {"--app=" + address,
          "--window-size=1380,900",
          "--user-data-dir=" + (cache / "window").string(),
          "--no-first-run",
          "--no-default-browser-check",
          "--disable-features=Translate,MediaRouter"};
}

// Chromium refuses to run as root with its sandbox on, and browserArgs leaves the sandbox on.
bool runsAsRoot() {
#ifdef _WIN32
  return false;
#else
  return ::geteuid() == 0;
#endif
}

// Either variable is enough for a display, and one set to empty text counts as unset.
bool displayMissing(std::string_view platform, const std::function<std::string(const char*)>& getenv) {
  return platform == "linux" && getenv("DISPLAY").empty() && getenv("WAYLAND_DISPLAY").empty();
}

Command openCommand(const std::string& target, std::string_view platform) {
  if (platform == "windows") {
    if (target.starts_with("http")) return {{"rundll32", "url.dll,FileProtocolHandler", target}, ""};
    return {{"explorer", target}, ""};
  }
  if (platform == "darwin") return {{"open", target}, ""};
  return {{"xdg-open", target}, ""};
}

// Success means that the opener started, not that it could open the target: its exit status isn't
// looked at.
Status openPath(const std::string& target) {
  auto pid = StartProcess(openCommand(target, PlatformName()));
  if (!pid) return Fail(pid.error());
  return {};
}

Command launchCommand(const std::string& game, const std::string& executable, std::string_view platform) {
  // Started directly, without a command interpreter that would read "&",
  // "|" or "^" in a folder's name as commands of its own.
  if (platform == "windows") return {{executable}, game};
  // The game's folder becomes the working folder, and the executable gets no arguments.
  return {{executable}, game};
}

Status startGame(const std::string& game, const std::string& executable) {
  auto pid = StartProcess(launchCommand(game, executable, PlatformName()));
  if (!pid) return Fail(pid.error());
  return {};
}

std::vector<Command> folderDialogCommands(std::string_view platform, std::string_view pathList,
                                          const std::string& home) {
  // Goes unescaped into a PowerShell string in single quotes and an AppleScript string in double
  // quotes, so it may contain neither kind.
  static const std::string title = "Choose your Kerbal Space Program folder";
  if (platform == "windows") {
    std::string script =
        "Add-Type -AssemblyName System.Windows.Forms; "
        "$d = New-Object System.Windows.Forms.FolderBrowserDialog; "
        "$d.Description = '" + title + "'; "
        "$d.ShowNewFolderButton = $false; "
        "if ($d.ShowDialog() -eq [System.Windows.Forms.DialogResult]::OK) { [Console]::Out.Write($d.SelectedPath) }";
    // Windows Forms dialogs need a single-threaded apartment, hence -STA.
    return {{{"powershell", "-NoProfile", "-STA", "-Command", script}, ""}};
  }
  if (platform == "darwin") {
    return {{{"osascript", "-e", "POSIX path of (choose folder with prompt \"" + title + "\")"}, ""}};
  }
  std::vector<Command> out;
  for (const auto& program : findOnPath({"zenity", "kdialog"}, pathList)) {
    // findOnPath builds each path as folder, slash and name, so the ending tells the two programs
    // apart.
    if (program.ends_with("/zenity")) {
      out.push_back({{program, "--file-selection", "--directory", "--title=" + title}, ""});
    } else {
      out.push_back({{program, "--getexistingdirectory", home.empty() ? "." : home, "--title", title}, ""});
    }
  }
  return out;
}

// A cancelled dialog shows up either as a failed command (zenity exits with 1) or as empty output
// (the PowerShell script writes nothing); both give the same error. Trimming removes the newline
// that zenity puts after the path.
Result<std::string> folderFromDialog(const Result<std::string>& output) {
  if (!output) return Fail("no folder chosen");
  std::string_view chosen = TrimSpace(*output);
  if (chosen.empty()) return Fail("no folder chosen");
  return CleanPath(chosen);
}

// Blocks the calling thread until the player closes the dialog.
Result<std::string> pickFolder() {
  auto home = HomeDir();
  auto commands = folderDialogCommands(PlatformName(), Getenv("PATH"), home ? home->string() : "");
  // Only the first dialog found is shown: a cancelled dialog is an answer.
  if (commands.empty()) return Fail("no folder chosen");
  return folderFromDialog(RunCapture(commands.front()));
}

}  // namespace vexlar
