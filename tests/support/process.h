#pragma once

#include <map>
#include <string>
#include <vector>

namespace vexlar::test {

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

}  // namespace vexlar::test
