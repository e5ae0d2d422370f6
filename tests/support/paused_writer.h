#pragma once

#include <filesystem>
#include <future>
#include <string>
#include <thread>

#include "util/error.h"

namespace vexlar::test {

// A writer through WriteFileAtomic on a thread of its own, stopped between
// writing its temporary file and renaming it into place: a live writer that
// other processes or threads meet mid-way. The constructor returns once the
// temporary file is written; finish() lets the rename go on.
class PausedWriter {
 public:
  PausedWriter(std::filesystem::path path, std::string data);
  ~PausedWriter();
  PausedWriter(const PausedWriter&) = delete;
  PausedWriter& operator=(const PausedWriter&) = delete;

  // The write's result.
  Status finish();

 private:
  std::promise<void> written_, go_;
  Status result_;
  std::thread thread_;
};

}  // namespace vexlar::test
