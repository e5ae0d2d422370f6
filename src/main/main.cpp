#include <string>
#include <vector>

#include "main/modes.h"
#include "platform/terminal.h"

int main(int argc, char** argv) {
  vexlar::PrepareConsole();
  return vexlar::Main(vexlar::ProgramArgs(argc, argv));
}
