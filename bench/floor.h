#pragma once

#include <string>
#include <vector>

namespace vexlar::bench {

// Seconds to inflate a gzip file's bytes with zlib to nowhere: nothing can
// read the archive faster, so every benchmark measures against it.
double InflateSeconds(const std::string& gzip);

// The median of some timings.
double Median(std::vector<double> v);

}  // namespace vexlar::bench
