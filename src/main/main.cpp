/*
 * Passes the arguments after the program name to Main and returns its exit code.
 */
#include <string>
#include <vector>

#include "main/modes.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  return vexlar::Main(args);
}
