#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "index/module.h"
#include "instance/config.h"
#include "instance/registry.h"
#include "json/encode.h"
#include "json/generic.h"
#include "platform/clock.h"
#include "util/error.h"
#include "version/game_version.h"

namespace vexlar {

// The summary of one saved modpack.
struct Save {
  std::string ID;
  std::string Name;
  std::string Abstract;
  std::string Version;
  std::string SavedAt;
  int64_t Mods = 0;
  bool operator==(const Save&) const = default;
};

json::Ordered ToJSON(const Save& s);

// A modpack file read twice: as a metadata record, and as a generic object
// that keeps every key for storing it again.
struct Modpack {
  Module pack;
  json::Generic object;
};

// The folder modpacks beside the configuration file.
std::filesystem::path savesDir(const Config& cfg);

// The save identifier of a name: a to z, 0 to 9 and single "-" between
// them, at most 60 bytes, "modpack" when nothing is left.
std::string slugify(std::string_view text);

// The modpack of the mods this program manages in the selected folder (reg
// absent: none selected), dependencies included only with all. now is taken
// once by the caller, so the stamps in the file agree.
Result<json::Generic> buildModpack(const Config& cfg, const std::string& game, const Registry* reg,
                                   const GameVersion& version, std::string_view name, bool all, const Time& now);

// The save with that identifier in dir; "no such save" or "the save %s is damaged".
Result<Modpack> readSave(const std::filesystem::path& dir, std::string_view identifier);

// Every readable save in dir, newest first; never fails.
std::vector<Save> ListSaves(const std::filesystem::path& dir);

// Stores a modpack object under the slug of its name, replacing a save of
// the same slug, through a temporary file and a rename.
Result<Save> writeSave(const std::filesystem::path& dir, const json::Generic& object);

// Stores a built modpack unless it lists no mod.
Result<Save> CreateSave(const std::filesystem::path& dir, const json::Generic& modpack);

// Stores a modpack file given as text, under name when that holds more than
// white space; keys the program doesn't know are kept.
Result<Save> ImportSave(const std::filesystem::path& dir, std::string_view text, std::string_view name,
                        const Time& now);

Status DeleteSave(const std::filesystem::path& dir, std::string_view identifier);

}  // namespace vexlar
