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

TEST(HostileData, UseStoresTheAbsoluteCleanedPath) {
  CliWorld w;
  fs::path game = MakeGameFolder(w.home.home() / "Games" / "KSP", "Version 1.12.5\n");
  fs::path other = w.home.home() / "Elsewhere";
  fs::create_directories(other);
  struct Case {
    std::string arg;
    fs::path cwd;
  };
  const Case cases[] = {{".", game}, {"./", game}, {"../Games/./KSP/", other}, {"KSP", game.parent_path()}};
  for (const auto& c : cases) {
    w.writeConfig("");
    auto r = RunProgram(VEXLAR_BIN, {"use", c.arg}, w.home.env(), "", c.cwd.string());
    ASSERT_EQ(r.code, 0) << c.arg << ": " << r.err;
    EXPECT_EQ(r.out, "Now managing " + game.string() + " (KSP 1.12.5)\n") << c.arg;
    std::string config = ReadAll(w.home.configHome() / "Vexlar" / "config.json");
    EXPECT_NE(config.find("\"path\": " + JsonText(game.string())), std::string::npos) << c.arg << ": " << config;
    EXPECT_NE(config.find("\"current\": " + JsonText(game.string())), std::string::npos) << c.arg << ": " << config;
    // The folder is found again from anywhere.
    auto list = w.run({"list"});
    EXPECT_EQ(list.code, 0) << c.arg << ": " << list.err;
  }
}

TEST(HostileData, AMultiLineAbstractStaysOnItsRow) {
  auto mod = [](const std::string& id, const std::string& abstract) {
    return R"({"identifier": ")" + id + R"(", "version": "1.0", "abstract": ")" + abstract + "\"}";
  };
  CliWorld w({mod("Multi", R"(First line\nsecond\tthird\r\nfourth\u000bfifth\u001b[2Jsixth\u009bseventh)"), mod("Plain", "One line")},
             R"({"Multi": 2, "Plain": 1})");
  w.useGame(GameFixture{.readme = "Version 1.12.5\n"});
  ASSERT_EQ(w.run({"refresh"}).code, 0);
  const std::string multi = "Multi                                    1.0            First line second third fourth fifth [2Jsixth seventh\n";
  const std::string plain = "Plain                                    1.0            One line\n";
  auto all = w.run({"list", "--all"});
  ASSERT_EQ(all.code, 0) << all.err;
  EXPECT_EQ(all.out, multi + plain);
  auto found = w.run({"search"});
  ASSERT_EQ(found.code, 0) << found.err;
  EXPECT_EQ(found.out, multi + plain);
}

}  // namespace
}  // namespace vexlar::test
