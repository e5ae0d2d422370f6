/*
 * Turns the words of a console command into a change of the selected folder's mods. The change
 * commands share changeCommand, which sorts the arguments into one Request and hands it to
 * cliApply; a modpack file leaves earlier, through installModpack. cliApply plans the request,
 * prints the plan, asks, and applies it as a job, asking again and retrying when the job stops
 * over lost vessels or files in the way. The player's answers are written into the Request, so a
 * retry carries them. Holding and unholding need no plan and go straight to the registry's
 * entries.
 */
#include <algorithm>
#include <iostream>

#include "app/app.h"
#include "app/human_size.h"
#include "app/vessels.h"
#include "cli/cli.h"
#include "resolve/resolve.h"
#include "saves/ckan_file.h"
#include "util/files.h"
#include "util/format.h"
#include "util/unicode.h"
#include "version/version.h"

namespace vexlar {

namespace {

// Reads one answer; yes only for "y" or "yes", without regard to case and
// surrounding white space. End of input is a no.
bool askYes(const std::string& prompt) {
  // The prompt has no line end, so it is flushed to be on screen before the read waits.
  std::cout << prompt << std::flush;
  std::string line;
  if (!std::getline(std::cin, line)) return false;
  size_t a = line.find_first_not_of(" \t\r\n\f\v");
  size_t b = line.find_last_not_of(" \t\r\n\f\v");
  // A blank line leaves a at npos and counts as an empty answer, hence a no. For " Yes\r" a is 1
  // and b is 3, so three characters are kept and lowered to "yes".
  std::string answer = a == std::string::npos ? "" : ToLower(line.substr(a, b - a + 1));
  return answer == "y" || answer == "yes";
}

// The plan's items point into index, which it sets.
Plan makePlan(App& app, const Request& req, std::shared_ptr<const Index>& index) {
  // With no registry loaded, the plan is made with default criteria against an empty registry, as
  // if nothing were installed.
  Criteria criteria = app.reg ? app.reg->Criteria(app.version) : Criteria{};
  Registry none;
  // Handed back to the caller because the index has to live as long as the plan is read.
  index = IndexFor(app.idx, req);
  Plan plan = resolveWith(*index, app.reg ? *app.reg : none, criteria,
                          [&app](const Module& m) { return app.IsCached(m); }, false, req);
  for (auto& s : app.LostVesselsOf(plan).sentences) plan.LostVessels.push_back(std::move(s));
  return plan;
}

const char* const kLostQuestion = "Go on and lose them? [y/N] (or rerun with --allow-lost-vessels) ";

// A change that loses vessels goes on only when the player accepts the loss:
// with --allow-lost-vessels, or by answering yes (-y doesn't answer it).
// Accepted sentences go into the request, which the apply checks again.
bool acceptLoss(Request& req, const std::vector<std::string>& sentences) {
  // Already accepted, for instance by the "*" of --allow-lost-vessels: go on without a question.
  if (LossAccepted(sentences, req.AcceptLost)) return true;
  if (!askYes(kLostQuestion)) return false;
  // Adds the sentences the player saw rather than "*", so this yes doesn't stand for losses that
  // come up later.
  req.AcceptLost.insert(req.AcceptLost.end(), sentences.begin(), sentences.end());
  return true;
}

// Goes over the arguments twice. The first pass reads the .ckan files given to install, since a
// modpack among them takes another path altogether; the second sorts options and identifiers into
// the request. args[0] decides which list an identifier goes to.
int changeCommand(App& app, const std::vector<std::string>& args) {
  // The folder comes first, so that a run without one ends before an index is downloaded.
  if (int rc = requireFolder(app)) return rc;
  if (int rc = requireIndex(app)) return rc;
  const std::string& word = args[0];
  if (word == "install" || word == "upgrade") warnOldIndex(app);
  Request req;
  bool yes = false, noRecommends = false;
  // A modpack file given to install is installed as import installs it.
  std::optional<std::pair<std::string, Module>> pack;
  // Counts install's arguments that don't start with "-", files and identifiers alike, to tell
  // whether a modpack was given on its own.
  size_t named = 0;
  for (size_t i = 1; i < args.size(); ++i) {
    if (word != "install" || args[i].starts_with("-")) continue;
    ++named;
    if (!IsCkanFile(args[i])) continue;
    auto text = ReadFile(PathFromUTF8(args[i]));
    if (!text) return reportError(text.error());
    auto file = ReadCkanFile(*text);
    if (!file) return reportError(Errorf("%s isn't a mod release or a modpack Vexlar can read", args[i]));
    if (file->modpack) {
      // A second modpack would replace the first here, but then named is at least 2 and the
      // command is refused below.
      pack.emplace(args[i], std::move(file->record));
      continue;
    }
    // A single release needs both halves: the Install entry asks for it, and Releases carries the
    // file's own record to the planning.
    Request one = InstallFromFile(file->record);
    req.Install.push_back(one.Install.front());
    req.Releases.push_back(std::move(one.Releases.front()));
  }
  if (pack) {
    // For "install a.ckan Foo" with a modpack in a.ckan, named is 2, and nothing is installed.
    if (named > 1) return reportError(Errorf("install the modpack %s on its own: vexlar install %s", pack->first, pack->first));
    // This path returns before the option loop below, so it has to look for its options itself.
    bool allowLost = std::find(args.begin() + 1, args.end(), "--allow-lost-vessels") != args.end();
    return installModpack(app, pack->first, pack->second, hasYes(args), allowLost);
  }
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "-y" || a == "--yes") {
      yes = true;
    } else if (a == "--all") {
      (word == "replace" ? req.Replace : req.Upgrade).push_back("*");
    } else if (a == "--replace") {
      req.Overwrite = true;
    } else if (a == "--no-recommends") {
      noRecommends = true;
    } else if (a == "--allow-lost-vessels") {
      req.AcceptLost.push_back("*");
    } else if (word == "install") {
      if (IsCkanFile(a)) continue;  // read above
      // Splits at the first "=": "Foo=1.2" has eq 3 and gives Foo with version 1.2, while plain
      // "Foo" gives an empty version.
      size_t eq = a.find('=');
      req.Install.push_back(eq == std::string::npos ? InstallReq{a, ""} : InstallReq{a.substr(0, eq), a.substr(eq + 1)});
    } else if (word == "remove") {
      req.Remove.push_back(a);
    } else if (word == "upgrade") {
      req.Upgrade.push_back(a);
    } else if (word == "replace") {
      req.Replace.push_back(a);
    } else if (word == "disable") {
      req.Disable.push_back(a);
    } else if (word == "enable") {
      req.Enable.push_back(a);
    } else {
      req.Reinstall.push_back(a);
    }
  }
  // A bare upgrade means every mod, as --all does. replace, disable and enable have no such
  // default and answer with their usage.
  if (word == "upgrade" && req.Upgrade.empty()) req.Upgrade.push_back("*");
  if (word == "replace" && req.Replace.empty()) return reportError(Error("usage: vexlar replace <id> ...|--all"));
  if (word == "disable" && req.Disable.empty()) return reportError(Error("usage: vexlar disable <id> ... [-y]"));
  if (word == "enable" && req.Enable.empty()) return reportError(Error("usage: vexlar enable <id> ... [-y]"));
  return cliApply(app, yes, noRecommends, req);
}

// Where an install's archive comes from and its size, "(spacedock.info,
// 62 KB)", or "(cached)" when it is in the cache already.
std::string downloadText(const PlanItem& item) {
  // The cache is asked about first, because a cached archive needs no download whatever its host
  // and size.
  if (item.Cached) return "(cached)";
  if (item.Host.empty()) return "(" + humanSize(item.Size) + ")";
  return "(" + item.Host + ", " + humanSize(item.Size) + ")";
}

// hold and unhold: every identifier is checked before any is marked.
int holdCommand(App& app, const std::vector<std::string>& args, bool held) {
  std::vector<std::string> ids(args.begin() + 1, args.end());
  if (ids.empty()) return reportError(Errorf("usage: vexlar %s <id> ...", args[0]));
  if (int rc = requireFolder(app)) return rc;
  // Marks all identifiers in one call; on an error none of the lines below is printed.
  if (auto st = app.SetHeld(ids, held); !st) return reportError(st.error());
  std::string out;
  for (const auto& id : ids) {
    auto e = app.reg->Installed.find(id);
    // A disabled mod isn't found under Installed, so it is looked up among the disabled ones. An
    // entry without release data is passed over without a line.
    const Installed* entry = e != app.reg->Installed.end() ? &e->second : app.reg->DisabledOf(id);
    if (entry == nullptr || !entry->Module) continue;
    const Module& m = *entry->Module;
    out += held ? Sprintf("%s is held at %s.\n", m.Name, dispVer(m.Version)) : Sprintf("%s is no longer held.\n", m.Name);
  }
  std::cout << out;
  return 0;
}

}  // namespace

void printPlan(const Plan& plan) {
  std::string out;
  for (const auto& item : plan.Items) {
    // Items that aren't optional get three blanks, as wide as "[x]", so the columns line up. Mark
    // 3, space, action 8 and space make 13 columns, which is the indent of the note under the
    // name.
    std::string mark = !item.Optional ? "   " : (item.Selected ? "[x]" : "[ ]");
    std::string reason = item.Reason;
    std::string by;
    for (size_t i = 0; i < item.By.size(); ++i) by += (i ? ", " : "") + item.By[i];
    if (item.Reason == "replaced") {
      // The same reason reads from either side: a removed mod is "replaced by B", the incoming one
      // "replaces A". Other reasons put the names in brackets, as in "recommends (A, B)".
      reason = (item.Action == "remove" ? "replaced by " : "replaces ") + by;
    } else if (!by.empty()) {
      reason += " (" + by + ")";
    }
    // Only what downloads says where from: a move of kept files has no archive.
    if (!item.installs() || item.moves()) {
      // A removal has no new version, so the installed one is shown.
      out += Sprintf("%s %-8s %-32s %-12s %s\n", mark, item.Action, item.Name,
                     dispVer(item.installs() ? item.Version : item.FromVersion), reason);
    } else if (item.Action == "upgrade" || item.Action == "downgrade") {
      out += Sprintf("%s %-8s %-32s %s -> %s  %s %s\n", mark, item.Action, item.Name, dispVer(item.FromVersion),
                     dispVer(item.Version), reason, downloadText(item));
    } else {
      out += Sprintf("%s %-8s %-32s %-12s %s %s\n", mark, item.Action, item.Name, dispVer(item.Version), reason,
                     downloadText(item));
    }
    // Why the plan differs from its default here, under the name.
    if (!item.Note.empty()) out += Sprintf("%13s%s\n", "", item.Note);
  }
  for (const auto& c : plan.Choices) {
    std::string ids;
    for (size_t i = 0; i < c.Candidates.size(); ++i) ids += (i ? " | " : "") + c.Candidates[i].ID;
    out += Sprintf("    choice for %s: %s (picked %s)\n", c.Label, ids, c.Chosen);
  }
  for (const auto& w : plan.LostVessels) out += "Warning: " + w + "\n";
  for (const auto& w : plan.Warnings) out += "Note: " + w + "\n";
  for (const auto& p : plan.Problems) out += "Problem: " + p + "\n";
  if (plan.Download >= 1) out += Sprintf("Download: %s\n", humanSize(plan.Download));
  std::cout << out;
}

// Takes the request by value, because the answers given on the way are written into it.
int cliApply(App& app, bool skipConfirm, bool noRecommends, Request req) {
  std::shared_ptr<const Index> index;
  Plan plan = makePlan(app, req, index);
  // The first plan is needed to learn which recommended extras there are; each is then turned off
  // by identifier and the request planned afresh.
  if (noRecommends) {
    for (const auto& item : plan.Items) {
      if (item.Optional && item.Reason == "recommends") req.Optional[item.ID] = false;
    }
    plan = makePlan(app, req, index);
  }
  printPlan(plan);
  if (!plan.Ready) {
    // Without problems there is just nothing to change, which is a success. Problems were already
    // printed by printPlan and give exit code 1.
    if (plan.Problems.empty()) {
      std::cout << "Nothing to do.\n";
      return 0;
    }
    return 1;
  }
  // The question about lost vessels takes the place of the ordinary one, even with -y. When the
  // loss was accepted beforehand, no question is put at all.
  if (!plan.LostVessels.empty()) {
    if (!acceptLoss(req, plan.LostVessels)) {
      std::cout << "\nNothing was changed.\n";
      return 1;
    }
  } else if (!skipConfirm && !askYes("Continue? [y/N] ")) {
    std::cout << "Cancelled.\n";
    return 0;
  }
  // The job gets a copy of req taken at each call, so a retry sees what was added to it since the
  // last one.
  auto apply = [&] {
    return runSync(app, "Applying changes", [&app, req](Job& j) { return app.Apply(j, req); });
  };
  Status st = apply();
  // Known only once the downloads were in: an upgrade's new release lacks
  // parts that vessels use.
  if (!st && st.error().kind == ErrorKind::LostVessels) {
    // For this kind of error, files holds the sentences about the vessels, not paths.
    for (const auto& s : st.error().files) std::cout << "Warning: " << s << "\n";
    if (!acceptLoss(req, st.error().files)) {
      std::cout << "\nNothing was changed.\n";
      return 1;
    }
    st = apply();
  }
  // Checked after the vessels, since the retry above can itself stop over files in the way. Each
  // question comes up at most once; an error left after that is reported.
  if (!st && st.error().kind == ErrorKind::InTheWay) {
    std::cout << st.error().message << "\n";
    if (!askYes("Move those files to a backup folder and continue? [y/N] (or rerun with --replace) ")) {
      std::cout << "\nNothing was changed.\n";
      return 1;
    }
    req.Overwrite = true;
    st = apply();
  }
  if (!st) return reportError(st.error());
  return 0;
}

// These wrappers pass args on whole, because changeCommand tells the commands apart by args[0].
int cmdInstall(App& app, const std::vector<std::string>& args) { return changeCommand(app, args); }
int cmdRemove(App& app, const std::vector<std::string>& args) { return changeCommand(app, args); }
int cmdUpgrade(App& app, const std::vector<std::string>& args) { return changeCommand(app, args); }
int cmdReinstall(App& app, const std::vector<std::string>& args) { return changeCommand(app, args); }
int cmdReplace(App& app, const std::vector<std::string>& args) { return changeCommand(app, args); }
int cmdDisable(App& app, const std::vector<std::string>& args) { return changeCommand(app, args); }
int cmdEnable(App& app, const std::vector<std::string>& args) { return changeCommand(app, args); }
int cmdHold(App& app, const std::vector<std::string>& args) { return holdCommand(app, args, true); }
int cmdUnhold(App& app, const std::vector<std::string>& args) { return holdCommand(app, args, false); }

}  // namespace vexlar
