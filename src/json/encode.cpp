#include "json/encode.h"

namespace vexlar::json {

std::string Indented(const Ordered& j) {
  return j.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string Compact(const Ordered& j) {
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

Ordered Value(const Time& t) { return FormatRFC3339(t); }

}  // namespace vexlar::json
