// Broken or hostile data met by the real binary: metadata the writer can't
// hold, odd folders and configuration files, text that would break a row.
#include <gtest/gtest.h>

#include "support/cli_world.h"

namespace vexlar::test {
namespace {

TEST(HostileData, AResourceTheWriterCannotHoldNeverMakesTheRegistryUnreadable) {
  CliWorld w;
  w.addMod("Good", "1.0", {{"GameData/Good/g.cfg", "g"}}, R"(, "resources": {"homepage": "https://good.example"})");
  w.addMod("Huge", "1.0", {{"GameData/Huge/h.cfg", "h"}}, R"(, "resources": {"homepage": 1e999})");
  w.addMod("Lone", "1.0", {{"GameData/Lone/l.cfg", "l"}}, R"(, "resources": {"homepage": "\ud800"})");
  w.publish();
  w.useGame(GameFixture{.readme = "Version 1.12.5\n"});
  ASSERT_EQ(w.run({"refresh"}).code, 0);
  for (const char* id : {"Huge", "Lone", "Good"}) {
    (void)w.run({"install", id, "-y"});
    auto list = w.run({"list"});
    ASSERT_EQ(list.code, 0) << "after installing " << id << ": " << list.err;
  }
  auto reg = LoadRegistry(w.game);
  ASSERT_TRUE(reg) << reg.error().message;
  EXPECT_EQ(reg->ManagedIDs(), (std::vector<std::string>{"Good"}));
}

}  // namespace
}  // namespace vexlar::test
