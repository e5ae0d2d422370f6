#pragma once

#include <cstdint>
#include <string>

namespace vexlar {

// A byte count for people: "size unknown", "512 B", "3 KB", "1.5 MB", "2.25 GB".
std::string humanSize(int64_t n);

}  // namespace vexlar
