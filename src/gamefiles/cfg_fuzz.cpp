// The game's config format on any text: the reader never crashes, passing
// over a block with SkipBlock ends where reading it item by item ends, and
// the save, craft and part readers take whatever it reads.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "gamefiles/cfg.h"
#include "gamefiles/parts.h"

namespace {

[[noreturn]] void fail(const char* what, const std::string& detail) {
  std::fprintf(stderr, "%s %s\n", what, detail.c_str());
  std::abort();
}

struct Seen {
  vexlar::CfgReader::Kind kind;
  std::string_view name, value;
  int line, depth;
  bool operator==(const Seen&) const = default;
};

// Every item; with skipDepth, the blocks opened at that depth are passed over
// (their Open kept, what is inside and their Close not).
std::vector<Seen> read(std::string_view text, int skipDepth, bool& failed, int& errorLine) {
  std::vector<Seen> out;
  vexlar::CfgReader r(text);
  vexlar::CfgReader::Item it;
  for (;;) {
    if (!r.Next(it)) break;
    out.push_back({it.kind, it.name, it.value, it.line, r.depth()});
    if (it.kind == vexlar::CfgReader::Kind::Open && r.depth() == skipDepth && !r.SkipBlock()) break;
  }
  failed = r.failed();
  errorLine = failed ? std::atoi(r.error().message.c_str() + 5) : 0;
  if (failed && !r.error().message.starts_with("line ")) fail("an error without its line:", r.error().message);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  bool failed = false;
  int line = 0;
  std::vector<Seen> all = read(text, 0, failed, line);
  for (int depth = 1; depth <= 3; ++depth) {
    bool skipFailed = false;
    int skipLine = 0;
    std::vector<Seen> skipped = read(text, depth, skipFailed, skipLine);
    // What reading item by item gives, without what is inside the blocks at depth.
    std::vector<Seen> expected;
    int inside = 0;
    for (const Seen& s : all) {
      if (inside > 0) {
        if (s.kind == vexlar::CfgReader::Kind::Open) ++inside;
        if (s.kind == vexlar::CfgReader::Kind::Close) --inside;
        continue;
      }
      expected.push_back(s);
      if (s.kind == vexlar::CfgReader::Kind::Open && s.depth == depth) inside = 1;
    }
    if (skipped != expected) fail("passing over blocks changed what is read, at depth", std::to_string(depth));
    if (skipFailed != failed || skipLine != line) fail("passing over blocks changed the error, at depth", std::to_string(depth));
  }
  (void)vexlar::ReadSave(text);
  (void)vexlar::ReadCraft(text);
  (void)vexlar::ReadPartConfig(text);
  return 0;
}
