/*
 * Starts child programs with posix_spawn and collects what they print, over pipes or a
 * pseudo-terminal. mergedEnv and pointers build the null-terminated arrays that the spawn calls
 * need. RunProgram takes a child from start to exit in one call, while TerminalProcess keeps it
 * running between calls, so the caller can alternate read and write and finish with wait. Both
 * collect the status through exitCode, which blocks and reaps the child, so a pid may go through
 * it once only.
 */
#include "support/process.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

extern char** environ;

namespace vexlar::test {

std::vector<std::string> mergedEnv(const std::map<std::string, std::string>& env) {
  std::map<std::string, std::string> merged;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string kv = *e;
    size_t eq = kv.find('=');
    // The cut is at the first '=', so a value may hold more of them; an entry without one is left
    // out.
    if (eq != std::string::npos) merged[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  // Going through a map means an overridden variable appears once, with the value from env.
  for (const auto& [k, v] : env) merged[k] = v;
  std::vector<std::string> out;
  for (const auto& [k, v] : merged) out.push_back(k + "=" + v);
  return out;
}

std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> out;
  // These point into the strings themselves, so the vector must not grow or change while the array
  // is in use.
  for (auto& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

int Spawn(pid_t* pid, const std::string& program, const std::vector<std::string>& args,
          const std::map<std::string, std::string>& env, const posix_spawn_file_actions_t* actions) {
  // The strings need names of their own here: envp and argv only point into them, and they must
  // last until posix_spawn returns.
  std::vector<std::string> envStrings = mergedEnv(env);
  std::vector<char*> envp = pointers(envStrings);
  // The program's own path is argv[0], so args holds only what follows it.
  std::vector<std::string> argStrings{program};
  argStrings.insert(argStrings.end(), args.begin(), args.end());
  std::vector<char*> argv = pointers(argStrings);
  return posix_spawn(pid, program.c_str(), actions, nullptr, argv.data(), envp.data());
}

namespace {

int exitCode(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A child killed by signal 9 gives 128 + 9 = 137, as a shell reports it.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

RunResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                     const std::map<std::string, std::string>& env, const std::string& input,
                     const std::string& cwd) {
  int inPipe[2], outPipe[2], errPipe[2];
  if (pipe2(inPipe, O_CLOEXEC) || pipe2(outPipe, O_CLOEXEC) || pipe2(errPipe, O_CLOEXEC)) {
    throw std::runtime_error("pipe failed");
  }
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, inPipe[0], 0);
  posix_spawn_file_actions_adddup2(&fa, outPipe[1], 1);
  posix_spawn_file_actions_adddup2(&fa, errPipe[1], 2);
  // The child changes directory before it executes the program, so a relative program path is
  // looked up from cwd.
  if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());

  pid_t pid;
  int rc = Spawn(&pid, program, args, env, &fa);
  posix_spawn_file_actions_destroy(&fa);
  // The parent must drop its copies of the child's ends: while it held a write end of an output
  // pipe, reading would never reach the end.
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
  // With nothing to feed, closing at once gives the child an immediate end of input.
  if (input.empty()) {
    close(inFd);
    inFd = -1;
  }
  bool outOpen = true, errOpen = true;
  char buf[65536];
  // The loop ends when the streams close, not when the child exits, so a descendant that keeps an
  // output open keeps it going.
  while (outOpen || errOpen || inFd >= 0) {
    pollfd fds[3];
    int n = 0;
    // Only open streams are polled, so positions shift: once output has closed, errors sit at 0
    // and input at 1. An index of -1 means not polled this turn.
    int outIdx = -1, errIdx = -1, inIdx = -1;
    if (outOpen) outIdx = n, fds[n++] = {outPipe[0], POLLIN, 0};
    if (errOpen) errIdx = n, fds[n++] = {errPipe[0], POLLIN, 0};
    if (inFd >= 0) inIdx = n, fds[n++] = {inFd, POLLOUT, 0};
    if (poll(fds, static_cast<nfds_t>(n), -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    auto drain = [&](int idx, int fd, bool& open, std::string& sink) {
      // A closed pipe may report POLLHUP without POLLIN; it must still be read, since the 0 from
      // read is what marks the stream as ended.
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
      // A child that stops reading makes write fail, as SIGPIPE is ignored; the rest of the input
      // is then dropped and the run goes on.
      if (w < 0 || written == input.size()) {
        close(inFd);
        inFd = -1;
      }
    }
  }
  close(outPipe[0]);
  close(errPipe[0]);
  // Waiting comes after draining, because a child stuck on a full output pipe would never exit.
  r.code = exitCode(pid);
  return r;
}

std::string FindProgram(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  for (size_t start = 0; start <= dirs.size();) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    std::string candidate = dirs.substr(start, end - start) + "/" + name;
    // Empty PATH entries are skipped: "/a::/b" tries /a and /b, and nothing for the gap.
    if (end > start && ::access(candidate.c_str(), X_OK) == 0) return candidate;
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

// Builds its own argument arrays instead of calling Spawn, which has no way to pass the session
// attribute.
TerminalProcess::TerminalProcess(const std::string& program, const std::vector<std::string>& args,
                                 const std::map<std::string, std::string>& env, int cols) {
  master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) throw std::runtime_error("no pseudo-terminal");
  char name[256];
  if (ptsname_r(master_, name, sizeof name) != 0) throw std::runtime_error("no pseudo-terminal name");
  // The size is set before the program starts, so it finds the right width from its first look.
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
  int rc = posix_spawn(&pid_, program.c_str(), &fa, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  close(slave);  // the child holds the only other end: its exit closes the terminal
  if (rc != 0) {
    pid_ = -1;
    throw std::runtime_error("cannot start " + program + ": " + std::strerror(rc));
  }
}

TerminalProcess::~TerminalProcess() {
  // pid_ is still set only if wait() has not finished; the child is then killed and reaped so that
  // no zombie stays behind.
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    exitCode(pid_);
  }
  if (master_ >= 0) close(master_);
}

// True means the terminal is still open, not that text came: a timeout also returns true and
// leaves out as it was. One call takes at most 4096 bytes.
bool TerminalProcess::read(std::string& out, std::chrono::milliseconds timeout) {
  pollfd p{master_, POLLIN, 0};
  int n = poll(&p, 1, static_cast<int>(timeout.count()));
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
}

void TerminalProcess::write(const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    // A write may take only part of the text, so the loop goes on from the first byte not yet
    // sent.
    ssize_t n = ::write(master_, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw std::runtime_error("cannot write to the pseudo-terminal");
    done += static_cast<size_t>(n);
  }
}

int TerminalProcess::wait(std::string& out) {
  // A silent second does not end this loop, only the closing of the terminal does, so a program
  // that never exits blocks the caller.
  while (read(out, std::chrono::milliseconds(1000))) {
  }
  int code = exitCode(pid_);
  // The pid may be reused once reaped; clearing it keeps the destructor from killing a stranger.
  pid_ = -1;
  return code;
}

}  // namespace vexlar::test
