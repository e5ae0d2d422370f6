// Runs a program with variables set on top of the environment and with our
// own standard streams: env_run NAME=VALUE... -- program args...
// Wine gives a program started from Linux its own profile folders whatever
// the caller set (AppData, LocalAppData, UserProfile); a program started
// from a Windows program gets the environment it is given. The page tests
// start `vexlar.exe serve` through this under Wine.
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "platform/terminal.h"
#include "support/process.h"

int main(int argc, char** argv) {
  std::vector<std::string> args = vexlar::ProgramArgs(argc, argv);
  std::map<std::string, std::string> env;
  size_t i = 0;
  for (; i < args.size() && args[i] != "--"; ++i) {
    size_t eq = args[i].find('=');
    if (eq == std::string::npos) break;
    env[args[i].substr(0, eq)] = args[i].substr(eq + 1);
  }
  if (i + 1 >= args.size() || args[i] != "--") {
    std::cerr << "usage: env_run NAME=VALUE... -- program args...\n";
    return 2;
  }
  std::vector<std::string> rest(args.begin() + static_cast<long>(i) + 2, args.end());
  return vexlar::test::RunInherited(args[i + 1], rest, env);
}
