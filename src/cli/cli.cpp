#include "cli/cli.h"

#include <array>
#include <iostream>

#include "app/app.h"
#include "build_info.h"
#include "util/format.h"

namespace vexlar {

const std::string_view kUsage =
    "Vexlar: a mod manager for Kerbal Space Program 1\n"
    "\n"
    "Usage: vexlar <command> [arguments]\n"
    "\n"
    "  (no command)            open the app\n"
    "  serve [-port N]         run the web UI for a browser tab, never auto-quit\n"
    "  list [--all]            installed mods (--all: every known mod)\n"
    "  search <words>          find mods compatible with your game\n"
    "  info <id>               details for one mod\n"
    "  install <id>[=ver] ...  install mods (and what they need)\n"
    "                          --no-recommends skips recommended extras, -y skips the prompt,\n"
    "                          --replace moves unmanaged files in the way to a backup folder\n"
    "  remove <id> ...         remove mods\n"
    "  upgrade [<id> ...|--all] update mods\n"
    "  reinstall <id> ...      reinstall mods\n"
    "  instances               list game folders; use <path> to switch; detect to search\n"
    "  refresh                 download the latest mod index\n"
    "  sets                    list the recommended mod sets built into Vexlar\n"
    "  saves                   list saved modpacks\n"
    "  save <name> [--all]     save the installed mods as a modpack (--all: dependencies too)\n"
    "  load <name> [-y]        install a saved modpack or a built-in set (vexlar load essentials)\n"
    "  export <file.ckan>      write the installed mod list to a modpack file\n"
    "  import <file.ckan> [-y] install a modpack file\n"
    "  version                 print the version\n";

namespace {

// Command words whose commands this build does not carry yet.
constexpr std::array<std::string_view, 20> kCommands = {
    "use",     "instances", "detect", "refresh", "list",    "search", "info",
    "install", "remove",    "upgrade", "reinstall", "save",  "export", "load",
    "import",  "saves",     "sets",   "presets", "help",    "version"};

}  // namespace

int runCLI(const std::vector<std::string>& args) {
  const std::string& word = args.at(0);
  if (word == "help") {
    std::cout << kUsage;
    return 0;
  }
  if (word == "version") {
    std::cout << "Vexlar " << kProgramVersion << "\n";
    return 0;
  }
  auto app = NewApp();
  bool known = false;
  for (auto c : kCommands) known = known || c == word;
  if (!known) {
    std::cerr << Sprintf("Unknown command %q.\n\n", word) << kUsage;
    return 2;
  }
  std::cerr << Sprintf("Error: the %s command is not available in this build of Vexlar yet\n", word);
  return 1;
}

}  // namespace vexlar
