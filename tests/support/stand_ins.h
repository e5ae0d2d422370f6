#pragma once

#include <string>

#include "support/world.h"

namespace vexlar::test {

// Programs for a child process to find on a PATH of their own (nothing else
// is on it): each records its arguments, one per line, and exits with the
// status it was given, as a browser that fails or hands its page on would.
class StandIns {
 public:
  void add(const std::string& name, int status);
  std::string path() const { return bin_.path().string(); }
  // The arguments the program was started with, waiting up to the seconds
  // given for it to run; "" when it did not.
  std::string args(const std::string& name, int seconds = 30) const;
  bool ran(const std::string& name) const;

 private:
  fs::path record(const std::string& name) const { return bin_.path() / "records" / name; }
  TempDir bin_;
};

}  // namespace vexlar::test
