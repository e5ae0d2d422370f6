#include "instance/gamedir.h"

namespace vexlar {

bool IsKSPDir(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::is_directory(path / "GameData" / "Squad", ec);
}

}  // namespace vexlar
