// The world the page tests run the program in: a temporary home, a game
// folder, a repository archive and mod zips served on a loopback port.
//
//   vexlar_page_world fresh|main|plans|real|repair|hold|vessels|modlist|toggle|files
//
// Prints one JSON line ({"env", "home", "game", "other", "repo", "bin",
// "steam"}) once the world is ready, then serves it until standard input
// closes, and removes it. Lines on
// standard input change the world, each answered by "ok": "steam" makes a
// game folder where Steam keeps it; "release <id>" lets a held download of a
// mod go; "repo-down" and "repo-up" make the repository fail and come back;
// "slow" makes every answer of the mod server wait; "forget-index" deletes
// the cached repository archives; "damage <id>" records a
// mod whose files include one in Vexlar's own records.
#include <fmt/format.h>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <string>

#include <nlohmann/json.hpp>

#include "index/index.h"
#include "platform/digest.h"
#include "support/archives.h"
#include "support/cli_world.h"

namespace vexlar::test {
namespace {

const char kReadme[] = "Kerbal Space Program\nVersion 1.12.5\n";
// The game's program, which "Launch" starts.
#ifdef _WIN32
const char kLauncher[] = "KSP_x64.exe";
#else
const char kLauncher[] = "KSP.x86_64";
#endif

// Runs a console command in the world and stops when it fails: the page tests
// must not start from a half-made world.
void mustRun(CliWorld& w, const std::vector<std::string>& args) {
  RunResult r = w.run(args);
  if (r.code != 0) {
    std::cerr << "vexlar " << args.front() << " failed: " << r.err << r.out << "\n";
    std::exit(1);
  }
}

// A thousand compatible mods with tags and authors to search, page and
// filter; they have no archives and are never installed.
void addFillers(CliWorld& w, std::string& counts) {
  static const char* tags[] = {"parts", "graphics", "planet-pack", "career", "control", "convenience", "buildings", "comms", "sound", "science"};
  static const char* authors[] = {"Annabel", "Bob", "Carmen", "Dmitri", "Ezra"};
  for (int i = 1; i <= 1000; ++i) {
    std::string id = fmt::format("Filler{:04d}", i);
    w.ckans.push_back(fmt::format(
        R"({{"identifier": "{0}", "version": "1.{1}", "name": "Filler {1:04d}", "abstract": "Filler mod number {1} for paging.", "author": ["{2}", "Zed"], "tags": ["{3}"], "ksp_version": "1.12", "download": "{4}", "download_size": {5}, "release_date": "2024-01-{6:02d}T00:00:00Z"}})",
        id, i, authors[i % 5], tags[i % 10], w.server.url("/mods/none.zip"), 1000 + i * 37, 1 + i % 28));
    counts += fmt::format(R"("{}": {},)", id, 10 + i);
  }
}

void mainWorld(CliWorld& w) {
  const std::string ksp = R"(, "ksp_version": "1.12")";
  w.game = MakeGame(w.home.home() / "KSP", GameFixture{.readme = kReadme,
                                                        .executables = {kLauncher},
                                                        .files = {"GameData/HandMod/HandMod.dll", "GameData/Blocker/Blocker.cfg"}});
  w.writeConfig(w.game.string());
  std::string counts = "{";
  addFillers(w, counts);
  w.addMod("ModA", "1.0", {{"GameData/ModA/ModA.cfg", "a"}},
           ksp + R"(, "name": "Mod Alpha", "author": ["Annabel Smith", "Ben"], "tags": ["parts", "science"],
              "depends": [{"name": "Lib"}], "recommends": [{"name": "RecMod"}], "download_size": 2048)");
  w.addMod("Lib", "1.0", {{"GameData/Lib/Lib.cfg", "lib"}}, ksp + R"(, "author": "Lib Team", "tags": ["library"])");
  w.addMod("RecMod", "1.0", {{"GameData/RecMod/RecMod.cfg", "rec"}}, ksp + R"(, "author": "Ann Other", "tags": ["graphics"])");
  w.addMod("Chooser", "1.0", {{"GameData/Chooser/Chooser.cfg", "c"}},
           ksp + R"(, "author": "Carmen", "depends": [{"name": "Virtual"}])");
  w.addMod("ProvA", "1.0", {{"GameData/ProvA/ProvA.cfg", "pa"}}, ksp + R"(, "name": "Provider A", "provides": ["Virtual"])");
  w.addMod("ProvB", "1.0", {{"GameData/ProvB/ProvB.cfg", "pb"}}, ksp + R"(, "name": "Provider B", "provides": ["Virtual"])");
  w.addMod("Blocker", "1.0", {{"GameData/Blocker/Blocker.cfg", "ours"}}, ksp + R"(, "author": "Bob")");
  w.addMod("BulkA", "1.0", {{"GameData/BulkA/a.cfg", "ba"}}, ksp + R"(, "author": "Bob", "tags": ["parts"])");
  // A long name beside long authors: the row keeps the name whole. A long
  // game-version range and a date: its versions in a narrow pane keep them.
  w.addMod("BulkB", "1.0", {{"GameData/BulkB/b.cfg", "bb"}},
           R"(, "ksp_version_min": "1.8", "ksp_version_max": "1.12.5", "release_date": "2024-07-16T10:00:00Z",
              "name": "BulkB RasterPropMonitor Props", "author": ["Bob", "Alexandra Featherstonehaugh", "Cy"], "tags": ["parts"])");
  w.addMod("HandMod", "2.0", {{"GameData/HandMod/HandMod.dll", "hm"}}, ksp + R"(, "name": "Hand Made")");
  w.addMod("Ancient", "0.9", {{"GameData/Ancient/a.cfg", "old"}}, R"(, "ksp_version": "1.3", "name": "Ancient Rockets")");
  w.addMod("NewThing", "1.0", {{"GameData/NewThing/n.cfg", "n"}}, ksp + R"(, "name": "New Thing")");
  w.addMod("Replaced", "1.0", {{"GameData/Replaced/r.cfg", "r"}},
           ksp + R"(, "name": "Old Thing", "replaced_by": {"name": "NewThing"})");
  w.addMod("Installed1", "1.0", {{"GameData/Installed1/Plugins/i.dll", "i"}, {"GameData/Installed1/i.cfg", "i"}},
           ksp + R"(, "name": "Installed One", "author": "Ezra", "license": "MIT", "description": "First line.\nSecond line.",
              "resources": {"homepage": "https://example.invalid/one", "repository": "https://example.invalid/src", "x_other": "https://no",
                            "constructor": "https://example.invalid/c", "toString": "https://example.invalid/t"},
              "tags": ["convenience"], "download_size": 5000, "conflicts": [{"name": "Installed1"}])");
  w.addMod("ParallaxContinued", "1.0", {{"GameData/ParallaxContinued/p.cfg", "p"}}, ksp + R"(, "name": "Parallax")");
  w.addMod("OldMod", "1.0", {{"GameData/OldMod/o.cfg", "1"}}, ksp + R"(, "name": "Old Mod")");
  counts += R"("ModA": 5000000, "Installed1": 4000000})";
  w.counts = counts;
  w.publish();
  mustRun(w, {"install", "-y", "--no-recommends", "Installed1", "Replaced", "ParallaxContinued", "OldMod"});
  // A newer release after the install: an update to offer.
  w.addMod("OldMod", "2.0", {{"GameData/OldMod/o.cfg", "2"}}, ksp + R"(, "name": "Old Mod")");
  w.publish();
  // Without a cached index the program downloads it at start, as a first
  // start does.
  fs::remove_all(w.home.cacheHome() / "Vexlar" / "repos");
}

// A mod whose download waits until the test says "release <id>".
void addHeldMod(CliWorld& w, const std::string& id, const std::string& extra) {
  w.addMod(id, "1.0", {{"GameData/" + id + "/" + id + ".cfg", id}}, extra);
  w.server.hold("/mods/" + id + "-1.0.zip", MakeZip({{"GameData/" + id + "/" + id + ".cfg", id, false}}));
}

// Changes to plan and apply: updates that say what they change, extras
// with their own dependencies, a removal that takes other mods with it,
// downloads held until the test lets them go or that always fail, and a
// second game folder to switch to.
void plansWorld(CliWorld& w, fs::path& other) {
  const std::string ksp = R"(, "ksp_version": "1.12")";
  w.game = MakeGame(w.home.home() / "KSP", GameFixture{.readme = kReadme, .executables = {"KSP.x86_64"}});
  other = MakeGame(w.home.home() / "Second KSP", GameFixture{.readme = kReadme});
  auto files = [](const std::string& id) { return std::map<std::string, std::string>{{"GameData/" + id + "/" + id + ".cfg", id}}; };
  w.addMod("Alpha", "1.0", files("Alpha"), ksp + R"(, "name": "Alpha Parts", "depends": [{"name": "Delta"}])");
  w.addMod("Delta", "1.0", files("Delta"), ksp + R"(, "name": "Delta Lib")");
  w.addMod("Beta", "1.0", files("Beta"), ksp + R"(, "name": "Beta Tools")");
  w.addMod("Gamma", "1.0", files("Gamma"), ksp + R"(, "name": "Gamma Lib")");
  w.addMod("Core", "1.0", files("Core"), ksp + R"(, "name": "Core Library")");
  std::vector<std::string> installs{"install", "-y", "--no-recommends", "Alpha", "Beta", "Core"};
  for (int i = 1; i <= 5; ++i) {
    std::string id = fmt::format("Dep{}", i);
    w.addMod(id, "1.0", files(id), ksp + fmt::format(R"(, "name": "Dependent {}", "depends": [{{"name": "Core"}}])", i));
    installs.push_back(id);
  }
  // Installed, and recommends Core: Core's details name it.
  w.addMod("Hub", "1.0", files("Hub"), ksp + R"(, "name": "Hub Station", "recommends": [{"name": "Core"}])");
  installs.push_back("Hub");
  w.addMod("Station", "1.0", files("Station"),
           ksp + R"(, "name": "Station Core", "recommends": [{"name": "Lights"}, {"name": "Crew"}], "download_size": 10240)");
  w.addMod("Lights", "1.0", files("Lights"), ksp + R"(, "name": "Station Lights", "depends": [{"name": "LightLib"}], "download_size": 1048576)");
  w.addMod("LightLib", "1.0", files("LightLib"), ksp + R"(, "name": "Light Library", "download_size": 524288)");
  w.addMod("Crew", "1.0", files("Crew"), ksp + R"(, "name": "Crew Pack", "download_size": 2097152)");
  addHeldMod(w, "Slow", ksp + R"(, "name": "Slow Mod")");
  addHeldMod(w, "Slower", ksp + R"(, "name": "Slower Mod")");
  w.addMod("Flaky", "1.0", files("Flaky"), ksp + R"(, "name": "Flaky Mod")");
  w.server.status("/mods/Flaky-1.0.zip", 503);
  w.publish();
  nlohmann::json config = nlohmann::json::object();
  config["instances"] = nlohmann::json::array();
  config["instances"].push_back({{"name", "KSP"}, {"path", w.game.string()}});
  config["instances"].push_back({{"name", "Second KSP"}, {"path", other.string()}});
  config["current"] = w.game.string();
  config["repos"] = nlohmann::json::array({w.repoURL});
  WriteFile(w.home.configHome() / "Vexlar" / "config.json", config.dump());
  mustRun(w, installs);
  // Newer releases after the install: two updates, one of which changes its
  // dependencies and names its changelog.
  w.addMod("Alpha", "2.0", files("Alpha"),
           ksp + R"(, "name": "Alpha Parts", "depends": [{"name": "Gamma"}], "release_date": "2025-03-04T10:00:00Z",
              "resources": {"homepage": "https://example.invalid/alpha", "x_changelog": "https://example.invalid/alpha/changes"})");
  w.addMod("Beta", "2.0", files("Beta"), ksp + R"(, "name": "Beta Tools")");
  w.publish();
  fs::remove_all(w.home.cacheHome() / "Vexlar" / "repos");
}

// A plan the resolver repairs: the newest Docking Rings conflicts with Space
// Station, which needs it, and the lights Space Station recommends conflict
// with it too.
void repairWorld(CliWorld& w) {
  const std::string ksp = R"(, "ksp_version": "1.12")";
  w.game = MakeGame(w.home.home() / "KSP", GameFixture{.readme = kReadme, .executables = {kLauncher}});
  w.writeConfig(w.game.string());
  w.addMod("Station", "1.0", {{"GameData/Station/s.cfg", "s"}},
           ksp + R"(, "name": "Space Station", "depends": [{"name": "Dock"}], "recommends": [{"name": "Lights"}])");
  w.addMod("Dock", "1.0", {{"GameData/Dock/d.cfg", "1"}}, ksp + R"(, "name": "Docking Rings")");
  w.addMod("Dock", "2.0", {{"GameData/Dock/d.cfg", "2"}},
           ksp + R"(, "name": "Docking Rings", "conflicts": [{"name": "Station"}])");
  w.addMod("Lights", "1.0", {{"GameData/Lights/l.cfg", "l"}},
           ksp + R"(, "name": "Station Lights", "conflicts": [{"name": "Station"}])");
  w.publish();
}

// Held mods and replaced ones: Pinned Parts is held with an update waiting,
// Plain Parts has one too; Old Thing is replaced by New Thing, Kept Mod by
// Kept New, and Kept Mod is held.
void holdWorld(CliWorld& w) {
  const std::string ksp = R"(, "ksp_version": "1.12")";
  w.game = MakeGame(w.home.home() / "KSP", GameFixture{.readme = kReadme, .executables = {kLauncher}});
  w.writeConfig(w.game.string());
  auto files = [](const std::string& id) { return std::map<std::string, std::string>{{"GameData/" + id + "/" + id + ".cfg", id}}; };
  w.addMod("Pinned", "1.0", files("Pinned"), ksp + R"(, "name": "Pinned Parts")");
  w.addMod("Plain", "1.0", files("Plain"), ksp + R"(, "name": "Plain Parts")");
  w.addMod("OldThing", "1.0", files("OldThing"), ksp + R"(, "name": "Old Thing", "replaced_by": {"name": "NewThing"})");
  w.addMod("NewThing", "1.0", files("NewThing"), ksp + R"(, "name": "New Thing")");
  w.addMod("Kept", "1.0", files("Kept"), ksp + R"(, "name": "Kept Mod", "replaced_by": {"name": "KeptNew"})");
  w.addMod("KeptNew", "1.0", files("KeptNew"), ksp + R"(, "name": "Kept New")");
  w.publish();
  mustRun(w, {"install", "-y", "Pinned", "Plain", "OldThing", "Kept"});
  mustRun(w, {"hold", "Pinned", "Kept"});
  w.addMod("Pinned", "2.0", files("Pinned"), ksp + R"(, "name": "Pinned Parts")");
  w.addMod("Plain", "2.0", files("Plain"), ksp + R"(, "name": "Plain Parts")");
  w.publish();
  mustRun(w, {"refresh"});
}

// A mod installed by request and its dependency, a mod installed by hand
// and a DLC, with names that the mod list's formats must escape.
void modListWorld(CliWorld& w) {
  const std::string ksp = R"(, "ksp_version": "1.12")";
  w.game = MakeGame(w.home.home() / "KSP", GameFixture{.readme = kReadme,
                                                        .executables = {kLauncher},
                                                        .dlcs = {{"Serenity", "Version 1.7.1\n"}},
                                                        .files = {"GameData/HandMod/HandMod.dll"}});
  w.writeConfig(w.game.string());
  w.addMod("ModX", "1.0", {{"GameData/ModX/x.cfg", "x"}},
           ksp + R"(, "name": "X | \"Quoted\", [b]Mod[/b]", "depends": [{"name": "Lib"}])");
  w.addMod("Lib", "1.0", {{"GameData/Lib/l.cfg", "l"}}, ksp + R"(, "name": "Lib, the [library]")");
  w.addMod("HandMod", "2.0", {{"GameData/HandMod/HandMod.dll", "h"}}, ksp + R"(, "name": "Hand|Made")");
  w.publish();
  mustRun(w, {"install", "-y", "ModX"});
}

std::string partConfig(const std::string& name) { return "PART\n{\n\tname = " + name + "\n\tmodule = Part\n}\n"; }

// A save of vessels, each a name and its parts, as the game writes one.
std::string saveOf(const std::vector<std::pair<std::string, std::vector<std::string>>>& vessels) {
  std::string out = "GAME\n{\n\tversion = 1.12.5\n\tFLIGHTSTATE\n\t{\n";
  for (const auto& [name, parts] : vessels) {
    out += "\t\tVESSEL\n\t\t{\n\t\t\tname = " + name + "\n\t\t\ttype = Ship\n";
    for (const auto& p : parts) out += "\t\t\tPART\n\t\t\t{\n\t\t\t\tname = " + p + "\n\t\t\t}\n";
    out += "\t\t}\n";
  }
  return out + "\t}\n}\n";
}

// Mods whose configs define parts, installed, and game saves that use them:
// a career named with spaces with a vessel already broken and craft files,
// a save that can't be read, the game's own craft.
void vesselsWorld(CliWorld& w) {
  const std::string ksp = R"(, "ksp_version": "1.12")";
  w.game = MakeGame(w.home.home() / "KSP", GameFixture{.readme = kReadme, .executables = {kLauncher}});
  w.writeConfig(w.game.string());
  w.addMod("NearFutureSolar", "1.0",
           {{"GameData/NearFutureSolar/Parts/curved.cfg", partConfig("nfs_panel_curved_1x2")},
            {"GameData/NearFutureSolar/Parts/flat.cfg", partConfig("nfs_panel_flat")}},
           ksp + R"(, "name": "Near Future Solar")");
  w.addMod("KAS", "1.0", {{"GameData/KAS/Parts/winch.cfg", partConfig("KAS_Winch")}},
           ksp + R"(, "name": "Kerbal Attachment System")");
  w.addMod("Unused", "1.0", {{"GameData/Unused/Parts/u.cfg", partConfig("unused_part")}}, ksp + R"(, "name": "Unused Parts")");
  w.publish();
  mustRun(w, {"install", "-y", "NearFutureSolar", "KAS", "Unused"});
  WriteFile(w.game / "GameData" / "Squad" / "Parts" / "mk1pod_v2.cfg", partConfig("mk1pod_v2"));
  fs::path career = w.game / "saves" / "My Career";
  WriteFile(career / "persistent.sfs", saveOf({{"Kerbin Station", {"mk1pod.v2", "nfs.panel.curved.1x2", "KAS.Winch"}},
                                               {"Duna Relay 1", {"nfs.panel.flat"}},
                                               {"Old Probe", {"oldmod.antenna", "mk1pod.v2"}}}));
  WriteFile(career / "Ships" / "VAB" / "Relay.craft",
            "ship = Relay\nPART\n{\n\tpart = nfs.panel.flat_4294\n}\nPART\n{\n\tpart = mk1pod.v2_4295\n}\n");
  WriteFile(w.game / "saves" / "Cut Short" / "persistent.sfs", "GAME\n{\n\tFLIGHTSTATE\n\t{\n");
  WriteFile(w.game / "Ships" / "SPH" / "Glider.craft", "ship = Glider\nPART\n{\n\tpart = KAS.Winch_12\n}\n");
}

// Mods turned off and on, and two saved sets: Alpha Mod needs Lib Core;
// "Set One" is Alpha and Solo, "Set Two" Alpha and Beta. Solo Mod is off;
// it and Beta Mod have updates.
void toggleWorld(CliWorld& w) {
  const std::string ksp = R"(, "ksp_version": "1.12")";
  w.game = MakeGame(w.home.home() / "KSP", GameFixture{.readme = kReadme, .executables = {kLauncher}});
  w.writeConfig(w.game.string());
  auto files = [](const std::string& id) { return std::map<std::string, std::string>{{"GameData/" + id + "/" + id + ".cfg", id}}; };
  w.addMod("Alpha", "1.0", files("Alpha"), ksp + R"(, "name": "Alpha Mod", "depends": [{"name": "Lib"}])");
  w.addMod("Lib", "1.0", files("Lib"), ksp + R"(, "name": "Lib Core")");
  w.addMod("Solo", "1.0", files("Solo"), ksp + R"(, "name": "Solo Mod")");
  w.addMod("Beta", "1.0", files("Beta"), ksp + R"(, "name": "Beta Mod")");
  w.publish();
  mustRun(w, {"install", "-y", "Alpha", "Solo"});
  mustRun(w, {"save", "Set One"});
  mustRun(w, {"disable", "-y", "Solo"});
  mustRun(w, {"install", "-y", "Beta"});
  mustRun(w, {"save", "Set Two"});
  w.addMod("Solo", "2.0", files("Solo"), ksp + R"(, "name": "Solo Mod")");
  w.addMod("Beta", "2.0", files("Beta"), ksp + R"(, "name": "Beta Mod")");
  w.publish();
  mustRun(w, {"refresh"});
}

// Where Steam puts the game: found by detection. On Windows, under the
// 32-bit program folder the test home gives.
fs::path steamGame(const CliWorld& w) {
#ifdef _WIN32
  return w.home.home() / "Program Files (x86)" / "Steam" / "steamapps" / "common" / "Kerbal Space Program";
#else
  return w.home.home() / ".steam" / "steam" / "steamapps" / "common" / "Kerbal Space Program";
#endif
}

void makeSteamGame(CliWorld& w) { MakeGame(steamGame(w), GameFixture{.readme = kReadme}); }

// No Steam game at first (it would be picked at start); the test asks for
// one later.
void freshWorld(CliWorld& w, fs::path& other) {
  other = MakeGame(w.home.home() / "Games" / "Other KSP", GameFixture{.readme = "Version 1.11.2\n"});
  w.addMod("Lonely", "1.0", {{"GameData/Lonely/l.cfg", "l"}}, R"(, "ksp_version": "1.12")");
  w.publish();
}

int realWorld(CliWorld& w) {
  auto archive = RealIndexArchive();
  if (!archive) return 1;
  w.game = MakeGame(w.home.home() / "KSP", GameFixture{.readme = kReadme, .executables = {kLauncher}});
  w.writeConfig(w.game.string());
  fs::path cached = repoCachePath(w.home.cacheHome() / "Vexlar", w.repoURL);
  fs::create_directories(cached.parent_path());
  fs::copy_file(*archive, cached, fs::copy_options::overwrite_existing);
  return 0;
}

// Files from outside the index: a release's own .ckan file whose archive is
// served at /files/FromFile-2.0.zip and which needs Lib of the index; and
// zips the player downloaded into Downloads/zips, one of them Hashed Parts'
// archive (the index gives its SHA-256 and size), one the index doesn't know.
void filesWorld(CliWorld& w) {
  const std::string ksp = R"(, "ksp_version": "1.12")";
  w.game = MakeGame(w.home.home() / "KSP", GameFixture{.readme = kReadme, .executables = {kLauncher}});
  w.writeConfig(w.game.string());
  w.addMod("Lib", "1.0", {{"GameData/Lib/Lib.cfg", "lib"}}, ksp + R"(, "name": "Lib Core")");
  w.addMod("Extra", "1.0", {{"GameData/Extra/Extra.cfg", "extra"}}, ksp + R"(, "name": "Extra Bits")");
  std::string hashed = MakeZip({{"GameData/Hashed/h.cfg", "hashed", false}});
  Digest sha(DigestKind::SHA256);
  sha.update(hashed);
  w.server.serve("/mods/Hashed-1.0.zip", hashed);
  w.ckans.push_back(fmt::format(
      R"({{"identifier": "Hashed", "version": "1.0", "name": "Hashed Parts", "abstract": "a", "ksp_version": "1.12",
          "download": "{}", "download_size": {}, "download_hash": {{"sha256": "{}"}}}})",
      w.server.url("/mods/Hashed-1.0.zip"), hashed.size(), sha.hex()));
  w.server.serve("/files/FromFile-2.0.zip", MakeZip({{"GameData/FromFile/f.cfg", "from file", false}}));
  w.publish();
  WriteFile(w.home.home() / "Downloads" / "zips" / "Hashed-1.0.zip", hashed);
  WriteFile(w.home.home() / "Downloads" / "zips" / "other.zip", MakeZip({{"GameData/Other/o.cfg", "o", false}}));
}

// A registry entry as a release that wrote into Vexlar's folder leaves one.
void plantDamaged(CliWorld& w, const std::string& id) {
  auto reg = LoadRegistry(w.game);
  if (!reg) {
    std::cerr << reg.error().message << "\n";
    std::exit(1);
  }
  Installed e;
  e.Module = Module{.Identifier = id, .Name = id + " Mod", .Version = "1.0"};
  e.Files = List<std::string>{"GameData/" + id + "/p.cfg", "Vexlar/registry.json"};
  e.InstalledAt = Time::Now();
  reg->Installed[id] = std::move(e);
  if (auto st = reg->Save(); !st) {
    std::cerr << st.error().message << "\n";
    std::exit(1);
  }
}

}  // namespace
}  // namespace vexlar::test

int main(int argc, char** argv) {
  using namespace vexlar::test;
  std::string scenario = argc > 1 ? argv[1] : "";
  CliWorld w;
  fs::path other;
  if (scenario == "main") {
    mainWorld(w);
  } else if (scenario == "plans") {
    plansWorld(w, other);
  } else if (scenario == "repair") {
    repairWorld(w);
  } else if (scenario == "hold") {
    holdWorld(w);
  } else if (scenario == "modlist") {
    modListWorld(w);
  } else if (scenario == "vessels") {
    vesselsWorld(w);
  } else if (scenario == "toggle") {
    toggleWorld(w);
  } else if (scenario == "files") {
    filesWorld(w);
  } else if (scenario == "fresh") {
    freshWorld(w, other);
  } else if (scenario == "real") {
    if (realWorld(w) != 0) {
      std::cout << R"({"skip": "the real index snapshot is absent"})" << std::endl;
      return 0;
    }
  } else {
    std::cerr << "usage: vexlar_page_world fresh|main|plans|real|repair|hold|vessels|modlist|toggle|files\n";
    return 2;
  }
  nlohmann::json out{{"env", w.home.env()},          {"home", w.home.home().string()}, {"game", w.game.string()},
                     {"other", other.string()},       {"repo", w.repoURL},              {"bin", VEXLAR_BIN},
                     {"steam", steamGame(w).string()}};
  std::cout << out.dump() << std::endl;
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line == "steam") {
      makeSteamGame(w);
    } else if (line.starts_with("release ")) {
      w.server.release("/mods/" + line.substr(8) + "-1.0.zip");
    } else if (line == "repo-down") {
      w.server.status("/meta.tar.gz", 503);
    } else if (line == "repo-up") {
      w.publish();
    } else if (line == "forget-index") {
      // The next start downloads the index, as a first start does.
      fs::remove_all(w.home.cacheHome() / "Vexlar" / "repos");
    } else if (line.starts_with("damage ")) {
      plantDamaged(w, line.substr(7));
    } else if (line == "slow") {
      // Every answer of the mod server waits, so a test sees downloads run.
      w.server.delay(std::chrono::milliseconds(2500));
    } else {
      continue;
    }
    std::cout << "ok" << std::endl;
  }
  return 0;
}
