#pragma once

#include <spawn.h>
#include <sys/types.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

namespace vexlar::test {

// The current environment with env set on top, as "key=value" texts.
std::vector<std::string> mergedEnv(const std::map<std::string, std::string>& env);
// A null-terminated array for exec; valid while the strings live.
std::vector<char*> pointers(std::vector<std::string>& strings);

// Starts program (a path, not searched on PATH) with the arguments, env set
// on top of the current environment and the given file actions; posix_spawn's
// answer (0, or the error number).
int Spawn(pid_t* pid, const std::string& program, const std::vector<std::string>& args,
          const std::map<std::string, std::string>& env, const posix_spawn_file_actions_t* actions);

struct RunResult {
  int code = -1;  // exit status, or 128 + signal
  std::string out;
  std::string err;
};

// Runs a program with arguments (no shell), feeding input on standard input
// and collecting both output streams. env entries are set on top of the
// current environment.
RunResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                     const std::map<std::string, std::string>& env = {}, const std::string& input = "",
                     const std::string& cwd = "");

// The full path of a program found on PATH, or "" when there is none.
std::string FindProgram(const std::string& name);

// Runs the vexlar binary that this build made.
RunResult RunVexlar(const std::vector<std::string>& args, const std::map<std::string, std::string>& env = {},
                    const std::string& input = "");

// A program started under a pseudo-terminal of the given width, as a
// player's console runs it: standard input, output and error are the
// terminal, whose line discipline turns "\n" into "\r\n".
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
  int master_ = -1;
  pid_t pid_ = -1;
};

}  // namespace vexlar::test
