// The zip central-directory reader on any bytes, then the install rules on
// what it read: no copy may be planned outside the game folder or into a mod
// manager's records.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "index/module.h"
#include "install/archive.h"
#include "install/rules.h"
#include "util/paths.h"
#include "util/unicode.h"

namespace {

// Aborting is what makes the fuzzer record the input as a failure.
[[noreturn]] void fail(const char* what, const std::string& detail) {
  std::fprintf(stderr, "%s %s\n", what, detail.c_str());
  std::abort();
}

// Whether a clean destination lies in a mod manager's records, said without
// the checks under test: its first folder, in any letter case.
bool intoRecords(const std::string& dest) {
  std::string first = vexlar::ToLower(dest.substr(0, dest.find('/')));
  return first == "vexlar" || first == "skerrow" || first == "ckan";
}

// The reader takes a file: one in memory, rewritten for every input.
int memoryFile() {
  static const int fd = ::memfd_create("zip", 0);
  if (fd < 0) fail("memfd_create failed", "");
  return fd;
}

// Module 0 has no install rules and relies on the default; module 1 matches any path and sends it
// to both GameData and the game root.
const vexlar::Module& rulesModule(int which) {
  static const vexlar::Module modules[] = {
      vexlar::ParseModule(R"({"identifier": "M", "name": "M", "version": "1"})").value(),
      vexlar::ParseModule(R"({"identifier": "M", "name": "M", "version": "1", "install": [
        {"find_regexp": ".", "install_to": "GameData"},
        {"find_regexp": ".", "find_matches_files": true, "install_to": "GameRoot", "filter": "Thumbs.db"}]})").value(),
  };
  return modules[which];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vexlar;
  int fd = memoryFile();
  std::string path = "/proc/self/fd/" + std::to_string(fd);
  if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)) fail("write failed", path);

  auto ar = readArchive(path);
  if (!ar) return 0;
  for (size_t i = 0; i < ar->paths.size(); ++i) {
    const std::string& p = ar->paths[i];
    if (p.empty() || !ar->files.contains(p)) fail("a listed path without its entry:", p);
    if (i > 0 && !(ar->paths[i - 1] < p)) fail("paths out of order at", p);
    if (normalizeZipPath(p) != p) fail("a path not in normal form:", p);
  }
  for (int which : {0, 1}) {
    auto ops = planFiles(rulesModule(which), *ar);
    if (!ops) continue;
    for (const auto& op : *ops) {
      if (!validateDest(op.dest) || !GamePath("/game", op.dest)) fail("a copy planned outside the game folder:", op.dest);
      if (CleanPath(op.dest) != op.dest) fail("a destination not in clean form:", op.dest);
      if (intoRecords(op.dest)) fail("a copy planned into a mod manager's records:", op.dest);
      auto it = ar->files.find(op.from);
      if (it == ar->files.end() || it->second != op.src) fail("a copy from no entry of the archive:", op.from);
    }
  }
  return 0;
}
