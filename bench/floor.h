#pragma once

#include <string>
#include <vector>

namespace vexlar::bench {

// Seconds to inflate a gzip file's bytes with zlib to nowhere: nothing can
// read the archive faster, so every benchmark measures against it.
double InflateSeconds(const std::string& gzip);

// Seconds from starting a program (found on PATH; output thrown away) to
// its exit; negative when it could not start or failed.
double CommandSeconds(const std::vector<std::string>& argv);

// The median of some timings.
double Median(std::vector<double> v);

}  // namespace vexlar::bench
