// The floor process of the start-up benchmark: reads a gzip file and inflates
// it with zlib to nowhere, then exits. No command that reads the index
// archive can do less.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "floor.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: inflate_floor <file.tar.gz>\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (!in && !in.eof()) return 1;
  vexlar::bench::InflateSeconds(data);
  return 0;
}
