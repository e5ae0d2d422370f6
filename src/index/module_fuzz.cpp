// The metadata decoder on any text: a record it accepts must write out as
// JSON that decodes to the same record, or registry.json could be lost on
// the next save.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "index/module.h"

namespace {

[[noreturn]] void fail(const char* what, const std::string& detail) {
  std::fprintf(stderr, "%s\n%s\n", what, detail.c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vexlar;
  std::string_view text(reinterpret_cast<const char*>(data), size);

  FlexString s;
  FlexInt n;
  StringList list;
  RelList rels;
  (void)UnmarshalFlexString(text, s);
  (void)UnmarshalFlexInt(text, n);
  (void)UnmarshalStringList(text, list);
  if (UnmarshalRelList(text, rels)) {
    for (const auto& r : rels) (void)r.Label();
  }

  auto m = ParseModule(text);
  if (!m) return 0;
  (void)m->GameRange().String();
  (void)m->CompatibleWith(Criteria{ParseGameVersion("1.12.5"), GameVersion{1, 12, -1}});
  for (const auto* l : {&m->Depends, &m->Recommends, &m->Conflicts}) {
    for (const auto& r : *l) (void)r.VersionOK(m->Version);
  }
  std::string once = json::Indented(ToJSON(*m));
  auto again = ParseModule(once);
  if (!again) fail("a decoded record wrote text that does not decode:", once + "\n" + again.error().message);
  std::string twice = json::Indented(ToJSON(*again));
  if (twice != once) fail("a decoded record changed when written and read again:", once + "\n---\n" + twice);
  return 0;
}
