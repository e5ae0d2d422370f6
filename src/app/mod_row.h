#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "index/record.h"
#include "json/encode.h"
#include "version/game_version.h"
#include "util/list.h"

namespace vexlar {

struct App;

// The summary of one mod for listings, also served as JSON. Its texts are
// views into the index, the registry and the identifier it was made for, so
// listings of thousands of rows copy none of them: it must not outlive them.
struct modRow {
  std::string_view id;
  std::string_view name;
  std::string_view abstract;
  TextList authors;
  TextList tags;
  std::string_view latest;
  std::string_view latest_any;
  std::string range;
  bool compatible = false;
  std::string_view installed;
  std::string_view status;
  bool autoInstalled = false;
  // Held at its installed release (kept out of updates).
  bool held = false;
  std::string_view update;
  int64_t downloads = 0;
  int64_t size = 0;
  std::string_view released;
  std::string replaced_by;
  std::string_view kind;
  std::string_view recommended;
};

json::Ordered ToJSON(const modRow& r);
// The same JSON, compact, appended as text: listings write thousands of rows.
void AppendJSON(std::string& out, const modRow& r);

// The row of one identifier; the caller holds mu for reading and has checked
// that an index is loaded.
modRow row(const App& app, std::string_view id);
// The same with the folder's criteria worked out once by the caller, for
// listings of many rows.
modRow row(const App& app, std::string_view id, const Criteria& criteria);

}  // namespace vexlar
