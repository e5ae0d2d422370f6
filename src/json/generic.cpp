/*
 * Parses and prints JSON of any shape without throwing on bad input.
 */
#include "json/generic.h"

namespace vexlar::json {

std::optional<Generic> ParseGeneric(std::string_view text) {
  // The false turns exceptions off; a failed parse yields a discarded value instead.
  Generic j = Generic::parse(text, nullptr, false);
  if (j.is_discarded()) return std::nullopt;
  return j;
}

std::string Indented(const Generic& j) { return j.dump(2, ' ', false, Generic::error_handler_t::replace); }

std::string Compact(const Generic& j) { return j.dump(-1, ' ', false, Generic::error_handler_t::replace); }

}  // namespace vexlar::json
