#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "index/module.h"
#include "json/decode.h"
#include "json/encode.h"
#include "util/list.h"

namespace vexlar {

struct InstallReq {
  std::string ID;
  std::string Version;  // exact, as the index spells it; empty for the newest that suits
  bool operator==(const InstallReq&) const = default;
};

// What the user asks for, with the answers given to earlier plans.
struct Request {
  List<InstallReq> Install;
  List<std::string> Remove;
  List<std::string> Upgrade;  // "*" anywhere stands for every managed mod
  List<std::string> Reinstall;
  // Mods to replace by the successor their newest compatible release names
  // (replaced_by); "*" anywhere stands for every managed mod.
  List<std::string> Replace;
  // Mods to turn off (their files kept aside, their entries kept) and to
  // turn on again.
  List<std::string> Disable;
  List<std::string> Enable;
  // A switch: when not empty, the only mods (with what they need, recommend
  // or suggest) that stay enabled; every other managed mod is turned off.
  List<std::string> Only;
  std::map<std::string, bool> Optional;         // identifier: ticked or unticked
  std::map<std::string, std::string> Choices;  // choice key: identifier picked
  std::optional<bool> RemoveUnneeded;
  bool Overwrite = false;
  // The installed-as-a-dependency flag each named mod is to have afterwards,
  // whatever its change; a mod the plan leaves alone gets it too. Going back
  // to an earlier state sets it.
  std::map<std::string, bool> Auto;
  // What was asked, in the player's words, for the folder's history; the
  // lists say it when empty.
  std::string Asked;
  // The sentences of what the change loses of the game's saves (vessels,
  // craft files) that the player accepts losing; "*" accepts any loss.
  List<std::string> AcceptLost;
  // Releases read from their own .ckan files, planned as if a repository
  // listed before the others held them (Index::Joined).
  List<vexlar::Module> Releases;

  bool removeUnneeded() const { return !RemoveUnneeded.has_value() || *RemoveUnneeded; }
  bool operator==(const Request&) const = default;
};

struct PlanItem {
  std::string ID;
  std::string Name;
  std::string Action;  // install, upgrade, downgrade, reinstall, enable, remove, disable
  std::string Version;
  std::string FromVersion;
  std::string Reason;
  List<std::string> By;
  bool Optional = false;
  bool Selected = false;
  int64_t Size = 0;
  // The host of the release's first download link, as written, lower case.
  std::string Host;
  bool Cached = false;
  std::string Abstract;
  // Why the plan differs here from its default: an extra left unticked, an
  // older release or another provider picked.
  std::string Note;
  // The release to install, or the installed release to remove. It points
  // into the index or the registry the plan was made from.
  const vexlar::Module* Module = nullptr;
  bool suppressRecs = false;
  // For an item with reason "replaced", the identifier of the other side:
  // the old mod for its successor's install, the successor for the old
  // mod's removal. Not written.
  std::string Counterpart;

  // Whether the item brings a release into the enabled mods (an install of
  // any kind, or an enable), or takes one out (a removal or a disable).
  bool installs() const { return Action != "remove" && Action != "disable"; }
  // Whether the item only moves a mod's files between the game and the
  // folder where a disabled mod's files are kept.
  bool moves() const { return Action == "disable" || Action == "enable"; }
};

struct ChoiceCandidate {
  std::string ID;
  std::string Name;
  std::string Abstract;
  int64_t Downloads = 0;
};

struct Choice {
  std::string Key;
  std::string Label;
  std::string By;
  std::string Help;
  std::vector<ChoiceCandidate> Candidates;
  std::string Chosen;
};

struct Plan {
  std::vector<PlanItem> Items;
  std::vector<Choice> Choices;
  std::vector<std::string> Problems;
  std::vector<std::string> Warnings;
  int64_t Download = 0;
  bool Ready = false;
  // Optional planned installs caught in a conflict the user has not decided on.
  std::vector<std::string> Untick;
  // What the change would lose of the game's saves, one sentence per mod
  // and save; the resolver leaves it empty and the application fills it.
  List<std::string> LostVessels;
};

bool DecodeJSON(json::od::value v, InstallReq& r, json::Ctx& ctx, std::string_view field);
bool DecodeJSON(json::od::value v, Request& r, json::Ctx& ctx, std::string_view field);
json::Ordered ToJSON(const InstallReq& r);
json::Ordered ToJSON(const Request& r);
json::Ordered ToJSON(const PlanItem& i);
json::Ordered ToJSON(const ChoiceCandidate& c);
json::Ordered ToJSON(const Choice& c);
json::Ordered ToJSON(const Plan& p);

}  // namespace vexlar
