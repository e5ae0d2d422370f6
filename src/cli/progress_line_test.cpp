#include "cli/progress_line.h"

#include <gtest/gtest.h>

namespace vexlar {
namespace {

constexpr int64_t MB = 1048576;

JobView view(double progress, std::optional<JobDownload> d = std::nullopt) {
  JobView v;
  v.Status = "running";
  v.Progress = progress;
  v.Download = d;
  return v;
}

// 112.3 of 233.9 MB at 8.1 MB/s, the job at 48%.
const JobView kApplying = view(0.48, JobDownload{117754675, 245262336, 8493466});

TEST(ProgressLineText, Layouts) {
  struct Case {
    JobView v;
    int width;
    uint64_t tick;
    std::string want;
  };
  const Case cases[] = {
      // A wide terminal: the bar stops growing at 30.
      {kApplying, 120, 0, "[##############................]  48%  112.3 of 233.9 MB   8.1 MB/s"},
      {kApplying, 80, 0, "[##############................]  48%  112.3 of 233.9 MB   8.1 MB/s"},
      // Narrower: a shorter bar, then no speed, then no bytes, then only a bar.
      // The counts take fixed columns, so the bar keeps its length.
      {kApplying, 55, 0, "[########.........]  48%  112.3 of 233.9 MB   8.1 MB/s"},
      {kApplying, 40, 0, "[######.......]  48%  112.3 of 233.9 MB"},
      {kApplying, 30, 0, "[###########...........]  48%"},
      {kApplying, 12, 0, "[####.....]"},
      {kApplying, 2, 0, "["},
      {kApplying, 1, 0, ""},
      {kApplying, 0, 0, ""},
      // A job that reports no progress (the index refresh) follows its download.
      {view(0, JobDownload{5 * 1024, 10 * 1024, 0}), 80, 0, "[###############...............]  50%   5 of 10 KB"},
      {view(0, JobDownload{600, 1000, 300}), 80, 0, "[##################............]  60%   600 of 1000 B    300 B/s"},
      // The job's own figure wins over the download's.
      {view(0.1, JobDownload{9 * MB, 10 * MB, 0}), 80, 0, "[###...........................]  10%   9.0 of 10.0 MB"},
      {view(1, JobDownload{3LL << 30, 3LL << 30, 0}), 80, 0, "[##############################] 100%  3.00 of 3.00 GB"},
      // A server that sends more than it announced never shows more than 100%.
      {view(0, JobDownload{12 * 1024, 10 * 1024, 0}), 80, 0, "[##############################] 100%  12 of 10 KB"},
      // Several files at once: how many are done, dropped after the speed.
      {view(0.3, JobDownload{8 * MB, 32 * MB, 4 * MB, 16, 3}), 80, 0,
       "[########.................]  30%   8.0 of 32.0 MB   3 of 16 archives   4.0 MB/s"},
      {view(0.3, JobDownload{8 * MB, 32 * MB, 4 * MB, 16, 3}), 60, 0,
       "[#####...........]  30%   8.0 of 32.0 MB   3 of 16 archives"},
      {view(0.3, JobDownload{8 * MB, 32 * MB, 4 * MB, 16, 3}), 50, 0, "[########.................]  30%   8.0 of 32.0 MB"},
      {view(0.3, JobDownload{8 * MB, 32 * MB, 0, 1, 0}), 80, 0, "[#########.....................]  30%   8.0 of 32.0 MB"},
      // Nothing to measure: a block moves to and fro along the bar.
      {view(0, JobDownload{3 * MB / 2, -1, 300 * 1024}), 80, 0, "[###...........................]  1.5 MB   300 KB/s"},
      {view(0, JobDownload{3 * MB / 2, -1, 0}), 80, 1, "[.###..........................]  1.5 MB"},
      {view(0), 80, 27, "[...........................###]"},
      {view(0), 80, 28, "[..........................###.]"},
      {view(0), 80, 54, "[###...........................]"},
      {view(0), 4, 5, "[#]"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(progressLine(c.v, c.width, c.tick), c.want) << c.want << " at " << c.width;
  }
}

TEST(ProgressLineText, NeverWiderThanTheTerminalLessOne) {
  const JobView views[] = {
      kApplying,
      view(0),
      view(0.999, JobDownload{1073741823, 1073741824, 1073741823}),
      view(0, JobDownload{999999999999, -1, 999999999}),
  };
  for (const auto& v : views) {
    for (int width = 1; width <= 200; ++width) {
      for (uint64_t tick : {0, 1, 17, 1000}) {
        std::string line = progressLine(v, width, tick);
        EXPECT_LE(line.size(), static_cast<size_t>(width - 1)) << line;
        if (width >= 2) {
          EXPECT_TRUE(line.starts_with("[")) << line;
        }
        EXPECT_EQ(line.find('\n'), std::string::npos);
      }
    }
  }
}

}  // namespace
}  // namespace vexlar
