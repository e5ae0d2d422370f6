/*
 * Works out which managed mods rest on one installed mod and which merely recommend it. WhoNeeds
 * grows a set of ids treated as removed until a full pass adds none, then looks for recommenders
 * outside that set, so the second scan must follow the first. Both id lists end in byName, which
 * attaches display names and sorts.
 */
#include "resolve/needed_by.h"

#include <algorithm>
#include <set>

#include "resolve/resolver.h"
#include "util/unicode.h"

namespace vexlar {

namespace {

// Throws for an id missing from reg.Installed, so pass only ids taken from that map.
std::string nameOf(const Registry& reg, const std::string& id) {
  const Installed& e = reg.Installed.at(id);
  return e.Module && !e.Module->Name.empty() ? e.Module->Name : id;
}

std::vector<Holder> byName(const Registry& reg, const std::vector<std::string>& ids) {
  std::vector<Holder> out;
  for (const auto& id : ids) out.push_back(Holder{id, nameOf(reg, id)});
  // Names compare without regard to case; equal ones fall back to the unique id, which keeps the
  // order fixed.
  std::sort(out.begin(), out.end(), [](const Holder& a, const Holder& b) {
    std::string x = ToLower(a.Name), y = ToLower(b.Name);
    return x != y ? x < y : a.ID < b.ID;
  });
  return out;
}

}  // namespace

NeededBy WhoNeeds(const Registry& reg, const std::string& id) {
  NeededBy out;
  std::vector<std::string> depends, recommends;
  auto found = reg.Installed.find(id);
  if (found == reg.Installed.end() || !found->second.Module) return out;
  const Installed& self = found->second;
  // As the resolver's dependents pass judges a removal, pass after pass: a
  // need that something still installed meets, but nothing outside the mods
  // going meets.
  std::set<std::string> gone{id};
  for (bool grew = true; grew;) {
    grew = false;
    for (const auto& [other, e] : reg.Installed) {
      if (gone.contains(other) || !e.Managed() || !e.Module) continue;
      for (const auto& dep : e.Module->Depends) {
        // The second test drops needs that fail even with everything installed: Lib>=2 beside Lib
        // 1.0 is no loss.
        if (!reg.Satisfies(&gone, dep) && reg.Satisfies(nullptr, dep)) {
          gone.insert(other);
          depends.push_back(other);
          grew = true;
          break;
        }
      }
    }
  }
  std::string_view version = self.Kind == "detected" ? std::string_view() : std::string_view(self.Module->Version);
  for (const auto& [other, e] : reg.Installed) {
    // The mod asked about is in gone from the start, so it can't list itself.
    if (gone.contains(other) || !e.Managed() || !e.Module) continue;
    bool wants = std::any_of(e.Module->Recommends.begin(), e.Module->Recommends.end(), [&](const Relationship& rel) {
      auto alts = members(rel);
      return std::any_of(alts.begin(), alts.end(), [&](const Relationship& m) {
        return self.Module->ProvidesName(m.Name) && m.VersionOK(version);
      });
    });
    if (wants) recommends.push_back(other);
  }
  out.Depends = byName(reg, depends);
  out.Recommends = byName(reg, recommends);
  return out;
}

}  // namespace vexlar
