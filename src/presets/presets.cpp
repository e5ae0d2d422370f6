/*
 * Turns the embedded .ckan files into mod sets and answers lookups on them. loadPresets parses and
 * sorts, categoriesOf builds on that order, and tables() keeps both results for the life of the
 * program. PresetList alone hands out copies, because it fills in names that depend on an index.
 */
#include "presets/presets.h"

#include <algorithm>

namespace vexlar {

namespace {

// The keys of a set file that are the program's own.
struct SetExtras {
  std::string Category;
  int64_t Order = 0;
};

// DecodeJSON tells the fields apart by their position here, so the order must match: 0 is the
// category, 1 the order.
constexpr std::string_view kSetExtrasKeys[] = {"x_category", "x_order"};

bool DecodeJSON(json::od::value v, SetExtras& s, json::Ctx& ctx, std::string_view field) {
  return json::ForFields(v, field, kSetExtrasKeys, ctx, [&](int idx, json::od::value val) {
    return idx == 0 ? json::Read(val, s.Category, ctx, "x_category") : json::Read(val, s.Order, ctx, "x_order");
  });
}

struct Tables {
  std::vector<Preset> sets;
  StringMap<std::string> categories;
};

const Tables& tables() {
  // A local static is initialized once, even when several threads make the first call together.
  static const Tables t = [] {
    Tables out;
    std::vector<EmbeddedFile> files = presetFiles();
    out.sets = loadPresets(files);
    out.categories = categoriesOf(out.sets);
    return out;
  }();
  return t;
}

}  // namespace

json::Ordered ToJSON(const Preset& p) {
  return json::ObjectWriter()
      .Field("id", p.ID)
      .Field("name", p.Name)
      .Field("abstract", p.Abstract)
      .Field("category", p.Category)
      .Field("mods", p.Mods)
      .Field("names", p.Names)
      .Done();
}

std::vector<Preset> loadPresets(std::span<const EmbeddedFile> files) {
  std::vector<Preset> out;
  for (const auto& f : files) {
    auto pack = ParseModule(f.data);
    SetExtras extras;
    // Skips a file that doesn't parse, has an extra key of the wrong type, or depends on nothing.
    if (!pack || !json::Decode(f.data, extras) || pack->Depends.empty()) continue;
    Preset p;
    // Five is the length of ".ckan": "ksc.ckan" becomes "ksc".
    p.ID = f.name.ends_with(".ckan") ? std::string(f.name.substr(0, f.name.size() - 5)) : std::string(f.name);
    p.Name = pack->Name;
    p.Abstract = pack->Abstract;
    p.Category = extras.Category;
    p.order = extras.Order;
    p.Mods.filled = true;
    for (const auto& dep : pack->Depends) {
      if (!dep.Name.empty()) p.Mods.push_back(dep.Name);
    }
    // Moved last, since the name, abstract and depends are read from it above.
    p.pack = std::move(*pack);
    out.push_back(std::move(p));
  }
  // Stable, so sets with equal order keep the order of their files.
  std::stable_sort(out.begin(), out.end(), [](const Preset& a, const Preset& b) { return a.order < b.order; });
  return out;
}

StringMap<std::string> categoriesOf(const std::vector<Preset>& sets) {
  StringMap<std::string> out;
  for (const auto& set : sets) {
    // try_emplace leaves an existing entry alone, so the first set that lists a mod wins.
    for (const auto& id : set.Mods) out.try_emplace(id, set.Category);
  }
  return out;
}

const std::vector<Preset>& presets() { return tables().sets; }

const StringMap<std::string>& presetCategories() { return tables().categories; }

std::string_view presetCategory(std::string_view identifier) {
  const auto& categories = tables().categories;
  auto it = categories.find(identifier);
  // The view points into the static table and so stays valid.
  return it == categories.end() ? std::string_view() : std::string_view(it->second);
}

const Preset* presetByID(std::string_view identifier) {
  for (const auto& p : presets()) {
    if (p.ID == identifier) return &p;
  }
  return nullptr;
}

std::vector<Preset> PresetList(const Index* idx) {
  std::vector<Preset> out = presets();
  for (auto& p : out) {
    p.Names = List<std::string>::Empty();
    for (const auto& id : p.Mods) {
      std::span<const Module> releases = idx ? idx->Releases(id) : std::span<const Module>{};
      // Falls back to the identifier without an index, a release or a display name, so Names lines
      // up with Mods one to one.
      p.Names.push_back(releases.empty() || releases.front().Name.empty() ? id : releases.front().Name);
    }
  }
  return out;
}

}  // namespace vexlar
