// Writes each of its arguments on a line of its own, as the program reads
// them: the far end of the command-line quoting tests.
#include <cstdio>

#include "platform/terminal.h"

int main(int argc, char** argv) {
  vexlar::PrepareConsole();
  for (const auto& a : vexlar::ProgramArgs(argc, argv)) std::printf("[%s]\n", a.c_str());
  return 0;
}
