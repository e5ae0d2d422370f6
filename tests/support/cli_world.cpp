/*
 * Keeps the releases as a list of .ckan texts and turns them into what the program reads: a served
 * repository archive and a configuration file in the temporary home. Changes to the list reach the
 * server only through publish(), and a changed downloads value reaches the file only when the
 * configuration is next written.
 */
#include "support/cli_world.h"

namespace vexlar::test {

CliWorld::CliWorld(std::vector<std::string> mods, std::string downloadCounts)
    : ckans(std::move(mods)), counts(std::move(downloadCounts)) {
  // Set before writeConfig, which copies it into the file.
  repoURL = server.url("/meta.tar.gz");
  publish();
  writeConfig("");
}

// Serves the zip at once but only queues the release's text; call publish() afterwards to list it.
std::string CliWorld::addMod(const std::string& id, const std::string& version,
                             const std::map<std::string, std::string>& files, const std::string& extra) {
  std::vector<ArchiveFile> entries;
  for (const auto& [path, data] : files) entries.push_back({path, data, false});
  std::string path = "/mods/" + id + "-" + version + ".zip";
  server.serve(path, MakeZip(entries));
  std::string url = server.url(path);
  ckans.push_back(R"({"identifier": ")" + id + R"(", "version": ")" + version + R"(", "name": ")" + id +
                  R"(", "abstract": "About )" + id + R"(", "download": ")" + url + "\"" + extra + "}");
  return url;
}

void CliWorld::publish() { server.serve("/meta.tar.gz", MakeRepo(ckans, counts)); }

void CliWorld::writeConfig(const std::string& current) {
  // The folder as a JSON string: a Windows one has backslashes to escape.
  std::string quoted = JsonText(current);
  std::string instances = current.empty() ? "null" : R"([{"name": "KSP", "path": )" + quoted + "}]";
  WriteFile(home.configHome() / "Vexlar" / "config.json",
            R"({"instances": )" + instances + R"(, "current": )" + quoted + R"(, "repos": [")" + repoURL + "\"]" +
                (downloads.empty() ? "" : R"(, "downloads": )" + downloads) + "}");
}

// Records the folder that registry() later reads, and makes it the configuration's current
// instance.
void CliWorld::useGame(const GameFixture& f) {
  game = MakeGame(home.home() / "KSP", f);
  writeConfig(game.string());
}

RunResult CliWorld::run(const std::vector<std::string>& args, const std::string& input) {
  return RunVexlar(args, home.env(), input);
}

// A registry that can't be loaded comes back as an empty one, so callers can't tell the two apart.
Registry CliWorld::registry() const {
  auto reg = LoadRegistry(game);
  return reg ? *reg : Registry{};
}

}  // namespace vexlar::test
