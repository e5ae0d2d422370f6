/*
 * Starts programs for the tests and hands back their output and exit status, through posix_spawn
 * on POSIX systems and StartWindowsProcess on Windows. Each way of starting builds the child's
 * environment with mergedEnv and differs in what the child's standard streams are: pipes drained
 * to the end, this process's own streams, pipes left to the caller, or a pseudo-terminal. This
 * process closes its copies of the child's pipe or terminal ends once the child has started, since
 * a reader sees the end only when no writer is left. A child's status is collected once; after
 * that its pid must not be used again.
 */
#include "support/process.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>
#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <poll.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/wait.h>

extern char** environ;
#endif

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "platform/desktop.h"
#include "util/unicode.h"

namespace vexlar::test {

namespace {

// Environment keys as the system compares them.
std::string envKey(const std::string& k) {
#ifdef _WIN32
  // Upper case makes "Path" and "PATH" one key, so setting either replaces the inherited variable
  // instead of adding a second one.
  std::string upper = k;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return upper;
#else
  return k;
#endif
}

}  // namespace

// The map is keyed by the compared name and holds the name as spelled beside its value. Entries of
// env are stored last and so win: on Windows an inherited "Path=C:\a" with env {"PATH": "C:\b"}
// comes out as the single text "PATH=C:\b". The result is in the order of the compared names.
std::vector<std::string> mergedEnv(const std::map<std::string, std::string>& env) {
  std::map<std::string, std::pair<std::string, std::string>> merged;
#ifdef _WIN32
  wchar_t* block = GetEnvironmentStringsW();
  // The block is a run of zero-terminated texts closed by an empty one; wcslen(e) + 1 steps over a
  // text and its terminator.
  for (const wchar_t* e = block; *e != 0; e += wcslen(e) + 1) {
    std::string kv = FromUTF16(reinterpret_cast<const char16_t*>(e));
    size_t eq = kv.find('=', 1);  // "=C:=C:\\..." entries begin with '='
    if (eq != std::string::npos) merged[envKey(kv.substr(0, eq))] = {kv.substr(0, eq), kv.substr(eq + 1)};
  }
  FreeEnvironmentStringsW(block);
#else
  for (char** e = environ; *e != nullptr; ++e) {
    std::string kv = *e;
    size_t eq = kv.find('=');
    if (eq != std::string::npos) merged[kv.substr(0, eq)] = {kv.substr(0, eq), kv.substr(eq + 1)};
  }
#endif
  // This must come after the inherited variables are stored, or they would overwrite the caller's.
  for (const auto& [k, v] : env) merged[envKey(k)] = {k, v};
  std::vector<std::string> out;
  for (const auto& [key, kv] : merged) out.push_back(kv.first + "=" + kv.second);
  return out;
}

void SetEnv(const std::string& name, const std::string& value) {
#ifdef _WIN32
  std::u16string n = ToUTF16(name), v = ToUTF16(value);
  // The C runtime passes the change on to the system's environment, which is where mergedEnv reads
  // it for later children.
  _wputenv_s(reinterpret_cast<const wchar_t*>(n.c_str()), reinterpret_cast<const wchar_t*>(v.c_str()));
#else
  ::setenv(name.c_str(), value.c_str(), 1);
#endif
}

void UnsetEnv(const std::string& name) {
#ifdef _WIN32
  std::u16string n = ToUTF16(name);
  // The runtime takes an empty value as a request to remove the variable.
  _wputenv_s(reinterpret_cast<const wchar_t*>(n.c_str()), L"");
#else
  ::unsetenv(name.c_str());
#endif
}

namespace {

#ifndef _WIN32
// The pointers lead into the strings' own buffers, so the vector passed in must stay alive and
// unchanged while they are in use. The null at the end is how posix_spawn finds the end of argv
// and envp.
std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (auto& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}
#endif

#ifdef _WIN32
// Windows: the program started with the given standard handles, the
// environment as a UTF-16 block. A new process group, so that Ctrl+Break can
// be sent to it alone.
PROCESS_INFORMATION startWindows(const std::string& program, const std::vector<std::string>& args,
                                 const std::map<std::string, std::string>& env, const std::string& cwd,
                                 HANDLE in, HANDLE out, HANDLE err) {
  // Each entry ends in a zero and the block in one more: "A=1" and "B=2" become "A=1\0B=2\0\0".
  std::u16string block;
  for (const auto& kv : mergedEnv(env)) {
    block += ToUTF16(kv);
    block += u'\0';
  }
  block += u'\0';
  WindowsStart start;
  start.program = program;
  // As on POSIX, the first argument is the program itself, and the caller's arguments follow.
  start.argv = {program};
  start.argv.insert(start.argv.end(), args.begin(), args.end());
  start.dir = cwd;
  start.env = &block;
  start.flags = CREATE_NEW_PROCESS_GROUP;
  start.in = in;
  start.out = out;
  start.err = err;
  WindowsStarted started = StartWindowsProcess(start);
  if (started.process == nullptr) {
    throw std::runtime_error("cannot start " + program + ": Windows error " + std::to_string(started.error));
  }
  // Only the process handle and id are filled in; the thread fields stay zero, so the process
  // handle is the one thing a caller has to close.
  PROCESS_INFORMATION pi{};
  pi.hProcess = started.process;
  pi.dwProcessId = static_cast<DWORD>(started.pid);
  return pi;
}

// A pipe as two descriptors of the C runtime, neither inherited.
void makePipe(int fds[2]) {
  HANDLE r, w;
  if (!CreatePipe(&r, &w, nullptr, 1 << 16)) throw std::runtime_error("pipe failed");
  // Each descriptor takes over its handle, so _close on the descriptor closes both and the handle
  // must not be closed by itself. Binary mode keeps the runtime from changing line ends, so tests
  // see the exact bytes.
  fds[0] = _open_osfhandle(reinterpret_cast<intptr_t>(r), _O_RDONLY | _O_BINARY);
  fds[1] = _open_osfhandle(reinterpret_cast<intptr_t>(w), _O_BINARY);
}

// The handle still belongs to the descriptor: it is good only until the descriptor is closed.
HANDLE osHandle(int fd) { return reinterpret_cast<HANDLE>(_get_osfhandle(fd)); }

// The code is final only once the process has ended; before that Windows reports a placeholder for
// a running process. Callers wait on the handle first.
int exitCodeOf(HANDLE h) {
  DWORD code = 0;
  GetExitCodeProcess(h, &code);
  return static_cast<int>(code);
}
#else
// Returns an error number directly, 0 for success, rather than setting errno. The program is taken
// as a path and not looked up on PATH. A null actions pointer leaves the child with this process's
// standard streams.
int Spawn(pid_t* pid, const std::string& program, const std::vector<std::string>& args,
          const std::map<std::string, std::string>& env, const posix_spawn_file_actions_t* actions) {
  std::vector<std::string> envStrings = mergedEnv(env);
  std::vector<char*> envp = pointers(envStrings);
  std::vector<std::string> argStrings{program};
  argStrings.insert(argStrings.end(), args.begin(), args.end());
  std::vector<char*> argv = pointers(argStrings);
  return posix_spawn(pid, program.c_str(), actions, nullptr, argv.data(), envp.data());
}

// Blocks until the child ends and reaps it, so it may be called once for each child. A signal that
// interrupts the wait only starts it again. A child that exits with 3 gives 3; one killed by
// SIGKILL (9) gives 128 + 9 = 137.
int exitCode(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
#endif

}  // namespace

RunResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                     const std::map<std::string, std::string>& env, const std::string& input,
                     const std::string& cwd) {
#ifdef _WIN32
  int inPipe[2], outPipe[2], errPipe[2];
  makePipe(inPipe);
  makePipe(outPipe);
  makePipe(errPipe);
  PROCESS_INFORMATION pi{};
  try {
    pi = startWindows(program, args, env, cwd, osHandle(inPipe[0]), osHandle(outPipe[1]), osHandle(errPipe[1]));
  } catch (...) {
    // Nothing was started, so both ends of all three pipes still belong to this function.
    for (int fd : {inPipe[0], inPipe[1], outPipe[0], outPipe[1], errPipe[0], errPipe[1]}) _close(fd);
    throw;
  }
  // The child has its own copies of these ends. Were the write ends kept open here, the drains
  // below would never reach the end of the output.
  _close(inPipe[0]);
  _close(outPipe[1]);
  _close(errPipe[1]);
  // Windows pipes can't be polled: a thread feeds the input and one drains
  // standard error while this one drains standard output.
  std::thread feeder([fd = inPipe[1], &input] {
    size_t done = 0;
    while (done < input.size()) {
      // At most 64 KiB go into one write: 150000 bytes are offered as 65536, 65536 and 18928 when
      // each write takes its whole part.
      int w = _write(fd, input.data() + done, static_cast<unsigned>(std::min<size_t>(input.size() - done, 1 << 16)));
      // A child that exits or closes its input without reading it all makes the write fail; the
      // rest of the input is dropped and the run goes on.
      if (w <= 0) break;
      done += static_cast<size_t>(w);
    }
    // Closing the write end is what tells the child that its input is over.
    _close(fd);
  });
  RunResult r;
  auto drain = [](int fd, std::string& sink) {
    char buf[65536];
    for (int got; (got = _read(fd, buf, sizeof buf)) > 0;) sink.append(buf, static_cast<size_t>(got));
    _close(fd);
  };
  std::thread errReader(drain, errPipe[0], std::ref(r.err));
  drain(outPipe[0], r.out);
  // Both outputs are read to their end before the process is waited for: a child blocked on a full
  // pipe would never exit.
  errReader.join();
  feeder.join();
  if (pi.hProcess == nullptr) {
    r.code = -1;  // a host program Wine started: there is no process to ask
    return r;
  }
  // A program can close its outputs before it ends, so the end of the output doesn't yet mean that
  // there is an exit code.
  WaitForSingleObject(pi.hProcess, INFINITE);
  r.code = exitCodeOf(pi.hProcess);
  CloseHandle(pi.hProcess);
  return r;
#else
  int inPipe[2], outPipe[2], errPipe[2];
  // O_CLOEXEC keeps these descriptors out of the started program; the copies that dup2 makes on 0,
  // 1 and 2 don't carry the flag and stay open there.
  if (pipe2(inPipe, O_CLOEXEC) || pipe2(outPipe, O_CLOEXEC) || pipe2(errPipe, O_CLOEXEC)) {
    throw std::runtime_error("pipe failed");
  }
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, inPipe[0], 0);
  posix_spawn_file_actions_adddup2(&fa, outPipe[1], 1);
  posix_spawn_file_actions_adddup2(&fa, errPipe[1], 2);
  // The change of directory happens in the child alone; this process stays where it is.
  if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());

  pid_t pid;
  int rc = Spawn(&pid, program, args, env, &fa);
  posix_spawn_file_actions_destroy(&fa);
  // The child's ends are closed whether or not the start succeeded, which leaves just the other
  // three for the failure branch.
  close(inPipe[0]);
  close(outPipe[1]);
  close(errPipe[1]);
  if (rc != 0) {
    close(inPipe[1]);
    close(outPipe[0]);
    close(errPipe[0]);
    throw std::runtime_error("cannot start " + program + ": " + std::strerror(rc));
  }

  // Feed input and drain both outputs together so no pipe fills up.
  signal(SIGPIPE, SIG_IGN);
  RunResult r;
  size_t written = 0;
  int inFd = inPipe[1];
  // With nothing to send, the child gets the end of its input at once.
  if (input.empty()) {
    close(inFd);
    inFd = -1;
  }
  bool outOpen = true, errOpen = true;
  char buf[65536];
  while (outOpen || errOpen || inFd >= 0) {
    pollfd fds[3];
    int n = 0;
    // The poll set is rebuilt each round from what is still open, and -1 marks a stream left out
    // of it. With output at its end but error and input open, errIdx is 0, inIdx is 1 and outIdx
    // stays -1.
    int outIdx = -1, errIdx = -1, inIdx = -1;
    if (outOpen) outIdx = n, fds[n++] = {outPipe[0], POLLIN, 0};
    if (errOpen) errIdx = n, fds[n++] = {errPipe[0], POLLIN, 0};
    if (inFd >= 0) inIdx = n, fds[n++] = {inFd, POLLOUT, 0};
    if (poll(fds, static_cast<nfds_t>(n), -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    auto drain = [&](int idx, int fd, bool& open, std::string& sink) {
      // A hang-up or error leads to a read too: the end of a pipe can be reported without POLLIN,
      // and only a read returning 0 marks the stream closed. Skipping it would make poll return at
      // once for ever.
      if (idx < 0 || !(fds[idx].revents & (POLLIN | POLLHUP | POLLERR))) return;
      ssize_t got = read(fd, buf, sizeof buf);
      if (got > 0) {
        sink.append(buf, static_cast<size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        open = false;
      }
    };
    drain(outIdx, outPipe[0], outOpen, r.out);
    drain(errIdx, errPipe[0], errOpen, r.err);
    if (inIdx >= 0 && (fds[inIdx].revents & (POLLOUT | POLLERR | POLLHUP))) {
      ssize_t w = write(inFd, input.data() + written, input.size() - written);
      if (w > 0) written += static_cast<size_t>(w);
      // Done when all is written or the child no longer reads, which shows as a failed write
      // because SIGPIPE is ignored. The close ends the child's input, and -1 takes the descriptor
      // out of the poll set.
      if (w < 0 || written == input.size()) {
        close(inFd);
        inFd = -1;
      }
    }
  }
  close(outPipe[0]);
  close(errPipe[0]);
  r.code = exitCode(pid);
  return r;
#endif
}

int RunInherited(const std::string& program, const std::vector<std::string>& args,
                 const std::map<std::string, std::string>& env) {
#ifdef _WIN32
  HANDLE job = CreateJobObjectW(nullptr, nullptr);
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  // The system closes the job handle when this process dies, however that happens, and this limit
  // then ends the processes in the job.
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits);
  PROCESS_INFORMATION pi = startWindows(program, args, env, "", GetStdHandle(STD_INPUT_HANDLE),
                                        GetStdHandle(STD_OUTPUT_HANDLE), GetStdHandle(STD_ERROR_HANDLE));
  AssignProcessToJobObject(job, pi.hProcess);
  WaitForSingleObject(pi.hProcess, INFINITE);
  int code = exitCodeOf(pi.hProcess);
  CloseHandle(pi.hProcess);
  // Closing the last handle also ends descendants of the program that are still running in the
  // job.
  CloseHandle(job);
  return code;
#else
  pid_t pid;
  int rc = Spawn(&pid, program, args, env, nullptr);
  if (rc != 0) throw std::runtime_error("cannot start " + program + ": " + std::strerror(rc));
  return exitCode(pid);
#endif
}

// Returns while the program runs, and the caller then owns both descriptors. They need reading as
// the program goes, since it blocks once a pipe is full; WaitExit and then CloseStarted finish the
// job.
Started StartPiped(const std::string& program, const std::vector<std::string>& args,
                   const std::map<std::string, std::string>& env) {
  int outPipe[2], errPipe[2];
  Started p;
#ifdef _WIN32
  makePipe(outPipe);
  makePipe(errPipe);
  HANDLE nul = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  PROCESS_INFORMATION pi{};
  try {
    pi = startWindows(program, args, env, "", nul, osHandle(outPipe[1]), osHandle(errPipe[1]));
  } catch (...) {
    CloseHandle(nul);
    for (int fd : {outPipe[0], outPipe[1], errPipe[0], errPipe[1]}) _close(fd);
    throw;
  }
  CloseHandle(nul);
  p.pid = static_cast<int>(pi.dwProcessId);
  p.handle = pi.hProcess;
#else
  if (pipe2(outPipe, O_CLOEXEC) || pipe2(errPipe, O_CLOEXEC)) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // Opened in the child straight onto descriptor 0, so a program that reads its input finds the
  // end at once instead of waiting on the test's own.
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, outPipe[1], 1);
  posix_spawn_file_actions_adddup2(&fa, errPipe[1], 2);
  pid_t pid;
  int rc = Spawn(&pid, program, args, env, &fa);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) {
    for (int fd : {outPipe[0], outPipe[1], errPipe[0], errPipe[1]}) close(fd);
    throw std::runtime_error("cannot start " + program + ": " + std::strerror(rc));
  }
  p.pid = pid;
#endif
  // With the write ends closed here, outFd and errFd come to their end when the program lets go of
  // its copies.
  close(outPipe[1]);
  close(errPipe[1]);
  p.outFd = outPipe[0];
  p.errFd = errPipe[0];
  return p;
}

int WaitExit(Started& p, std::chrono::milliseconds timeout) {
#ifdef _WIN32
  DWORD ms = timeout.count() < 0 ? INFINITE : static_cast<DWORD>(timeout.count());
  if (WaitForSingleObject(p.handle, ms) != WAIT_OBJECT_0) return -1;
  return exitCodeOf(p.handle);
#else
  // A negative timeout puts the deadline in the past, but it is never looked at: waitpid then
  // blocks, and the deadline check below asks for a timeout of 0 or more.
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int status = 0;
    pid_t got = waitpid(p.pid, &status, timeout.count() < 0 ? 0 : WNOHANG);
    // This reaps the program, so a further call finds no such child and returns -1.
    if (got == p.pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (got < 0 && errno != EINTR) return -1;
    // Checked after waitpid, so even a timeout of 0 asks once. With 50 ms the program is asked at
    // about 0, 20, 40 and 60 ms, and the last of these gives up.
    if (timeout.count() >= 0 && std::chrono::steady_clock::now() >= deadline) return -1;
    if (got == 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
#endif
}

void CloseStarted(Started& p) {
  // Each closed descriptor is set to -1, so a second call finds nothing left to close.
  for (int* fd : {&p.outFd, &p.errFd}) {
    if (*fd >= 0) close(*fd);
    *fd = -1;
  }
#ifdef _WIN32
  if (p.handle != nullptr) CloseHandle(p.handle);
  p.handle = nullptr;
#endif
}

void SendSignal(Started& p, int sig) {
#ifdef _WIN32
  if (sig == SIGINT || sig == SIGTERM) {
    // The pid also names the process group, because startWindows gives each program a new one; the
    // test's own group doesn't get the event.
    GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, static_cast<DWORD>(p.pid));
  } else {
    // The exit code is then 137, the same that WaitExit gives on POSIX for a program killed by
    // SIGKILL.
    TerminateProcess(p.handle, 128 + 9);
  }
#else
  ::kill(p.pid, sig);
#endif
}

std::string FindProgram(const std::string& name) {
  const char* path = std::getenv("PATH");
#ifdef _WIN32
  std::string dirs = path ? path : "";
  const char sep = ';';
  // "git" is looked for as "git.exe", while a name with a dot, such as "run.cmd", is taken as it
  // is.
  const std::string suffix = name.find('.') == std::string::npos ? ".exe" : "";
#else
  std::string dirs = path ? path : "/usr/bin:/bin";
  const char sep = ':';
  const std::string suffix;
#endif
  // For "/usr/bin:/bin" (13 characters) the entries are 0 to 8 and 9 to 13; start then becomes 14
  // and the loop ends. An empty entry has end == start and is passed over.
  for (size_t start = 0; start <= dirs.size();) {
    size_t end = dirs.find(sep, start);
    if (end == std::string::npos) end = dirs.size();
    std::string candidate = dirs.substr(start, end - start) + "/" + name + suffix;
    // Mode 0 asks only whether the file exists. Execute permission is asked for where the
    // separator is ':', since the Windows runtime has no such mode.
    if (end > start && ::access(candidate.c_str(), 0) == 0 && (sep == ';' || ::access(candidate.c_str(), X_OK) == 0)) {
      return candidate;
    }
    start = end + 1;
  }
  return "";
}

RunResult RunVexlar(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
                    const std::string& input) {
  return RunProgram(VEXLAR_BIN, args, env, input);
}

}  // namespace vexlar::test

namespace vexlar::test {

TerminalProcess::TerminalProcess(const std::string& program, const std::vector<std::string>& args,
                                 const std::map<std::string, std::string>& env, int cols) {
#ifdef _WIN32
  // A Windows console can't be driven from a test under Wine: pipes stand in
  // for it, standard output and error together as on a terminal (the program
  // then sees no console and draws no progress line).
  (void)cols;
  int inPipe[2], outPipe[2];
  makePipe(inPipe);
  makePipe(outPipe);
  PROCESS_INFORMATION pi{};
  try {
    pi = startWindows(program, args, env, "", osHandle(inPipe[0]), osHandle(outPipe[1]), osHandle(outPipe[1]));
  } catch (...) {
    for (int fd : {inPipe[0], inPipe[1], outPipe[0], outPipe[1]}) _close(fd);
    throw;
  }
  _close(inPipe[0]);
  _close(outPipe[1]);
  in_ = inPipe[1];
  master_ = outPipe[0];
  process_ = pi.hProcess;
  pid_ = static_cast<int>(pi.dwProcessId);
#else
  master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  // The other end can't be opened until grantpt and unlockpt have prepared it.
  if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) throw std::runtime_error("no pseudo-terminal");
  char name[256];
  if (ptsname_r(master_, name, sizeof name) != 0) throw std::runtime_error("no pseudo-terminal name");
  // The size is set before the program starts, so that it finds the asked-for width the first time
  // it looks.
  winsize ws{};
  ws.ws_row = 24;
  ws.ws_col = static_cast<unsigned short>(cols);
  if (ioctl(master_, TIOCSWINSZ, &ws) != 0) throw std::runtime_error("cannot size the pseudo-terminal");
  int slave = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (slave < 0) throw std::runtime_error("cannot open the pseudo-terminal");

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  for (int fd = 0; fd <= 2; ++fd) posix_spawn_file_actions_adddup2(&fa, slave, fd);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);  // away from the test's own terminal and its signals
  std::vector<std::string> envStrings = mergedEnv(env);
  std::vector<char*> envp = pointers(envStrings);
  std::vector<std::string> argStrings{program};
  argStrings.insert(argStrings.end(), args.begin(), args.end());
  std::vector<char*> argv = pointers(argStrings);
  // Called directly because Spawn passes no attributes, and the new session needs them.
  int rc = posix_spawn(&pid_, program.c_str(), &fa, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  close(slave);  // the child holds the only other end: its exit closes the terminal
  if (rc != 0) {
    pid_ = -1;
    throw std::runtime_error("cannot start " + program + ": " + std::strerror(rc));
  }
#endif
}

// A program that wait() has already collected is skipped, as wait() resets the pid and handle; one
// still running is killed and then reaped, so it doesn't outlast the test.
TerminalProcess::~TerminalProcess() {
#ifdef _WIN32
  if (process_ != nullptr) {
    TerminateProcess(process_, 137);
    WaitForSingleObject(process_, INFINITE);
    CloseHandle(process_);
  }
  if (in_ >= 0) _close(in_);
  if (master_ >= 0) _close(master_);
#else
  // The check matters: kill with -1 would signal every process this user may signal.
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    exitCode(pid_);
  }
  if (master_ >= 0) close(master_);
#endif
}

bool TerminalProcess::read(std::string& out, std::chrono::milliseconds timeout) {
#ifdef _WIN32
  // Anonymous pipes can't be polled: peek until something comes, the pipe
  // closes or the time is up.
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    DWORD avail = 0;
    if (!PeekNamedPipe(osHandle(master_), nullptr, 0, nullptr, &avail, nullptr)) return false;  // closed
    if (avail > 0) {
      char buf[4096];
      int got = ::_read(master_, buf, static_cast<unsigned>(std::min<DWORD>(avail, sizeof buf)));
      if (got <= 0) return false;
      out.append(buf, static_cast<size_t>(got));
      return true;
    }
    // Running out of time with nothing read still gives true, since false is kept for a closed
    // pipe.
    if (std::chrono::steady_clock::now() >= deadline) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
#else
  pollfd p{master_, POLLIN, 0};
  int n = poll(&p, 1, static_cast<int>(timeout.count()));
  // An interrupted poll counts as nothing read yet, so the caller just tries again.
  if (n < 0) return errno == EINTR;
  if (n == 0) return true;
  char buf[4096];
  ssize_t got = ::read(master_, buf, sizeof buf);
  if (got > 0) {
    out.append(buf, static_cast<size_t>(got));
    return true;
  }
  // Linux answers EIO once the other end is closed and drained.
  return got < 0 && errno == EINTR;
#endif
}

// On POSIX the text goes in at the master end, where the line discipline treats it as typed keys;
// with echo on, it also comes back through read(). One write may take only part of the text, so
// the loop goes on from where it stopped.
void TerminalProcess::write(const std::string& text) {
#ifdef _WIN32
  const int fd = in_;
#else
  const int fd = master_;
#endif
  size_t done = 0;
  while (done < text.size()) {
    auto n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw std::runtime_error("cannot write to the pseudo-terminal");
    done += static_cast<size_t>(n);
  }
}

// The output is drained first, since a program blocked on a full terminal would never exit. The
// 1000 ms is only the length of one read: the loop goes on for as long as the terminal stays open.
int TerminalProcess::wait(std::string& out) {
  while (read(out, std::chrono::milliseconds(1000))) {
  }
#ifdef _WIN32
  WaitForSingleObject(process_, INFINITE);
  int code = exitCodeOf(process_);
  CloseHandle(process_);
  process_ = nullptr;
#else
  int code = exitCode(pid_);
#endif
  // The system may give a reaped pid to another process; -1 keeps the destructor from killing that
  // one.
  pid_ = -1;
  return code;
}

}  // namespace vexlar::test
