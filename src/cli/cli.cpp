/*
 * Runs one console command and holds the helpers the commands share. runCLI answers help, version
 * and ids by itself, then fetches the application state, prints what is pending about the folder
 * and looks the word up in a table of handlers. Handlers call the require functions first and end
 * with an exit code, often that of reportError. Long work goes through runSync, which polls a
 * background job, echoes its log and turns its failure into an error whose kind tells the caller
 * what to ask.
 */
#include "cli/cli.h"

#include <chrono>
#include <cstdint>
#include <iostream>

#include "app/app.h"
#include "app/index_age.h"
#include "build_info.h"
#include "cli/progress_line.h"
#include "index/fetch_repos.h"
#include "platform/terminal.h"
#include "util/files.h"
#include "util/format.h"
#include "util/unicode.h"

namespace vexlar {

// Kept by hand apart from kCommands, so a new command needs an entry in both. help prints it to
// standard output, an unknown command to standard error. The words ids and presets work without
// being listed.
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
    "  vessels                 the game's saves: their vessels, craft files and the mods they use\n"
    "  install <id>[=ver] ...  install mods (and what they need), or a release's own .ckan file\n"
    "                          --no-recommends skips recommended extras, -y skips the prompt,\n"
    "                          --replace moves unmanaged files in the way to a backup folder,\n"
    "                          --allow-lost-vessels goes on when saves would lose vessels\n"
    "  remove <id> ...         remove mods\n"
    "  upgrade [<id> ...|--all] update mods\n"
    "  reinstall <id> ...      reinstall mods\n"
    "  replace <id> ...|--all  replace mods by the mods that succeed them\n"
    "  hold <id> ...           keep mods at their version\n"
    "  unhold <id> ...         let held mods change again\n"
    "  disable <id> ... [-y]   turn mods off without uninstalling them (and what needs them)\n"
    "  enable <id> ... [-y]    turn disabled mods back on (and what they need)\n"
    "  instances               list game folders; use <path> to switch; detect to search\n"
    "  refresh                 download the latest mod index\n"
    "  sets                    list the recommended mod sets built into Vexlar\n"
    "  saves                   list saved modpacks\n"
    "  save <name> [--all]     save the installed mods as a modpack (--all: dependencies too)\n"
    "  load <name> [-y]        install a saved modpack or a built-in set (vexlar load essentials)\n"
    "  switch <name> [-y]      enable exactly a saved modpack's mods, disabling the others\n"
    "  export <file>           write the installed mods to a modpack (.ckan) or a list for people\n"
    "                          (.txt, .md, .bbcode, .csv); --format ckan|text|markdown|bbcode|csv\n"
    "                          overrides the name; - writes to the console (text unless --format)\n"
    "  import <file.ckan> [-y] install a modpack file\n"
    "  cache import <path> ... add zips already downloaded (files, folders) to the cache\n"
    "  history [<n>]           the changes made to this game folder, newest first (<n>: one whole)\n"
    "  restore <n> [-y]        put the mods back as they were right after change <n>\n"
    "  undo [-y]               put the mods back as they were before the newest change\n"
    "  version                 print the version\n";

namespace {

using Handler = int (*)(App&, const std::vector<std::string>&);

// One row of the dispatch table: the word typed and the function that gets the whole argument
// list, word included.
struct Command {
  std::string_view word;
  Handler run;
};

// Searched from the top for an exact match. sets and presets share a handler; help, version and
// ids are missing because runCLI deals with them before the search.
constexpr Command kCommands[] = {
    {"use", cmdUse},         {"instances", cmdInstances}, {"detect", cmdDetect}, {"refresh", cmdRefresh},
    {"list", cmdList},       {"search", cmdSearch},       {"info", cmdInfo},     {"install", cmdInstall},
    {"remove", cmdRemove},   {"upgrade", cmdUpgrade},     {"reinstall", cmdReinstall}, {"replace", cmdReplace},
    {"hold", cmdHold},       {"unhold", cmdUnhold},       {"disable", cmdDisable}, {"enable", cmdEnable},
    {"save", cmdSave},       {"switch", cmdSwitch},
    {"export", cmdExport},   {"load", cmdLoad},           {"import", cmdImport}, {"saves", cmdSaves},
    {"sets", cmdSets},       {"presets", cmdSets},        {"history", cmdHistory}, {"restore", cmdRestore},
    {"undo", cmdUndo},       {"vessels", cmdVessels},     {"cache", cmdCache},
};

}  // namespace

bool IsCkanFile(std::string_view arg) {
  // The length test keeps size() - 5 from wrapping round and turns down a bare ".ckan"; "a.ckan",
  // with 6 characters, passes.
  if (arg.size() <= 5 || !EqualFoldASCII(arg.substr(arg.size() - 5), ".ckan")) return false;
  // With an error code the check doesn't throw for a path that can't be examined; the answer is
  // then false, and install takes the argument for an identifier.
  std::error_code ec;
  return std::filesystem::is_regular_file(PathFromUTF8(arg), ec);
}

bool hasYes(const std::vector<std::string>& args) {
  for (size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "-y" || args[i] == "--yes") return true;
  }
  return false;
}

std::vector<std::string_view> CommandWords() {
  // The three words runCLI handles outside the table are added by hand.
  std::vector<std::string_view> words{"help", "version", "ids"};
  for (const Command& c : kCommands) words.push_back(c.word);
  return words;
}

void printRecovered(App& app) {
  if (app.recovered.empty()) return;
  std::cout << app.recovered << "\n" << std::flush;
  // Emptied so that a later call prints nothing.
  app.recovered.clear();
}

void printWarnings(const App& app) {
  if (!app.reg || app.game.empty()) return;
  // Standard output and standard error are separate streams; flushing the first keeps the warnings
  // after the text already written.
  std::cout.flush();
  for (const auto& w : app.reg->Warnings()) std::cerr << "Warning: " << w << "\n";
}

int reportError(const Error& e) {
  std::cout.flush();
  std::cerr << "Error: " << e.message << "\n";
  return 1;
}

// Polls the job until its status is no longer "running". Each round takes one snapshot, prints the
// log lines not yet shown and, on a terminal that can redraw, puts the progress line beneath them.
Status runSync(App& app, const std::string& title, JobWork work) {
  auto job = app.RunJob(title, std::move(work));
  // Redirected output gets the log lines alone, without progress or escape sequences.
  const bool live = StdoutRedraws();
  bool drawn = false;
  // How many log lines are out already. With 3 written and 5 in the snapshot, entries 3 and 4 are
  // printed next.
  size_t written = 0;
  for (uint64_t tick = 0;; ++tick) {
    JobView v = job->Snapshot();
    std::string out;
    // The progress line goes before new log lines and at the end, so the
    // screen keeps only the log.
    if (drawn && (written < v.Log.size() || v.Status != "running")) {
      // Back to the first column, then clear to the end of the line.
      out += "\r\x1b[K";
      drawn = false;
    }
    // Done before the status is looked at, so the last lines of an ended job still come out.
    for (; written < v.Log.size(); ++written) out += v.Log[written] + "\n";
    // A job that ends within one poll never shows the line.
    if (live && v.Status == "running" && tick > 0) {
      // Overwrites the previous progress line in place; the closing escape clears what is left of
      // a longer one.
      out += "\r" + progressLine(v, TerminalWidth(), tick) + "\x1b[K";
      drawn = true;
    }
    std::cout << out;
    std::cout.flush();
    if (v.Status != "running") {
      // Of the ended states, only "failed" gives an error.
      if (v.Status != "failed") return {};
      Error e(v.Error);
      if (!v.NeedOverwrite.empty()) {
        e.kind = ErrorKind::InTheWay;
        e.files.assign(v.NeedOverwrite.begin(), v.NeedOverwrite.end());
      }
      // Comes second, so if both lists are filled the lost vessels win, in kind and in files.
      // cliApply asks about those first.
      if (!v.LostVessels.empty()) {
        e.kind = ErrorKind::LostVessels;
        e.files.assign(v.LostVessels.begin(), v.LostVessels.end());
      }
      return Fail(std::move(e));
    }
    // The progress line is redrawn every 150 ms; the end is seen at once.
    job->waitEnded(std::chrono::milliseconds(150));
  }
}

int requireFolder(App& app) {
  if (app.game.empty()) {
    return reportError(Error("no KSP folder selected. Run: vexlar use <path to Kerbal Space Program>"));
  }
  return 0;
}

int requireIndex(App& app) {
  // Costs nothing when an index is loaded, so commands can call it without checking.
  if (app.idx) return 0;
  std::cout << "Downloading the mod index for the first time...\n";
  auto st = runSync(app, "Downloading mod index", [&app](Job& j) { return app.RefreshIndex(j); });
  if (!st) return reportError(st.error());
  return 0;
}

void warnOldIndex(const App& app) {
  if (!app.idx) return;
  std::string line = StaleIndexLine(Time::Now(), LastChecks(PathFromUTF8(app.cache), app.cfg.Repos));
  // An empty line means there is nothing to warn about.
  if (line.empty()) return;
  std::cout.flush();
  std::cerr << line << "\n";
}

int runCLI(const std::vector<std::string>& args) {
  // Throws when args is empty, so the caller has to pass at least the command word.
  const std::string& word = args.at(0);
  if (word == "help") {
    std::cout << kUsage;
    return 0;
  }
  if (word == "version") {
    std::cout << "Vexlar " << kProgramVersion << "\n";
    return 0;
  }
  // Must stay above ProcessApp, because ids works without application state.
  if (word == "ids") return cmdIds(args);
  App& app = ProcessApp();
  printRecovered(app);
  // use tells those of the folder it selects.
  if (word != "use") printWarnings(app);
  for (const Command& c : kCommands) {
    if (c.word == word) return c.run(app, args);
  }
  std::cerr << Sprintf("Unknown command %q.\n\n", word) << kUsage;
  // A code of its own, so scripts can tell a mistyped command from one that failed with 1.
  return 2;
}

}  // namespace vexlar
