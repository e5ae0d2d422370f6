// Installing a release from its own .ckan file through the real binary: its
// dependencies come from the index, the registry keeps its record through
// refreshes of an index that never held it, and modpack files go the way of
// import.
#include <gtest/gtest.h>

#include "support/cli_world.h"
#include "support/served.h"
#include "util/format.h"

namespace vexlar::test {
namespace {

// Builds one line of the plan as the binary prints it, so tests can compare whole output. The
// widths are minimums: a longer field is not cut but pushes the rest to the right. "install" gets
// one space of padding up to 8, while "reinstall" has 9 letters and moves every later column by
// one.
std::string item(const char* mark, const char* action, const std::string& name, const std::string& version,
                 const std::string& reason, const std::string& download) {
  return Sprintf("%s %-8s %-32s %-12s %s %s\n", mark, action, name, version, reason, download);
}

const std::string kServed = "(127.0.0.1, size unknown)";

// Lib and Old are in the index; FromFile's archive is served, but no
// repository lists it.
struct FileWorld : CliWorld {
  std::string fileURL;
  // The order matters: the mods are added before publish() so that the repository lists them, and
  // the refresh comes last so that each test starts with an index that has Lib and Old. The check
  // is an EXPECT because gtest's ASSERT macros return from the function, which doesn't compile in
  // a constructor; a failed refresh is recorded and the test goes on.
  FileWorld() {
    addMod("Lib", "1.0", {{"GameData/Lib/Lib.dll", "lib"}});
    addMod("Old", "1.0", {{"GameData/Old/o.cfg", "index's"}});
    publish();
    server.serve("/files/FromFile-2.0.zip", MakeZip({{"GameData/FromFile/f.cfg", "file's"}}));
    fileURL = server.url("/files/FromFile-2.0.zip");
    useGame(GameFixture{.readme = "Version 1.12.5\n"});
    EXPECT_EQ(run({"refresh"}).code, 0);
  }
  // Writes outside the game folder and returns the full path, ready for the command line. A second
  // write under the same name replaces the first.
  fs::path write(const std::string& name, const std::string& text) {
    fs::path p = home.home() / "Downloads" / name;
    WriteFile(p, text);
    return p;
  }
};

TEST(InstallFile, AReleaseWithDependenciesInTheIndex) {
  FileWorld w;
  // The raw literal is closed and opened again around the link. The quote before the closing
  // parenthesis belongs to the JSON text, as does the one right after the next opening, so the
  // link ends up quoted.
  fs::path file = w.write("FromFile.ckan", R"({"spec_version": 1, "identifier": "FromFile", "version": "2.0",
      "name": "From File", "abstract": "Not in any repository", "download": ")" + w.fileURL + R"(",
      "depends": [{"name": "Lib"}]})");
  auto r = w.run({"install", file.string(), "-y"});
  ASSERT_EQ(r.code, 0) << r.err;
  // The plan and the downloads name the requested mod first, but the installs run the other way
  // round: Lib goes in before the mod that depends on it. Comparing the whole output also fails on
  // any extra line.
  EXPECT_EQ(r.out, item("   ", "install", "From File", "2.0", "requested", kServed) +
                       item("   ", "install", "Lib", "1.0", "depends (From File)", kServed) +
                       "Downloading From File 2.0 (size unknown)\nDownloading Lib 1.0 (size unknown)\n"
                       "Installing Lib 1.0 (1 files)\nInstalling From File 2.0 (1 files)\nDone\n");
  EXPECT_EQ(ReadAll(w.game / "GameData" / "FromFile" / "f.cfg"), "file's");
  Registry reg = w.registry();
  ASSERT_EQ(reg.ManagedIDs(), (std::vector<std::string>{"FromFile", "Lib"}));
  ASSERT_TRUE(reg.Installed.at("FromFile").Module);
  EXPECT_EQ(reg.Installed.at("FromFile").Module->Download, StringList{w.fileURL});
  // Named by the player, through its file, so it is not recorded as an automatic install.
  EXPECT_FALSE(reg.Installed.at("FromFile").Auto);

  // A refresh of an index that never held it: the registry's record serves.
  ASSERT_EQ(w.run({"refresh"}).code, 0);
  auto list = w.run({"list"});
  ASSERT_EQ(list.code, 0) << list.err;
  EXPECT_NE(list.out.find(Sprintf("%-40s %-14s \n", "FromFile", "2.0")), std::string::npos) << list.out;
  auto info = w.run({"info", "FromFile"});
  ASSERT_EQ(info.code, 0) << info.err;
  // The name and the abstract stand only in the .ckan file, so after the refresh they can come
  // only from the registry's record.
  EXPECT_TRUE(info.out.starts_with("From File (FromFile) 2.0\nNot in any repository\n")) << info.out;
  EXPECT_NE(info.out.find("Depends: Lib\n"), std::string::npos) << info.out;
  // The archive is gone from the cache: a reinstall downloads it again from
  // the link the registry kept.
  fs::remove_all(w.home.cacheHome() / "Vexlar" / "downloads");
  // With the installed folder gone too, the file read below must have been written by the
  // reinstall.
  fs::remove_all(w.game / "GameData" / "FromFile");
  auto re = w.run({"reinstall", "FromFile", "-y"});
  ASSERT_EQ(re.code, 0) << re.err;
  EXPECT_EQ(re.out, item("   ", "reinstall", "From File", "2.0", "requested", kServed) +
                        "Downloading From File 2.0 (size unknown)\nRemoving From File 2.0 before installing 2.0\n"
                        "Installing From File 2.0 (1 files)\nDone\n");
  EXPECT_EQ(ReadAll(w.game / "GameData" / "FromFile" / "f.cfg"), "file's");
  auto upgrade = w.run({"upgrade", "-y"});
  EXPECT_EQ(upgrade.code, 0) << upgrade.err;
  EXPECT_EQ(upgrade.out, "Nothing to do.\n");
  auto rm = w.run({"remove", "FromFile", "-y"});
  ASSERT_EQ(rm.code, 0) << rm.err;
  EXPECT_FALSE(fs::exists(w.game / "GameData" / "FromFile"));
  // Only FromFile was named, yet Lib is gone as well: it had come in as a dependency, and nothing
  // needs it any more.
  EXPECT_EQ(w.registry().ManagedIDs(), std::vector<std::string>{});
}

// The record's lenient rules: a number for the version, one text for the
// authors, one object for the dependencies, a size in a string. The file's
// release takes the place of the index's of the same version.
TEST(InstallFile, ALenientRecordAndOneTheIndexHasToo) {
  FileWorld w;
  // The extension is in capitals and must still be recognised. The bare number 2.0 has to keep its
  // written form: shown as "2", it would not match the plan line below.
  fs::path lenient = w.write("lenient.CKAN", R"({"identifier": "FromFile", "version": 2.0, "name": "From File",
      "author": "Someone", "download": [")" + w.fileURL + R"("], "download_size": "123",
      "depends": {"name": "Lib"}, "x_comment": "ignored"})");
  auto r = w.run({"install", lenient.string(), "-y"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(r.out.starts_with(item("   ", "install", "From File", "2.0", "requested", "(127.0.0.1, 123 B)") +
                                item("   ", "install", "Lib", "1.0", "depends (From File)", kServed)))
      << r.out;
  EXPECT_EQ(w.registry().Installed.at("FromFile").Module->Author, StringList{"Someone"});

  // Same identifier and version as the index's Old, but o.cfg holds "file's" instead of "index's",
  // so the installed contents tell which archive was used.
  w.server.serve("/files/Old-1.0.zip", MakeZip({{"GameData/Old/o.cfg", "file's"}}));
  fs::path old = w.write("Old.ckan", R"({"identifier": "Old", "version": "1.0", "name": "Old from a file",
      "download": ")" + w.server.url("/files/Old-1.0.zip") + R"("})");
  // A file and an identifier may share one command. Lib is already there from the install above,
  // so it gets a note and doesn't stop Old.
  auto o = w.run({"install", old.string(), "Lib", "-y"});
  ASSERT_EQ(o.code, 0) << o.err;
  EXPECT_TRUE(o.out.starts_with(item("   ", "install", "Old from a file", "1.0", "requested", kServed))) << o.out;
  EXPECT_NE(o.out.find("Note: Lib 1.0 is already installed.\n"), std::string::npos) << o.out;
  EXPECT_EQ(ReadAll(w.game / "GameData" / "Old" / "o.cfg"), "file's");
  EXPECT_EQ(w.registry().Installed.at("Old").Module->Name, "Old from a file");
}

TEST(InstallFile, FilesThatAreNoRelease) {
  FileWorld w;
  struct Case {
    std::string text;
  };
  const Case cases[] = {{"this is not JSON"},
                        {R"(["a", "list"])"},
                        {R"({"name": "No identifier", "version": "1", "download": "https://x/y.zip"})"},
                        {R"({"identifier": "NoVersion", "download": "https://x/y.zip"})"},
                        {R"({"identifier": "X", "version": "1", "ksp_version_strict": "yes"})"}};
  for (const auto& c : cases) {
    fs::path f = w.write("bad.ckan", c.text);
    auto r = w.run({"install", f.string(), "-y"});
    EXPECT_EQ(r.code, 1) << c.text;
    // The refusal goes to the error stream and the normal output stays empty, so no plan was shown
    // before the file was turned down.
    EXPECT_EQ(r.err, "Error: " + f.string() + " isn't a mod release or a modpack Vexlar can read\n") << c.text;
    EXPECT_EQ(r.out, "") << c.text;
  }
  // The world itself only refreshes, so a registry here would have been written by one of the
  // refused installs.
  EXPECT_FALSE(fs::exists(w.game / "Vexlar" / "registry.json"));
  // A name that is no file is an identifier, as before.
  auto missing = w.run({"install", "Nowhere.ckan", "-y"});
  EXPECT_EQ(missing.code, 1);
  EXPECT_EQ(missing.out, "Problem: There's no mod called Nowhere.ckan in the index.\n");
}

TEST(InstallFile, AModpackGoesTheWayOfImportAndImportSendsAReleaseToInstall) {
  FileWorld w;
  fs::path pack = w.write("pack.ckan", R"({"identifier": "Vexlar-pack", "kind": "metapackage", "name": "Pack",
      "version": "1", "depends": [{"name": "Lib"}, {"name": "Missing"}]})");
  // Answering "n" leaves the game unchanged, so the import starts from the same state and the two
  // outputs can be compared word for word.
  auto viaInstall = w.run({"install", pack.string()}, "n\n");
  auto viaImport = w.run({"import", pack.string()}, "n\n");
  EXPECT_EQ(viaInstall.code, viaImport.code);
  EXPECT_EQ(viaInstall.out, viaImport.out);
  EXPECT_NE(viaInstall.out.find("Note: Missing"), std::string::npos) << viaInstall.out;
  // The pack's mods count as requested, not as dependencies of the pack, and the pack itself gets
  // no entry in the registry.
  EXPECT_NE(viaInstall.out.find(item("   ", "install", "Lib", "1.0", "requested", kServed)), std::string::npos)
      << viaInstall.out;
  ASSERT_EQ(w.run({"install", pack.string(), "-y"}).code, 0);
  EXPECT_EQ(w.registry().ManagedIDs(), std::vector<std::string>{"Lib"});

  auto mixed = w.run({"install", pack.string(), "Old", "-y"});
  EXPECT_EQ(mixed.code, 1);
  EXPECT_EQ(mixed.err, Sprintf("Error: install the modpack %s on its own: vexlar install %s\n", pack.string(),
                               pack.string()));

  fs::path release = w.write("FromFile.ckan", R"({"identifier": "FromFile", "version": "2.0",
      "download": ")" + w.fileURL + R"(", "depends": [{"name": "Lib"}]})");
  auto imp = w.run({"import", release.string(), "-y"});
  EXPECT_EQ(imp.code, 1);
  EXPECT_EQ(imp.err, Sprintf("Error: %s holds one mod release, not a modpack; install it with: vexlar install %s\n",
                             release.string(), release.string()));
  // Lib is still installed from the pack, so only FromFile's absence shows that the import changed
  // nothing.
  EXPECT_FALSE(w.registry().Installed.contains("FromFile"));
}

// The page's way in: file/plan takes a file's text and answers which kind
// it is with the plan and the request to apply; the request carries the
// release, so applying it installs a mod no repository lists.
TEST(InstallFile, ThePagePlansEitherKindOfFile) {
  FileWorld w;
  Served s(w.home.env());
  std::string release = R"({"identifier": "FromFile", "version": "2.0", "name": "From File",
      "download": ")" + w.fileURL + R"(", "depends": [{"name": "Lib"}]})";
  // The file's contents travel as one JSON string, which dump() escapes, not as a nested object.
  auto planned = s.post("/api/file/plan", nlohmann::json{{"text", release}}.dump());
  ASSERT_EQ(planned.status, 200) << planned.body;
  auto answer = planned.json();
  EXPECT_EQ(answer["kind"], "release");
  EXPECT_EQ(answer["name"], "From File");
  std::vector<std::string> ids;
  // Inside this loop, item is a plan entry and hides the function of that name.
  for (const auto& item : answer["plan"]["items"]) ids.push_back(item["id"]);
  EXPECT_EQ(ids, (std::vector<std::string>{"FromFile", "Lib"})) << planned.body;
  EXPECT_EQ(answer["plan"]["ready"], true);
  // The request goes back just as the plan returned it. Applying runs as a job, so the game's
  // files are checked only after waitJob returns.
  auto job = s.waitJob(s.api("apply", answer["request"])["id"]);
  EXPECT_EQ(job["status"], "done") << job.dump();
  EXPECT_EQ(ReadAll(w.game / "GameData" / "FromFile" / "f.cfg"), "file's");

  std::string pack = R"({"identifier": "Vexlar-pack", "kind": "metapackage", "name": "Pack", "version": "1",
      "depends": [{"name": "Old"}]})";
  auto packPlan = s.post("/api/file/plan", nlohmann::json{{"text", pack}}.dump());
  ASSERT_EQ(packPlan.status, 200) << packPlan.body;
  EXPECT_EQ(packPlan.json()["kind"], "modpack");
  EXPECT_EQ(packPlan.json()["name"], "Pack");
  // The request names the mod the pack lists, not the pack.
  EXPECT_EQ(packPlan.json()["request"]["install"][0]["id"], "Old") << packPlan.body;

  for (const char* text : {"not json", R"({"identifier": "NoVersion"})"}) {
    auto bad = s.post("/api/file/plan", nlohmann::json{{"text", text}}.dump());
    EXPECT_EQ(bad.status, 400) << text;
    // The page sends text without a path, so the message says "that file" where the command line
    // names it.
    EXPECT_EQ(bad.json()["error"], "that file isn't a mod release or a modpack Vexlar can read") << text;
  }
}

}  // namespace
}  // namespace vexlar::test
