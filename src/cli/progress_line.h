#pragma once

#include <cstdint>
#include <string>

#include "app/jobs.h"

namespace vexlar {

// The live line under a job's log on a terminal, for example
// "[#########.........]  48%  112.3 of 233.9 MB  8.1 MB/s": a bar, the job's
// progress (or, for a job that reports none, the running download's share)
// and, while downloads run, their bytes, how many of several files are done
// ("3 of 16 archives") and their speed. It takes at most width - 1
// columns, so it never wraps: narrow terminals get a shorter bar, then lose
// the speed, then the count of files, then the bytes. With nothing to measure, a block moves along
// the bar with tick, as a sign of life.
std::string progressLine(const JobView& v, int width, uint64_t tick);

}  // namespace vexlar
