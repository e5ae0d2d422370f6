// The history commands: history lists the records of the selected folder,
// restore and undo plan it back to an earlier state and apply that as any
// change.
#include <iostream>

#include "app/app.h"
#include "cli/cli.h"
#include "util/format.h"
#include "version/version.h"

namespace vexlar {

namespace {

bool isYes(const std::string& a) { return a == "-y" || a == "--yes"; }

// Prints one record whole: what was asked, what changed, and the mods present right after it. The
// text is gathered first and written in one go.
void printRecord(const HistoryRecord& r) {
  std::string out = Sprintf("Change %d, %s\n", r.Number, When(r));
  out += "Asked: " + r.Asked + "\n";
  out += "Changed: " + ChangeSummary(r.Changes) + "\n";
  if (!r.Stopped.empty()) out += "Stopped part-way: " + r.Stopped + "\n";
  if (r.Mods.empty()) {
    out += "No mods were installed by Vexlar right after it.\n";
  } else {
    out += Sprintf("Mods right after it (%d):\n", static_cast<int64_t>(r.Mods.size()));
    for (const auto& [id, m] : r.Mods) {
      // Both facts can hold at once, so the pair is tested before each alone: a dependency that is
      // turned off shows "(dependency, disabled)", and an enabled mod chosen by the player shows
      // nothing.
      std::string marks = m.Auto && m.Disabled ? "  (dependency, disabled)"
                          : m.Auto                ? "  (dependency)"
                          : m.Disabled            ? "  (disabled)"
                                                  : "";
      out += Sprintf("  %-40s %s%s\n", id, dispVer(m.Version), marks);
    }
  }
  out += Sprintf("Go back to it with: vexlar restore %d\n", r.Number);
  std::cout << out;
}

// Plans the folder back to the record's state (before it, for undo) and
// applies that as any change.
int goBack(App& app, const HistoryRecord& r, bool before, bool yes, bool allowLost) {
  // before picks the side of the change: for change 7, undo plans the state just before it and
  // restore 7 the state just after it. Nothing is changed yet; an error here ends the command with
  // the folder as it was.
  auto planned = app.planGoBack(r, before);
  if (!planned) return reportError(planned.error());
  if (before) {
    std::cout << Sprintf("Undoing change %d (%s): %s\n", r.Number, When(r), ChangeSummary(r.Changes));
  } else {
    std::cout << Sprintf("Going back to the mods as they were right after change %d (%s).\n", r.Number, When(r));
  }
  // Stands for every loss, as the same option does in the change commands, so cliApply won't ask
  // about vessels.
  if (allowLost) planned->request.AcceptLost.push_back("*");
  // Recommended extras aren't unticked here, hence the false. cliApply prints the plan and, unless
  // yes is set, asks before it applies.
  return cliApply(app, yes, false, std::move(planned->request));
}

}  // namespace

int cmdHistory(App& app, const std::vector<std::string>& args) {
  // Refusing anything that isn't a number here is what lets the code below dereference the parsed
  // value without a check.
  if (args.size() > 2 || (args.size() == 2 && !ParseChangeNumber(args[1]))) {
    return reportError(Error("usage: vexlar history [<number>]"));
  }
  // Reading records needs a folder but no index, so none is downloaded for it.
  if (int rc = requireFolder(app)) return rc;
  if (args.size() == 2) {
    auto r = app.readHistory(*ParseChangeNumber(args[1]));
    if (!r) return reportError(r.error());
    printRecord(*r);
    return 0;
  }
  HistoryList list = app.History();
  std::string out;
  for (const auto& r : list.Records) {
    out += Sprintf("%d  %s  %s%s\n", r.Number, When(r), ChangeSummary(r.Changes),
                   r.Stopped.empty() ? "" : " (stopped part-way)");
  }
  for (const auto& note : list.Notes) out += "Note: " + note + "\n";
  // Printed only when there are no notes either; a note may be the reason why the list is empty.
  if (list.Records.empty() && list.Notes.empty()) out = "No changes to this game folder are recorded yet.\n";
  std::cout << out;
  return 0;
}

int cmdRestore(App& app, const std::vector<std::string>& args) {
  std::optional<int64_t> number;
  bool yes = false, wrong = false, allowLost = false;
  // Options and number may come in any order. Only the first number is taken: in "restore 3 4" the
  // 4 falls through to wrong, and the usage is shown instead of a guess.
  for (size_t i = 1; i < args.size(); ++i) {
    if (isYes(args[i])) {
      yes = true;
    } else if (args[i] == "--allow-lost-vessels") {
      allowLost = true;
    } else if (!number && ParseChangeNumber(args[i])) {
      number = ParseChangeNumber(args[i]);
    } else {
      wrong = true;
    }
  }
  if (wrong || !number) return reportError(Error("usage: vexlar restore <number> [-y]"));
  if (int rc = requireFolder(app)) return rc;
  // Planning back to an earlier state goes through the index, unlike listing the history.
  if (int rc = requireIndex(app)) return rc;
  auto r = app.readHistory(*number);
  if (!r) return reportError(r.error());
  return goBack(app, *r, false, yes, allowLost);
}

int cmdUndo(App& app, const std::vector<std::string>& args) {
  bool yes = false, allowLost = false;
  for (size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--allow-lost-vessels") {
      allowLost = true;
      continue;
    }
    // Undo takes no number, since it works on the newest change; a number given here ends in the
    // usage text.
    if (!isYes(args[i])) return reportError(Error("usage: vexlar undo [-y]"));
    yes = true;
  }
  if (int rc = requireFolder(app)) return rc;
  if (int rc = requireIndex(app)) return rc;
  auto r = app.newestHistory();
  if (!r) return reportError(r.error());
  // Passes true for before, which is the difference from restore: the chosen change itself is
  // taken back.
  return goBack(app, *r, true, yes, allowLost);
}

}  // namespace vexlar
