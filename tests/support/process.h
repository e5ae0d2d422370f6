#pragma once

#include <chrono>
#include <csignal>
#include <map>
#include <string>
#include <vector>

// Windows has no SIGKILL; SendSignal ends the process for it there.
#ifndef SIGKILL
#define SIGKILL 9
#endif

namespace vexlar::test {

// The current environment with env set on top, as "key=value" texts (keys
// compared without regard to case on Windows, as it does).
std::vector<std::string> mergedEnv(const std::map<std::string, std::string>& env);

// Sets or removes a variable of this process's environment.
void SetEnv(const std::string& name, const std::string& value);
void UnsetEnv(const std::string& name);

struct RunResult {
  int code = -1;  // exit status, or 128 + signal
  std::string out;
  std::string err;
};

// Runs a program with arguments (no shell), feeding input on standard input
// and collecting both output streams. env entries are set on top of the
// current environment. Under Wine a host program (given by its path on the
// Z: drive) runs too, but its exit status is unknown: code is -1.
RunResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                     const std::map<std::string, std::string>& env = {}, const std::string& input = "",
                     const std::string& cwd = "");

// Runs a program with env set on top of the current environment and this
// process's own standard streams; its exit status. On Windows it is ended
// with this process (a job object).
int RunInherited(const std::string& program, const std::vector<std::string>& args,
                 const std::map<std::string, std::string>& env);

// The full path of a program found on PATH, or "" when there is none.
std::string FindProgram(const std::string& name);

// Runs the vexlar binary that this build made.
RunResult RunVexlar(const std::vector<std::string>& args, const std::map<std::string, std::string>& env = {},
                    const std::string& input = "");

// A started program whose standard output and error come back through
// pipes (standard input is the null device). Used by Child.
struct Started {
  int pid = -1;
  void* handle = nullptr;  // Windows: the process
  int outFd = -1;
  int errFd = -1;
};
Started StartPiped(const std::string& program, const std::vector<std::string>& args,
                   const std::map<std::string, std::string>& env);
// Waits up to the timeout (negative: for ever) for the program to end: its
// exit status (128 + signal when killed), or -1 while it runs.
int WaitExit(Started& p, std::chrono::milliseconds timeout);
// Closes the pipes and (on Windows) the process handle of a program that
// has ended and been waited for.
void CloseStarted(Started& p);
// Sends SIGTERM, SIGINT or SIGKILL; on Windows SIGKILL ends the process
// and the others are Ctrl+Break, which the program's console handler takes.
void SendSignal(Started& p, int sig);

// A program started under a pseudo-terminal of the given width, as a
// player's console runs it: standard input, output and error are the
// terminal, whose line discipline turns "\n" into "\r\n". On Windows pipes
// stand in for the terminal (standard output and error in one).
class TerminalProcess {
 public:
  TerminalProcess(const std::string& program, const std::vector<std::string>& args,
                  const std::map<std::string, std::string>& env, int cols);
  ~TerminalProcess();
  TerminalProcess(const TerminalProcess&) = delete;
  TerminalProcess& operator=(const TerminalProcess&) = delete;

  // Appends what the program wrote within the timeout; false once the
  // program has closed the terminal and everything has been read.
  bool read(std::string& out, std::chrono::milliseconds timeout);
  // Types text at the terminal, as the player would.
  void write(const std::string& text);
  // Reads to the end; returns the exit status (128 + signal when killed).
  int wait(std::string& out);

 private:
  int master_ = -1;  // Windows: the pipe of standard output and error
  int pid_ = -1;
  int in_ = -1;             // Windows: the pipe of standard input
  void* process_ = nullptr;  // Windows: the process
};

}  // namespace vexlar::test
