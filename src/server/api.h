#pragma once

// The JSON API behind the server frame: one method of Api per route.

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "json/decode.h"
#include "json/encode.h"
#include "util/error.h"

namespace vexlar {

struct App;
struct Plan;

// Request bodies are read up to this many bytes; the rest is not looked at.
inline constexpr size_t kMaxBody = 16 * 1024 * 1024;

// One API request as the operations see it.
struct Call {
  std::string method;
  std::string body;  // at most kMaxBody bytes of the request's body
  std::multimap<std::string, std::string> params;

  // The first value of a query key; empty when absent.
  std::string query(const std::string& key) const;
};

// What an operation answers: a value, JSON text already written, or nothing
// for {"ok":true}.
struct Answer {
  Answer() = default;
  Answer(json::Ordered v) : value(std::move(v)) {}
  static Answer Text(std::string json) {
    Answer a;
    a.text = std::move(json);
    return a;
  }
  std::optional<json::Ordered> value;
  std::string text;
};
using OpResult = Result<Answer>;

// Where the first JSON value of a text ends (after white space before it);
// the whole length when it doesn't end.
size_t firstValueEnd(std::string_view text);

// Reads a POST body into a record by the JSON conventions: only the first
// JSON value counts; another method gives "POST required".
template <class T>
Status decode(const Call& call, T& out) {
  if (call.method != "POST") return Fail("POST required");
  std::string_view text(call.body);
  return json::Decode(text.substr(0, firstValueEnd(text)), out);
}

struct Api {
  App& app;

  // State and listings.
  OpResult state(const Call& c);
  Answer stateOf(const Call& c, std::string& recovered);
  OpResult mods(const Call& c);
  OpResult mod(const Call& c);
  // The game's saves: each one's vessels and craft files, the mods whose
  // parts they use, and those already broken.
  OpResult vessels(const Call& c);

  // Actions.
  OpResult plan(const Call& c);
  OpResult apply(const Call& c);
  OpResult hold(const Call& c);
  OpResult job(const Call& c);
  OpResult refresh(const Call& c);
  OpResult instanceDetect(const Call& c);
  OpResult instanceAdd(const Call& c);
  OpResult instanceSelect(const Call& c);
  OpResult instanceRemove(const Call& c);
  OpResult instancePick(const Call& c);
  OpResult settings(const Call& c);
  OpResult launch(const Call& c);
  OpResult open(const Call& c);
  OpResult cacheClear(const Call& c);
  OpResult cacheImport(const Call& c);
  OpResult modpackExport(const Call& c);
  OpResult modpackImport(const Call& c);
  // The installed mods as text in the format of the query "format" (text
  // when absent): {"format", "text"}.
  OpResult modpackList(const Call& c);
  OpResult filePlan(const Call& c);
  OpResult opening(const Call& c);
  OpResult saves(const Call& c);
  OpResult saveCreate(const Call& c);
  OpResult saveDelete(const Call& c);
  OpResult saveGet(const Call& c);
  OpResult savePlan(const Call& c);
  OpResult saveSwitch(const Call& c);
  OpResult saveImport(const Call& c);
  OpResult presets(const Call& c);
  OpResult presetPlan(const Call& c);
  OpResult history(const Call& c);
  OpResult historyPlan(const Call& c);
  OpResult ping(const Call& c);
  OpResult bye(const Call& c);

  // A plan as answered: each update or switch of a managed mod also says
  // what it changes. The caller holds the read lock.
  json::Ordered planJSON(const Plan& p) const;
};

using Op = OpResult (Api::*)(const Call&);

// The API routes by name (the path after "/api/"), matched exactly.
const std::map<std::string, Op, std::less<>>& apiRoutes();

}  // namespace vexlar
