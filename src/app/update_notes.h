#pragma once

#include <string>

#include "index/index.h"
#include "json/encode.h"
#include "util/list.h"

namespace vexlar {

// What an update (or a switch to another release) changes, for the player
// to read before applying it.
struct UpdateNotes {
  std::string released;             // the new release's date, as the metadata gives it
  std::string range;                // the game versions it is made for
  List<std::string> dependsAdded;   // dependencies the new release has and the old one hadn't
  List<std::string> dependsDropped; // and the other way round
  std::string changelog;            // the address of its changelog, when the record names one
};

// The notes of going from one release to another; `from` may be absent (a
// record the registry lost), when every dependency counts as kept. Labels
// come from the index, which the caller holds.
UpdateNotes updateNotes(const Index& index, const Module* from, const Module& to);

json::Ordered ToJSON(const UpdateNotes& n);

}  // namespace vexlar
