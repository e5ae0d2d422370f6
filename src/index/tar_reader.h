#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "util/error.h"

namespace vexlar {

// One entry of a tar stream as the index sees it.
struct TarEntry {
  std::string path;  // the full path, long names applied
  bool regular = false;
  int64_t size = 0;
};

// Streams a gzip-compressed tar archive: zlib inflates it; the gzip framing
// (each member's CRC-32 and length checked) and the tar headers (ustar, pax
// path records, GNU long names) are read here, which costs a fraction of
// libarchive's tar layer on archives of tens of thousands of small files.
//
// The most a header may claim for an entry that is read into memory (the
// index passes over records past a mebibyte, and reads the side files up to
// this). Metadata files are kilobytes and the side files well under a
// megabyte; a damaged or hostile header must not make the reader allocate
// what it claims.
inline constexpr int64_t kMaxEntryInMemory = 16 << 20;

// onEntry decides per entry: it returns a buffer to copy the entry's data
// into (sized by the caller to entry.size), nullptr to skip the data, or an
// error that ends the reading. Returns the first gzip (a bad header, damaged
// data, a checksum or length that doesn't match), tar or onEntry error; the
// normal end, once the gzip stream after the tar stream has been checked to
// its end, is no error. consumed, when given, is told of each part of
// the archive (a megabyte at most) the reader is done with, in order.
Status ReadTarGz(std::span<const char> archive, const std::function<Result<char*>(const TarEntry&)>& onEntry,
                 const std::function<void(std::span<const char>)>& consumed = nullptr);

}  // namespace vexlar
