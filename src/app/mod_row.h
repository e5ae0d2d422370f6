#pragma once

#include <cstdint>
#include <string>

#include "json/encode.h"
#include "version/game_version.h"
#include "util/list.h"

namespace vexlar {

struct App;

// The summary of one mod for listings, also served as JSON.
struct modRow {
  std::string id;
  std::string name;
  std::string abstract;
  List<std::string> authors;
  List<std::string> tags;
  std::string latest;
  std::string latest_any;
  std::string range;
  bool compatible = false;
  std::string installed;
  std::string status;
  bool autoInstalled = false;
  std::string update;
  int64_t downloads = 0;
  int64_t size = 0;
  std::string released;
  std::string replaced_by;
  std::string kind;
  std::string recommended;
};

json::Ordered ToJSON(const modRow& r);
// The same JSON, compact, appended as text: listings write thousands of rows.
void AppendJSON(std::string& out, const modRow& r);

// The row of one identifier; the caller holds mu for reading and has checked
// that an index is loaded.
modRow row(const App& app, const std::string& id);
// The same with the folder's criteria worked out once by the caller, for
// listings of many rows.
modRow row(const App& app, const std::string& id, const Criteria& criteria);

}  // namespace vexlar
