/*
 * Blocks the caller on a job by taking snapshots 2 ms apart, with no time limit.
 */
#include "support/jobs.h"

#include <chrono>
#include <thread>

namespace vexlar::test {

JobView WaitForJob(const std::shared_ptr<Job>& job) {
  for (;;) {
    JobView v = job->Snapshot();
    if (v.Status != "running") return v;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

}  // namespace vexlar::test
