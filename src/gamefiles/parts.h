#pragma once

// What the game's own files say about parts: the vessels of a save and the
// parts each one is built of, the parts of a craft file, and the parts a
// mod's config files define.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"

namespace vexlar {

// Part names as the game knows them. A config's `name` has every "_" read
// as "." (the game does so when it loads a part); a save names parts that
// way already; a craft file's `part` is the name with the part's instance
// number after a last "_", which goes.
std::string ConfigPartName(std::string_view name);
std::string_view CraftPartName(std::string_view part);

struct Vessel {
  std::string name;
  std::string type;  // Ship, Probe, Debris, SpaceObject, Flag, ...
  // The parts it is built of, each once: positions in SaveFacts::parts, ascending.
  std::vector<uint32_t> parts;
  bool operator==(const Vessel&) const = default;
};

// A save's persistent.sfs: the vessels under GAME / FLIGHTSTATE / VESSEL.
struct SaveFacts {
  std::vector<std::string> parts;  // every part name its vessels use, each once
  std::vector<Vessel> vessels;     // in the file's order
  // The vessels that use each part (positions in vessels, ascending), made
  // from the vessels by IndexUsers: those of parts[i] are
  // users[userStart[i]] up to users[userStart[i + 1]].
  std::vector<uint32_t> userStart, users;

  void IndexUsers();
  std::span<const uint32_t> UsersOf(uint32_t part) const {
    return std::span<const uint32_t>(users).subspan(userStart[part], userStart[part + 1] - userStart[part]);
  }
  bool operator==(const SaveFacts&) const = default;
};

// A craft file: the ship's name and its PART blocks' parts.
struct CraftFacts {
  std::string ship;
  std::vector<std::string> parts;  // each once, sorted
  bool operator==(const CraftFacts&) const = default;
};

// A config file: the parts its top-level PART blocks define (a PART with
// ModuleManager's conditions, `PART:NEEDS[...]`, too). ModuleManager patches
// that copy or rename parts are not followed to a mod; only the names they
// give are kept, so that vessels using them are not taken for broken.
struct ConfigFacts {
  std::vector<std::string> parts;    // in the file's order
  std::vector<std::string> patched;  // names that `+PART[...]` copies and `@name` edits give
  // A patch gives a name made by a pattern or a variable, which Vexlar can't
  // read: any part may then come from a patch.
  bool unreadablePatch = false;
  bool operator==(const ConfigFacts&) const = default;
};

// Each fails with the reader's error (its line number in it) when the text is
// unbalanced or cut short.
Result<SaveFacts> ReadSave(std::string_view text);
Result<CraftFacts> ReadCraft(std::string_view text);
Result<ConfigFacts> ReadPartConfig(std::string_view text);

}  // namespace vexlar
