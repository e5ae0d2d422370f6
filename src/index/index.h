#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "index/module.h"
#include "util/error.h"
#include "util/time.h"
#include "version/game_version.h"

namespace vexlar {

// Hashing that lets lookups take a string_view without building a string.
struct StringHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};
template <class V>
using StringMap = std::unordered_map<std::string, V, StringHash, std::equal_to<>>;

// The catalogue of every known release. Never changed once built: a refresh
// builds a new one, so readers need no lock.
struct Index {
  // Every release of every mod, newest first; equal versions in reading order.
  StringMap<std::vector<Module>> Modules;
  // For each name, the identifiers with a release answering to it, sorted.
  StringMap<std::vector<std::string>> Providers;
  StringMap<int64_t> Downloads;
  // Game build number (no leading zeros) to game version text.
  StringMap<std::string> Builds;
  // The newest modification time of the archives read.
  Time FetchedAt;

  // Adds one repository archive (gzip-compressed tar).
  Status parseTarball(std::span<const char> archive);
  // Orders the releases and builds Providers; once, after all archives.
  void finish();

  const Module* Latest(std::string_view identifier, const Criteria& criteria) const;
  std::vector<const Module*> Candidates(const Criteria& criteria, const Relationship& rel) const;
  std::string PrettyLabel(const Relationship& rel) const;
  GameVersion GameVersionForBuild(std::string_view build) const;
  std::vector<GameVersion> KnownGameVersions() const;

  // The releases of one mod, newest first; empty when unknown.
  std::span<const Module> Releases(std::string_view identifier) const;
  int64_t DownloadCount(std::string_view identifier) const;
};

// The cache file of a repository address: repos/<first 8 bytes of the
// SHA-1 of the address, in hex>.tar.gz.
std::filesystem::path repoCachePath(const std::filesystem::path& cache, std::string_view url);

// Builds an index from the cached archives of the addresses, in order; a
// release found in an earlier repository wins.
Result<std::shared_ptr<Index>> LoadIndex(const std::filesystem::path& cache, const std::vector<std::string>& urls);

}  // namespace vexlar
