#include "app/update_notes.h"

#include <algorithm>

#include <nlohmann/json.hpp>

namespace vexlar {

namespace {

// A dependency is the same one when it names the same mods, whatever its
// version bounds.
std::string depKey(const Relationship& rel) {
  if (rel.AnyOf.empty()) return rel.Name;
  std::string key;
  for (const auto& alt : rel.AnyOf) key += alt.Name + "|";
  return key;
}

List<std::string> missingFrom(const Index& index, const RelList& have, const RelList& other) {
  List<std::string> out = List<std::string>::Empty();
  for (const auto& rel : have) {
    std::string key = depKey(rel);
    bool kept = std::any_of(other.begin(), other.end(), [&](const Relationship& r) { return depKey(r) == key; });
    if (!kept) out.push_back(index.PrettyLabel(rel));
  }
  return out;
}

// A resource named changelog (or x_changelog, as custom fields are spelt)
// whose value is a web address.
std::string changelogOf(const Module& m) {
  for (const auto& [key, raw] : m.Resources) {
    if (key != "changelog" && key != "x_changelog") continue;
    auto value = nlohmann::json::parse(raw, nullptr, false);
    if (value.is_string() && value.get_ref<const std::string&>().starts_with("http")) return value.get<std::string>();
  }
  return "";
}

}  // namespace

UpdateNotes updateNotes(const Index& index, const Module* from, const Module& to) {
  UpdateNotes n;
  n.released = to.ReleaseDate;
  n.range = to.GameRange().String();
  const RelList& before = from != nullptr ? from->Depends : to.Depends;
  n.dependsAdded = missingFrom(index, to.Depends, before);
  n.dependsDropped = missingFrom(index, before, to.Depends);
  n.changelog = changelogOf(to);
  return n;
}

json::Ordered ToJSON(const UpdateNotes& n) {
  return json::ObjectWriter()
      .Omit("released", n.released)
      .Field("range", n.range)
      .Field("depends_added", n.dependsAdded)
      .Field("depends_dropped", n.dependsDropped)
      .Omit("changelog", n.changelog)
      .Done();
}

}  // namespace vexlar
