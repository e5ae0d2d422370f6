#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "app/jobs.h"
#include "resolve/plan.h"
#include "util/error.h"

namespace vexlar {

struct App;
struct Module;

// The console tool's usage text, 38 lines.
extern const std::string_view kUsage;

// Every command word the dispatcher takes.
std::vector<std::string_view> CommandWords();

// Whether a command-line argument names an existing .ckan file (the name's
// ending in any letter case): a release or modpack to install from.
bool IsCkanFile(std::string_view arg);

// Runs one command; returns the exit code: 0 success, 1 a reported error,
// 2 an unknown command.
int runCLI(const std::vector<std::string>& args);

// Runs work as a background job and echoes its log lines to standard output
// until it ends. A failed job gives its error text, or the files-in-the-way
// error with the job's list of files.
Status runSync(App& app, const std::string& title, JobWork work);

// Prints, once, the line saying what was done about an interrupted change
// to the selected folder, when there is one.
void printRecovered(App& app);

// Writes "Warning: <text>" to standard error for each damaged entry of the
// selected folder's registry.
void printWarnings(const App& app);

// Writes "Error: <text>" to standard error; returns 1.
int reportError(const Error& e);

// The checks before a command that works on the selected folder: a folder is
// selected, and an index is loaded (downloaded first when there is none).
// Returns 0 when the command may go on, else the exit code.
int requireFolder(App& app);
int requireIndex(App& app);
// Writes StaleIndexLine to standard error when the index is more than a week
// old: the console never refreshes it by itself.
void warnOldIndex(const App& app);

// The read-only commands.
int cmdUse(App& app, const std::vector<std::string>& args);
int cmdInstances(App& app, const std::vector<std::string>& args);
int cmdDetect(App& app, const std::vector<std::string>& args);
int cmdRefresh(App& app, const std::vector<std::string>& args);
int cmdList(App& app, const std::vector<std::string>& args);
int cmdSearch(App& app, const std::vector<std::string>& args);
int cmdInfo(App& app, const std::vector<std::string>& args);
// Each game save's vessels and craft files with the mods whose parts they
// use, then the vessels and craft files already broken.
int cmdVessels(App& app, const std::vector<std::string>& args);

// Prints mod identifiers from the index cache, or with --packs the saved
// modpacks and built-in sets, that begin with a prefix; for shell completion.
// Builds no application state.
int cmdIds(const std::vector<std::string>& args);

// The change commands: install, remove, upgrade, reinstall, replace, and
// disable and enable (turning mods off without uninstalling them, and on).
int cmdInstall(App& app, const std::vector<std::string>& args);
int cmdRemove(App& app, const std::vector<std::string>& args);
int cmdUpgrade(App& app, const std::vector<std::string>& args);
int cmdReinstall(App& app, const std::vector<std::string>& args);
int cmdReplace(App& app, const std::vector<std::string>& args);
int cmdDisable(App& app, const std::vector<std::string>& args);
int cmdEnable(App& app, const std::vector<std::string>& args);
// hold and unhold: mark installed mods to keep at their release, or not.
int cmdHold(App& app, const std::vector<std::string>& args);
int cmdUnhold(App& app, const std::vector<std::string>& args);

// The modpack and set commands: save, saves, sets (presets), load, switch,
// export, import.
int cmdSave(App& app, const std::vector<std::string>& args);
int cmdSaves(App& app, const std::vector<std::string>& args);
int cmdSets(App& app, const std::vector<std::string>& args);
int cmdLoad(App& app, const std::vector<std::string>& args);
// Makes the folder's enabled mods those of a saved modpack: the others are
// turned off and kept, the pack's mods that are off turned on.
int cmdSwitch(App& app, const std::vector<std::string>& args);
int cmdExport(App& app, const std::vector<std::string>& args);
int cmdImport(App& app, const std::vector<std::string>& args);
// cache import: archives already on disk into the download cache.
int cmdCache(App& app, const std::vector<std::string>& args);
// Installs a modpack read from a file as import does: its notes, then the
// plan through cliApply; allowLost accepts what the change loses of the
// game's saves.
int installModpack(App& app, const std::string& file, const Module& pack, bool skipConfirm, bool allowLost);
// Whether -y or --yes is among the arguments after the command word.
bool hasYes(const std::vector<std::string>& args);

// The history commands: history, restore, undo.
int cmdHistory(App& app, const std::vector<std::string>& args);
int cmdRestore(App& app, const std::vector<std::string>& args);
int cmdUndo(App& app, const std::vector<std::string>& args);

// Plans the request, prints the plan, asks (unless skipConfirm) and applies
// it as the job "Applying changes", offering once to move files in the way.
// noRecommends unticks the recommended extras. Returns the exit code.
int cliApply(App& app, bool skipConfirm, bool noRecommends, Request req);
void printPlan(const Plan& plan);

}  // namespace vexlar
