#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fetch/fetch.h"
#include "json/decode.h"
#include "json/encode.h"
#include "util/error.h"
#include "util/list.h"

namespace vexlar {

struct Instance {
  std::string Name;
  std::string Path;
  bool operator==(const Instance&) const = default;
};

// One metadata repository the settings can offer.
struct Repo {
  std::string Name;
  std::string URI;
  std::string Note;
};

// The persisted settings, config.json in the configuration folder.
struct Config {
  List<Instance> Instances;
  std::string Current;
  List<std::string> Repos;
  // How many downloads run at once; left out of the file while it holds the defaults.
  DownloadLimits Downloads;
  // The window and serve modes refresh the index at start when its last
  // check is this many hours old; 0 never. Left out of the file while unset.
  static constexpr int64_t kRefreshAfterHours = 24;
  std::optional<int64_t> RefreshAfterHours;
  std::filesystem::path path;  // where it was loaded from; not stored
  // The file could not be read nor put aside: saving would lose it.
  bool keep = false;

  // Writes this configuration as it is. Keys of the file that this version
  // doesn't know stay in it, here and by Update.
  Status Save() const;
  // Changes the configuration as other processes left it: under the
  // configuration's own lock the file is read again, change runs on what it
  // holds (every key), and the result is written (nothing is written when
  // the text is the same) and becomes this configuration. Another process's
  // changes are kept; so is everything here when the file can't be read.
  Status Update(const std::function<void(Config&)>& change);
  Status AddInstance(std::string_view path);
  // RefreshAfterHours, or its default; a negative value counts as 0.
  int64_t refreshAfterHours() const;
  Status RemoveInstance(std::string_view path);
};

const std::vector<Repo>& knownRepos();
// A fresh copy of the default repository list: the main index alone.
List<std::string> defaultRepos();

// The per-user configuration and cache folders; never fail, create nothing.
std::filesystem::path configDir();
std::filesystem::path cacheDir();

// Returns newPath, first moving oldPath there when only the old one exists.
std::filesystem::path migrated(const std::filesystem::path& newPath,
                               const std::filesystem::path& oldPath);

// Never fails: a missing or broken file gives what could be read, and an
// empty repository list becomes the default one.
Config LoadConfig();

bool DecodeJSON(json::od::value v, Instance& i, json::Ctx& ctx, std::string_view field);
bool DecodeJSON(json::od::value v, Config& c, json::Ctx& ctx, std::string_view field);
bool DecodeJSON(json::od::value v, DownloadLimits& d, json::Ctx& ctx, std::string_view field);
json::Ordered ToJSON(const Instance& i);
json::Ordered ToJSON(const Config& c);
json::Ordered ToJSON(const DownloadLimits& d);
json::Ordered ToJSON(const Repo& r);

}  // namespace vexlar
