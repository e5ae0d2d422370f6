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

// One whole process: wall time from start to exit, the CPU time it used
// (all its threads, user and system), its peak resident memory and its page
// faults (minor and major: each first touch of a page costs one).
struct ProcessRun {
  bool ok = false;
  double seconds = 0;
  double cpuSeconds = 0;
  double peakMB = 0;
  double faults = 0;
};

// The page faults of this process so far, all its threads, minor and major;
// the difference over a phase is that phase's faults.
double SelfFaults();

// Runs a program (found on PATH) with its standard output written to the
// file out (thrown away when empty) and its standard error thrown away, in
// this process's environment as it is at the call.
ProcessRun RunProcess(const std::vector<std::string>& argv, const std::string& out = "");

// Call first thing in main, before anything large is allocated: from then on
// RunProcess starts programs from a small helper process forked here. A
// process reports as its peak memory at least the peak of the process that
// started it, so programs started from a benchmark that has grown would all
// show the benchmark's own peak.
void StartSpawner();

// The median of some timings.
double Median(std::vector<double> v);

}  // namespace vexlar::bench
