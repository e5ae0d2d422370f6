#include "gamefiles/parts.h"

#include <algorithm>
#include <unordered_map>

#include "gamefiles/cfg.h"

namespace vexlar {

namespace {

using Item = CfgReader::Item;
using Kind = CfgReader::Kind;

// What a top-level block of a config file is to the parts.
enum class Top { Part, Copy, Edit, Other };

Top classify(std::string_view name) {
  if (name == "PART" || name.starts_with("PART:")) return Top::Part;
  if (name.size() < 5 || name.substr(1, 4) != "PART") return Top::Other;
  if (name.size() > 5 && name[5] != '[' && name[5] != ':') return Top::Other;
  switch (name[0]) {
    case '+':
    case '$':
      return Top::Copy;
    case '@':
    case '%':
      return Top::Edit;
    default:
      return Top::Other;
  }
}

// A name a patch gives as plain text: what part names are made of.
bool plainName(std::string_view v) {
  if (v.empty()) return false;
  return std::all_of(v.begin(), v.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
           c == '-';
  });
}

Error failure(const CfgReader& r) { return r.error(); }

// An edit of the key `name` written with more than its plain form: an index
// ("@name,1"), an edit by pattern ("@name ^") or a wildcard; not another key
// that only starts the same ("nameTag").
bool oddNameEdit(std::string_view key, std::string_view plain) {
  if (!key.starts_with(plain) || key.size() == plain.size()) return false;
  char c = key[plain.size()];
  return !((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_');
}

}  // namespace

std::string ConfigPartName(std::string_view name) {
  std::string out(name);
  std::replace(out.begin(), out.end(), '_', '.');
  return out;
}

std::string_view CraftPartName(std::string_view part) {
  size_t cut = part.rfind('_');
  if (cut == std::string_view::npos || cut + 1 == part.size()) return part;
  std::string_view number = part.substr(cut + 1);
  if (!std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; })) return part;
  return part.substr(0, cut);
}

void SaveFacts::IndexUsers() {
  userStart.assign(parts.size() + 1, 0);
  for (const Vessel& v : vessels) {
    for (uint32_t p : v.parts) ++userStart[p + 1];
  }
  for (size_t i = 1; i < userStart.size(); ++i) userStart[i] += userStart[i - 1];
  users.resize(userStart.back());
  std::vector<uint32_t> at(userStart.begin(), userStart.end() - 1);
  for (uint32_t v = 0; v < vessels.size(); ++v) {
    for (uint32_t p : vessels[v].parts) users[at[p]++] = v;
  }
}

Result<SaveFacts> ReadSave(std::string_view text) {
  SaveFacts out;
  std::unordered_map<std::string_view, uint32_t> seen;  // views into text
  std::vector<uint32_t> parts;                          // of the vessel being read
  bool inVessel = false;
  CfgReader r(text);
  Item it;
  // Only GAME / FLIGHTSTATE / VESSEL / PART is read; every other block is
  // passed over whole, so the depth says where the reader is.
  static constexpr std::string_view kPath[] = {"GAME", "FLIGHTSTATE", "VESSEL", "PART"};
  while (r.Next(it)) {
    int depth = r.depth();
    if (it.kind == Kind::Open) {
      if (depth > 4 || it.name != kPath[depth - 1]) {
        if (!r.SkipBlock()) break;
        continue;
      }
      if (depth == 3) {
        out.vessels.emplace_back();
        parts.clear();
        inVessel = true;
      }
    } else if (it.kind == Kind::Value) {
      if (depth == 3 && inVessel) {
        Vessel& v = out.vessels.back();
        if (it.name == "name" && v.name.empty()) v.name = it.value;
        if (it.name == "type" && v.type.empty()) v.type = it.value;
      } else if (depth == 4 && it.name == "name" && !it.value.empty()) {
        auto [at, fresh] = seen.try_emplace(it.value, static_cast<uint32_t>(out.parts.size()));
        if (fresh) out.parts.emplace_back(it.value);
        parts.push_back(at->second);
        // The rest of the part (its modules and resources) tells nothing more.
        if (!r.SkipBlock()) break;
      }
    } else if (depth == 2 && inVessel) {
      std::sort(parts.begin(), parts.end());
      parts.erase(std::unique(parts.begin(), parts.end()), parts.end());
      out.vessels.back().parts = parts;
      inVessel = false;
    }
  }
  if (r.failed()) return Fail(failure(r));
  out.IndexUsers();
  return out;
}

Result<CraftFacts> ReadCraft(std::string_view text) {
  CraftFacts out;
  CfgReader r(text);
  Item it;
  while (r.Next(it)) {
    int depth = r.depth();
    if (it.kind == Kind::Open) {
      if (depth != 1 || it.name != "PART") {
        if (!r.SkipBlock()) break;
      }
    } else if (it.kind == Kind::Value) {
      if (depth == 0 && it.name == "ship" && out.ship.empty()) out.ship = it.value;
      if (depth == 1 && it.name == "part" && !it.value.empty()) {
        out.parts.emplace_back(CraftPartName(it.value));
        if (!r.SkipBlock()) break;
      }
    }
  }
  if (r.failed()) return Fail(failure(r));
  std::sort(out.parts.begin(), out.parts.end());
  out.parts.erase(std::unique(out.parts.begin(), out.parts.end()), out.parts.end());
  return out;
}

Result<ConfigFacts> ReadPartConfig(std::string_view text) {
  ConfigFacts out;
  CfgReader r(text);
  Item it;
  Top top = Top::Other;
  while (r.Next(it)) {
    int depth = r.depth();
    if (it.kind == Kind::Open) {
      top = depth == 1 ? classify(it.name) : top;
      if (depth > 1 || top == Top::Other) {
        if (!r.SkipBlock()) break;
      }
      continue;
    }
    if (it.kind != Kind::Value || depth != 1) continue;
    std::string_view key = it.name;
    if (top == Top::Part) {
      if (key == "name" && !it.value.empty()) {
        out.parts.push_back(ConfigPartName(it.value));
        if (!r.SkipBlock()) break;
      }
      continue;
    }
    // A patch: the name it gives a copy, or a part it renames.
    bool edit = key == "@name" || key == "%name" || (top == Top::Copy && key == "name");
    if (edit && plainName(it.value)) {
      out.patched.push_back(ConfigPartName(it.value));
    } else if (edit || oddNameEdit(key, "@name") || oddNameEdit(key, "%name") ||
               (top == Top::Copy && oddNameEdit(key, "name"))) {
      // By a pattern, a variable or an index.
      out.unreadablePatch = true;
    }
  }
  if (r.failed()) return Fail(failure(r));
  return out;
}

}  // namespace vexlar
