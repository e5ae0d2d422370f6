#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "index/module.h"
#include "install/archive.h"
#include "util/error.h"

namespace vexlar {

// A compiled pattern of an install rule, true when it matches the text.
using TextTest = std::function<bool(std::string_view)>;

// The compiled filters of one rule.
struct filterSet {
  std::vector<std::string> names;  // filter, normalized and lower-cased
  std::vector<TextTest> res;       // filter_regexp
  std::vector<std::string> only;   // include_only, normalized and lower-cased
  std::vector<TextTest> onlyRes;   // include_only_regexp

  // Whether a file is left out: rel is its path below the matched folder (a
  // matched file's own name), full its normalized archive path.
  bool excluded(std::string_view rel, std::string_view full) const;
};

struct Match {
  std::string path;
  bool isFile = false;
};

// The archive path a rule takes its files from.
Result<Match> match(const archive& ar, const InstallDirective& rule);
Result<filterSet> compileFilters(const InstallDirective& rule);
// A pattern of the metadata's dialect on RE2, with the two look-around forms
// that metadata uses rewritten.
Result<TextTest> compileNetRegexp(const std::string& pattern);
std::vector<std::string> splitTopLevel(std::string_view pattern);
bool hasSegment(std::string_view path, std::string_view name);
Result<std::string> installRoot(std::string_view installTo);
// Refuses a destination that could leave the game folder, and one in the
// records folder of a mod manager (InRecordsFolder).
Status validateDest(std::string_view dest);
// Every copy that installing the module performs, or what is wrong.
Result<std::vector<fileOp>> planFiles(const Module& module, const archive& ar);

}  // namespace vexlar
