#pragma once

#include <cstdint>
#include <string_view>

namespace vexlar {

// The CRC-32 of gzip and zip (zlib's crc32), continued from crc (0 to start).
// On processors with carry-less multiplication it folds sixteen bytes at a
// time (thirty-two where it multiplies in 256-bit registers), several times as
// fast as zlib's tables: the index archive's 80 MB are checked as they are
// inflated.
uint32_t Crc32(uint32_t crc, std::string_view data);

namespace detail {
// The same through zlib alone, for checking the faster forms against; and
// with sixteen bytes a step even where thirty-two would be taken.
uint32_t Crc32Tables(uint32_t crc, std::string_view data);
uint32_t Crc32Narrow(uint32_t crc, std::string_view data);
}  // namespace detail

}  // namespace vexlar
