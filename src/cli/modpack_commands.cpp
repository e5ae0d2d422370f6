/*
 * Turns modpacks into installs and installs into modpacks or mod lists on the command line. The
 * commands that apply a pack check the folder and the index, get a Module by name or from a file,
 * have the App plan it and hand the plan's request to cliApply. A check that returns nonzero ends
 * the command, and its number becomes the command's own result. Failures go through reportError,
 * whose value is returned the same way.
 */
#include <iostream>
#include <optional>

#include "app/app.h"
#include "cli/cli.h"
#include "saves/ckan_file.h"
#include "util/files.h"
#include "util/format.h"

namespace vexlar {

namespace {

// The arguments after the command word that don't begin with "-", joined by
// single spaces.
std::string nameWords(const std::vector<std::string>& args) {
  std::string name;
  // Kept apart from name.empty() so that an empty argument still counts as a word: "" and "a" give
  // " a".
  bool first = true;
  for (size_t i = 1; i < args.size(); ++i) {
    if (args[i].starts_with("-")) continue;
    if (!first) name += " ";
    first = false;
    name += args[i];
  }
  return name;
}

// Compares whole arguments, so "--yes=1" is no match for "--yes". The default from skips the
// command word; cmdImport passes 2 to skip the file as well, so a file called "-y" doesn't answer
// the confirmation.
bool hasArg(const std::vector<std::string>& args, std::initializer_list<std::string_view> words, size_t from = 1) {
  for (size_t i = from; i < args.size(); ++i) {
    for (auto w : words) {
      if (args[i] == w) return true;
    }
  }
  return false;
}

}  // namespace

// An empty name isn't refused here but goes to CreateSave as it is. The hint prints the ID that
// came back, not the words typed.
int cmdSave(App& app, const std::vector<std::string>& args) {
  if (int rc = requireFolder(app)) return rc;
  auto saved = app.CreateSave(nameWords(args), hasArg(args, {"--all"}));
  if (!saved) return reportError(saved.error());
  std::cout << Sprintf("Saved %d mods as %q. Load it with: vexlar load %s\n", saved->Mods, saved->Name, saved->ID);
  return 0;
}

int cmdSaves(App& app, const std::vector<std::string>&) {
  auto saves = app.ListSaves();
  if (saves.empty()) {
    std::cout << "No saved modpacks yet. Try: vexlar save <name>\n";
    return 0;
  }
  std::string out;
  for (const auto& s : saves) {
    // Takes the first ten characters of SavedAt; a shorter text is taken whole, since substr from
    // 0 can't throw. The widths pad but never cut, so a long ID pushes its line to the right.
    out += Sprintf("%-30s %3d mods   KSP %-8s saved %s\n", s.ID, s.Mods, s.Version, s.SavedAt.substr(0, 10));
  }
  std::cout << out;
  return 0;
}

int cmdSets(App& app, const std::vector<std::string>&) {
  std::string out;
  for (const auto& p : app.PresetList()) {
    out += Sprintf("%-14s %-12s %2d mods   %s\n", p.ID, p.Category, static_cast<int64_t>(p.Mods.size()), p.Abstract);
  }
  std::cout << out;
  return 0;
}

// Looks up the slug of the typed name among the saves first and the sets second, so a save hides a
// set with the same ID.
int cmdLoad(App& app, const std::vector<std::string>& args) {
  if (int rc = requireFolder(app)) return rc;
  if (int rc = requireIndex(app)) return rc;
  std::string name = nameWords(args);
  std::string id = slugify(name);
  Module pack;
  if (auto save = app.readSave(id)) {
    pack = std::move(save->pack);
  } else if (const Preset* set = presetByID(id)) {
    // The set is reached through a pointer to const, so its pack is copied, where the save's is
    // moved.
    pack = set->pack;
  } else {
    return reportError(Errorf("no save or set called %q; vexlar saves and vexlar sets list them", name));
  }
  auto planned = app.planModpack(pack);
  if (!planned) return reportError(planned.error());
  // Has to happen before the request is moved into cliApply.
  if (hasArg(args, {"--allow-lost-vessels"})) planned->request.AcceptLost.push_back("*");
  return cliApply(app, hasArg(args, {"-y", "--yes"}), false, std::move(planned->request));
}

// Takes saved modpacks only, no sets, and plans with planSwitch where cmdLoad uses planModpack.
int cmdSwitch(App& app, const std::vector<std::string>& args) {
  if (int rc = requireFolder(app)) return rc;
  if (int rc = requireIndex(app)) return rc;
  std::string name = nameWords(args);
  if (name.empty()) return reportError(Error("usage: vexlar switch <saved modpack> [-y]"));
  auto save = app.readSave(slugify(name));
  if (!save) return reportError(Errorf("no saved modpack called %q; vexlar saves lists them", name));
  // A pack without a name of its own is shown under the words typed.
  std::string shown = save->pack.Name.empty() ? name : save->pack.Name;
  auto planned = app.planSwitch(save->pack, shown);
  if (!planned) return reportError(planned.error());
  if (hasArg(args, {"--allow-lost-vessels"})) planned->request.AcceptLost.push_back("*");
  return cliApply(app, hasArg(args, {"-y", "--yes"}), false, std::move(planned->request));
}

namespace {

constexpr std::string_view kExportUsage = "usage: vexlar export [--format ckan|text|markdown|bbcode|csv] <file>";

// The format is the flag's raw text, not yet checked. Without a flag it has no value, which sends
// exportFormat to the file name instead.
struct ExportArgs {
  std::string file;
  std::optional<std::string> format;
};

// The file and the format flag ("--format X" or "--format=X"); nothing when
// they don't make one export.
std::optional<ExportArgs> exportArgs(const std::vector<std::string>& args) {
  ExportArgs out;
  int files = 0;
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--format" || a.starts_with("--format=")) {
      if (out.format) return std::nullopt;
      if (a == "--format") {
        // The next argument is the value whatever it looks like; a flag at the very end has none
        // and is refused.
        if (++i == args.size()) return std::nullopt;
        out.format = args[i];
      } else {
        // 9 is the length of "--format=". With nothing after it the format is an empty string,
        // which still counts as given.
        out.format = a.substr(9);
      }
      continue;
    }
    // Everything else counts as a file, even with a leading dash, which lets "-" through.
    out.file = a;
    ++files;
  }
  if (files != 1) return std::nullopt;
  return out;
}

// The format named by the flag, else by the file's extension; "-" (standard
// output) without a flag is text, for reading or pasting.
Result<ListFormat> exportFormat(const ExportArgs& a) {
  if (a.format) {
    if (auto f = ParseListFormat(*a.format)) return *f;
    return Failf("unknown format %q; the formats are ckan, text, markdown, bbcode and csv", *a.format);
  }
  if (a.file == "-") return ListFormat::Text;
  if (auto f = FormatOfFile(a.file)) return *f;
  return Failf("can't tell the format from the name %q (.ckan, .txt, .md, .bbcode or .csv); %s", a.file, kExportUsage);
}

}  // namespace

// Arguments and format are settled before the folder is checked, and the text is complete before
// the file is written, so an earlier failure leaves an existing file as it was.
int cmdExport(App& app, const std::vector<std::string>& args) {
  auto parsed = exportArgs(args);
  if (!parsed) return reportError(Error(std::string(kExportUsage)));
  auto format = exportFormat(*parsed);
  if (!format) return reportError(format.error());
  if (int rc = requireFolder(app)) return rc;
  auto text = app.ModListText(*format);
  if (!text) return reportError(text.error());
  if (parsed->file == "-") {
    // The modpack file ends without a line break; the console's line gets one.
    std::cout << *text << (*format == ListFormat::Ckan ? "\n" : "");
    std::cout.flush();
    return 0;
  }
  if (auto st = WriteFileAtomic(PathFromUTF8(parsed->file), *text); !st) return reportError(st.error());
  std::cout << "Wrote " << parsed->file << "\n";
  return 0;
}

int cmdImport(App& app, const std::vector<std::string>& args) {
  if (args.size() < 2) return reportError(Error("usage: vexlar import <file.ckan>"));
  if (int rc = requireFolder(app)) return rc;
  if (int rc = requireIndex(app)) return rc;
  const std::string& file = args[1];
  auto text = ReadFile(PathFromUTF8(file));
  if (!text) return reportError(text.error());
  auto read = ReadCkanFile(*text);
  // Only a successful read can be asked whether it is a modpack, so this test comes before the one
  // for a failed read.
  if (read && !read->modpack) {
    return reportError(Errorf("%s holds one mod release, not a modpack; install it with: vexlar install %s", file, file));
  }
  if (!read) return reportError(Errorf("%s isn't a modpack Vexlar can read", file));
  return installModpack(app, file, read->record, hasArg(args, {"-y", "--yes"}, 2),
                        hasArg(args, {"--allow-lost-vessels"}, 2));
}

// Checks neither folder nor index: callers do that first, as cmdImport does. The file name serves
// only the message for a pack without dependencies.
int installModpack(App& app, const std::string& file, const Module& pack, bool skipConfirm, bool allowLost) {
  if (pack.Depends.empty()) return reportError(Errorf("%s isn't a modpack Vexlar can read", file));
  auto planned = app.planModpack(pack);
  if (!planned) return reportError(planned.error());
  std::string notes;
  for (const auto& note : planned->notes) notes += "Note: " + note + "\n";
  // Printed before cliApply, so the notes are on screen before it starts.
  std::cout << notes;
  if (allowLost) planned->request.AcceptLost.push_back("*");
  return cliApply(app, skipConfirm, false, std::move(planned->request));
}

}  // namespace vexlar
