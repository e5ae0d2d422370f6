#include "platform/clock.h"

namespace vexlar {

LocalTime LocalTimeOf(std::time_t t) {
  LocalTime out;
#ifdef _WIN32
  if (localtime_s(&out.parts, &t) != 0) return out;
  // The local parts read as UTC, less the instant, are the offset.
  std::tm copy = out.parts;
  std::time_t asUTC = _mkgmtime(&copy);
  if (asUTC != -1) out.offset = static_cast<int64_t>(asUTC) - static_cast<int64_t>(t);
#else
  if (localtime_r(&t, &out.parts) == nullptr) return out;
  out.offset = out.parts.tm_gmtoff;
#endif
  return out;
}

}  // namespace vexlar
