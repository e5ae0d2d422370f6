/*
 * Runs WriteFileAtomic on a background thread and parks it in the before-rename callback with two
 * promises: written_ lets the constructor return, go_ releases the callback.
 */
#include "support/paused_writer.h"

#include "util/files.h"

namespace vexlar::test {

PausedWriter::PausedWriter(std::filesystem::path path, std::string data)
    : thread_([this, path = std::move(path), data = std::move(data)] {
        bool paused = false;
        result_ = WriteFileAtomic(path, data, true, [&] {
          paused = true;
          written_.set_value();
          go_.get_future().wait();
          return Status{};
        });
        // A write that failed before its rename step never paused.
        if (!paused) written_.set_value();
      }) {
  written_.get_future().wait();
}

PausedWriter::~PausedWriter() {
  // finish() sets go_, which throws a second time, so a joined thread is left alone.
  if (thread_.joinable()) (void)finish();
}

Status PausedWriter::finish() {
  go_.set_value();
  thread_.join();
  return result_;
}

}  // namespace vexlar::test
