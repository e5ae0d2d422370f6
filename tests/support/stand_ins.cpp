/*
 * Writes small shell scripts that stand in for real programs, and reads back what they were
 * started with. The record file is the only link between the two sides: its existence means that
 * the script ran, so args() polls for it.
 */
#include "support/stand_ins.h"

#include <chrono>
#include <thread>

namespace vexlar::test {

void StandIns::add(const std::string& name, int status) {
  fs::create_directories(record(name).parent_path());
  fs::path script = bin_.path() / name;
  std::string part = record(name).string() + ".part";
  // Only shell built-ins and absolute paths: the PATH holds nothing else. The
  // record appears whole, by a rename.
  WriteFile(script, "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + part + "'\n/bin/mv '" + part + "' '" +
                        record(name).string() + "'\nexit " + std::to_string(status) + "\n");
  fs::permissions(script, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
}

std::string StandIns::args(const std::string& name, int seconds) const {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!ran(name) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // A run without arguments still records one empty line, as printf applies its format once, so it
  // differs from the "" of no run.
  return ran(name) ? ReadAll(record(name)) : "";
}

bool StandIns::ran(const std::string& name) const { return fs::exists(record(name)); }

}  // namespace vexlar::test
