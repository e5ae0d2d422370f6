/*
 * Binds the modpack, save and preset functions to the state of an App: its settings, game folder,
 * registry, index and version. A missing registry or index is passed on as a null pointer.
 * RefreshIndex changes the index and version under mu and nothing here takes that lock, so callers
 * must hold it.
 */
#include "app/app.h"

namespace vexlar {

// The vexlar:: is needed here and below: inside the class the plain name finds the method itself,
// which hides the free function.
std::filesystem::path App::savesDir() const { return vexlar::savesDir(cfg); }

Result<json::Generic> App::buildModpack(const std::string& name, bool all) const {
  return vexlar::buildModpack(cfg, game, reg ? &*reg : nullptr, version, name, all, Time::Now());
}

// The Ckan format is an unnamed modpack written as JSON. The other formats read the registry
// directly, so they fail early without one.
Result<std::string> App::ModListText(ListFormat format) const {
  if (format == ListFormat::Ckan) {
    auto modpack = buildModpack("", false);
    if (!modpack) return Fail(modpack.error());
    return json::Indented(*modpack);
  }
  if (!reg) return Fail("no game folder selected");
  return FormatModList(BuildModList(game, *reg, version), format);
}

Result<Modpack> App::readSave(const std::string& identifier) const { return vexlar::readSave(savesDir(), identifier); }

std::vector<Save> App::ListSaves() const { return vexlar::ListSaves(savesDir()); }

Result<Save> App::writeSave(const json::Generic& object) const { return vexlar::writeSave(savesDir(), object); }

// The modpack is built first, so a failure there leaves the saves folder untouched.
Result<Save> App::CreateSave(const std::string& name, bool all) const {
  auto modpack = buildModpack(name, all);
  if (!modpack) return Fail(modpack.error());
  return vexlar::CreateSave(savesDir(), *modpack);
}

Result<Save> App::ImportSave(const std::string& text, const std::string& name) const {
  return vexlar::ImportSave(savesDir(), text, name, Time::Now());
}

Status App::DeleteSave(const std::string& identifier) const { return vexlar::DeleteSave(savesDir(), identifier); }

std::vector<Preset> App::PresetList() const { return vexlar::PresetList(idx.get()); }

// The callback refers to this App, so it must not be kept beyond the App's life.
Result<ModpackPlan> App::planModpack(const Module& pack) const {
  return vexlar::planModpack(idx.get(), reg ? &*reg : nullptr, version, [this](const Module& m) { return IsCached(m); },
                             pack);
}

Result<ModpackPlan> App::planSwitch(const Module& pack, const std::string& name) const {
  return vexlar::planSwitch(idx.get(), reg ? &*reg : nullptr, version, [this](const Module& m) { return IsCached(m); },
                            pack, name);
}

}  // namespace vexlar
