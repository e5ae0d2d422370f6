#pragma once

#include <memory>

#include "app/jobs.h"

namespace vexlar::test {

// Polls a job until it has ended; returns its last view.
JobView WaitForJob(const std::shared_ptr<Job>& job);

}  // namespace vexlar::test
