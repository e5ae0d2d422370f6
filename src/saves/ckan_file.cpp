#include "saves/ckan_file.h"

namespace vexlar {

std::optional<CkanFile> ReadCkanFile(std::string_view text) {
  auto record = ParseModule(text);
  if (!record) return std::nullopt;
  // A list of mods written by hand may name no kind; it still has no
  // archive of its own.
  bool modpack = record->IsMetapackage() || (record->Download.empty() && !record->Depends.empty());
  if (modpack) return CkanFile{std::move(*record), true};
  if (record->Identifier.empty() || record->Version.empty()) return std::nullopt;
  return CkanFile{std::move(*record), false};
}

Request InstallFromFile(const Module& release) {
  Request req;
  req.Install.push_back(InstallReq{release.Identifier, release.Version});
  req.Releases.push_back(release);
  return req;
}

}  // namespace vexlar
