#include "cli/progress_line.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

#include "util/format.h"

namespace vexlar {

namespace {

constexpr int kMaxBar = 30;
constexpr int kMinBar = 10;
constexpr int kBlock = 3;
constexpr int kSpeedWidth = 9;  // "1023 KB/s"

struct Unit {
  double size;
  const char* name;
  const char* format;
};

// The same steps and precision as humanSize.
Unit unitFor(int64_t n) {
  if (n < 1024) return {1, "B", "%.0f"};
  if (n < 1048576) return {1024, "KB", "%.0f"};
  if (n < 1073741824) return {1048576, "MB", "%.1f"};
  return {1073741824, "GB", "%.2f"};
}

std::string amount(int64_t n, const Unit& u) { return Sprintf(u.format, static_cast<double>(n) / u.size); }

// "112.3 of 233.9 MB", or "112.3 MB" when the size is unknown. The count
// takes as many columns as the size, so the bar keeps its length.
std::string bytesText(const JobDownload& d) {
  if (d.Total > 0) {
    Unit u = unitFor(std::max(d.Total, d.Done));
    std::string total = amount(d.Total, u);
    return Sprintf("%*s of %s %s", static_cast<int>(total.size()), amount(d.Done, u), total, u.name);
  }
  Unit u = unitFor(d.Done);
  return amount(d.Done, u) + " " + u.name;
}

// "3 of 16 archives", the count as wide as the number of files.
std::string filesText(const JobDownload& d) {
  std::string files = Sprintf("%d", d.Files);
  return Sprintf("%*d of %s archives", static_cast<int>(files.size()), d.FilesDone, files);
}

// Right-aligned in a column of its own, blank until measured, so that the
// bar keeps its length as the figure comes and changes.
std::string speedText(int64_t perSecond) {
  std::string text;
  if (perSecond > 0) {
    Unit u = unitFor(perSecond);
    text = amount(perSecond, u) + " " + u.name + "/s";
  }
  return Sprintf("%*s", kSpeedWidth, text);
}

std::string bar(int width, std::optional<double> fraction, uint64_t tick) {
  std::string b(static_cast<size_t>(width), '.');
  if (fraction) {
    auto filled = static_cast<size_t>(std::lround(*fraction * width));
    std::fill_n(b.begin(), std::min(filled, b.size()), '#');
    return b;
  }
  int block = std::min(kBlock, width);
  int travel = width - block;
  int at = 0;
  if (travel > 0) {
    auto pos = static_cast<int>(tick % static_cast<uint64_t>(2 * travel));
    at = pos <= travel ? pos : 2 * travel - pos;
  }
  std::fill_n(b.begin() + at, block, '#');
  return b;
}

}  // namespace

std::string progressLine(const JobView& v, int width, uint64_t tick) {
  int room = width - 1;  // writing the last column makes some terminals wrap
  if (room <= 0) return "";

  std::optional<double> fraction;
  if (v.Progress > 0) {
    fraction = v.Progress;
  } else if (v.Download && v.Download->Total > 0) {
    fraction = static_cast<double>(v.Download->Done) / static_cast<double>(v.Download->Total);
  }
  if (fraction) fraction = std::clamp(*fraction, 0.0, 1.0);

  // Shown after the bar, in this order; dropped from the end when it is narrow.
  std::vector<std::string> parts;
  if (fraction) parts.push_back(Sprintf(" %3d%%", static_cast<int>(std::floor(*fraction * 100))));
  if (v.Download) {
    parts.push_back("  " + bytesText(*v.Download));
    if (v.Download->Files > 1) parts.push_back("  " + filesText(*v.Download));
    parts.push_back("  " + speedText(v.Download->Speed));
  }
  std::string tail;
  int barWidth = 0;
  for (size_t keep = parts.size() + 1; keep-- > 0;) {
    tail.clear();
    for (size_t i = 0; i < keep; ++i) tail += parts[i];
    barWidth = room - 2 - static_cast<int>(tail.size());
    if (barWidth >= kMinBar) break;
  }
  barWidth = std::min(barWidth, kMaxBar);
  if (barWidth < 1) return std::string("[" + bar(kMinBar, fraction, tick) + "]").substr(0, static_cast<size_t>(room));
  std::string line = "[" + bar(barWidth, fraction, tick) + "]" + tail;
  line.erase(line.find_last_not_of(' ') + 1);  // the blank speed column
  return line;
}

}  // namespace vexlar
