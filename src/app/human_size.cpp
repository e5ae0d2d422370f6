/*
 * Picks the unit from the raw byte count before rounding, so 1048575 prints as "1024 KB" and not
 * "1.0 MB".
 */
#include "app/human_size.h"

#include "util/format.h"

namespace vexlar {

std::string humanSize(int64_t n) {
  if (n < 1) return "size unknown";
  if (n < 1024) return Sprintf("%d B", n);
  double d = static_cast<double>(n);
  if (n < 1048576) return Sprintf("%.0f KB", d / 1024);
  if (n < 1073741824) return Sprintf("%.1f MB", d / 1024 / 1024);
  return Sprintf("%.2f GB", d / 1024 / 1024 / 1024);
}

}  // namespace vexlar
