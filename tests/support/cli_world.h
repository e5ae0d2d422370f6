#pragma once

#include <map>
#include <string>
#include <vector>

#include "instance/registry.h"
#include "support/archives.h"
#include "support/http_server.h"
#include "support/process.h"
#include "support/world.h"

namespace vexlar::test {

// The world of a console end-to-end test: a temporary home whose
// configuration lists one repository on a loopback server, mod archives
// served by the same server, and a fixture game folder.
struct CliWorld {
  TempHome home;
  HttpServer server;
  std::string repoURL;
  fs::path game;
  std::vector<std::string> ckans;
  std::string counts;
  // The configuration's "downloads" object (JSON), none when empty: set
  // before useGame or writeConfig.
  std::string downloads;

  explicit CliWorld(std::vector<std::string> mods = {}, std::string downloadCounts = "");

  // A release whose zip holds the files (path: contents) and is served at
  // /mods/<id>-<version>.zip; extra is more JSON for its .ckan. Returns the
  // archive's address.
  std::string addMod(const std::string& id, const std::string& version,
                     const std::map<std::string, std::string>& files, const std::string& extra = "");
  // Serves the repository archive with every release added so far.
  void publish();
  void writeConfig(const std::string& current);
  void useGame(const GameFixture& f);
  RunResult run(const std::vector<std::string>& args, const std::string& input = "");
  // The game folder's registry as it is on disk.
  Registry registry() const;
};

}  // namespace vexlar::test
