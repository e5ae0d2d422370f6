#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json/decode.h"
#include "json/encode.h"
#include "util/error.h"
#include "util/list.h"
#include "version/game_version.h"

namespace vexlar {

// The lenient metadata types. Each decodes from the raw JSON text of a value
// and is written back in its plain form.
using FlexString = std::string;
using FlexInt = int64_t;
using StringList = List<std::string>;

struct Relationship;
using RelList = List<Relationship>;

struct Relationship {
  std::string Name;
  FlexString Version;
  FlexString MinVersion;
  FlexString MaxVersion;
  List<Relationship> AnyOf;
  bool SuppressRecommendations = false;
  std::string ChoiceHelpText;

  std::string Label() const;
  bool VersionOK(std::string_view version) const;
  bool operator==(const Relationship&) const = default;
};

struct InstallDirective {
  std::string File;
  std::string Find;
  std::string FindRegexp;
  bool FindMatchesFiles = false;
  bool FindMatchesFile = false;
  std::string InstallTo;
  std::string As;
  StringList Filter;
  StringList FilterRegexp;
  StringList IncludeOnly;
  StringList IncludeOnlyRegexp;
  bool Optional = false;
  bool operator==(const InstallDirective&) const = default;
};

struct DownloadHash {
  std::string SHA1;
  std::string SHA256;
  bool operator==(const DownloadHash&) const = default;
};

// A map from resource name to any JSON value, kept as the value's JSON text
// and ordered by name.
using Resources = std::vector<std::pair<std::string, std::string>>;

struct Module {
  std::string Identifier;
  std::string Name;
  std::string Abstract;
  std::string Description;
  StringList Author;
  StringList License;
  FlexString Version;
  FlexString KSPVersion;
  FlexString KSPVersionMin;
  FlexString KSPVersionMax;
  bool KSPVersionStrict = false;
  std::string ReleaseStatus;
  std::string Kind;
  StringList Download;
  FlexInt DownloadSize = 0;
  FlexInt InstallSize = 0;
  std::optional<vexlar::DownloadHash> DownloadHash;
  List<InstallDirective> Install;
  RelList Depends;
  RelList Recommends;
  RelList Suggests;
  RelList Supports;
  RelList Conflicts;
  RelList ReplacedBy;
  StringList Provides;
  vexlar::Resources Resources;
  StringList Tags;
  StringList Localizations;
  std::string ReleaseDate;

  // "name version"
  std::string String() const;
  bool ProvidesName(std::string_view name) const;
  bool IsDLC() const { return Kind == "dlc"; }
  bool IsMetapackage() const { return Kind == "metapackage"; }
  bool Prerelease() const { return ReleaseStatus == "testing" || ReleaseStatus == "development"; }
  vexlar::GameRange GameRange() const;
  bool CompatibleWith(const Criteria& criteria) const;

  bool operator==(const Module&) const = default;
};

// Whether a release with this game range (and strictness) suits the criteria:
// what CompatibleWith of Module answers, for callers that hold only the range.
bool CompatibleWith(const vexlar::GameRange& range, bool strict, const Criteria& criteria);

// The lenient decoders, each given the raw JSON text of one value.
Status UnmarshalFlexString(std::string_view raw, FlexString& out);
Status UnmarshalFlexInt(std::string_view raw, FlexInt& out);
Status UnmarshalStringList(std::string_view raw, StringList& out);
Status UnmarshalRelList(std::string_view raw, RelList& out);

bool DecodeJSON(json::od::value v, Relationship& r, json::Ctx& ctx, std::string_view field);
bool DecodeJSON(json::od::value v, InstallDirective& d, json::Ctx& ctx, std::string_view field);
bool DecodeJSON(json::od::value v, DownloadHash& h, json::Ctx& ctx, std::string_view field);
bool DecodeJSON(json::od::value v, Module& m, json::Ctx& ctx, std::string_view field);

json::Ordered ToJSON(const Relationship& r);
json::Ordered ToJSON(const InstallDirective& d);
json::Ordered ToJSON(const DownloadHash& h);
json::Ordered ToJSON(const Module& m);

// Decodes one .ckan text.
Result<Module> ParseModule(std::string_view text);

}  // namespace vexlar
