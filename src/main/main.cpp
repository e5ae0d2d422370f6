#include <cstdio>
#include <string>
#include <vector>

#include "index/index_cache.h"
#include "main/modes.h"
#include "platform/terminal.h"

int main(int argc, char** argv) {
  vexlar::PrepareConsole();
  int status = vexlar::Main(vexlar::ProgramArgs(argc, argv));
  // The answer goes out first; then the process waits for an index cache
  // still being written in the background, so that the next command finds it.
  std::fflush(stdout);
  std::fflush(stderr);
  vexlar::WaitForIndexCacheWrites();
  return status;
}
