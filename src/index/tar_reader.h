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

// Streams a gzip-compressed tar archive: libarchive inflates it, and the tar
// headers (ustar, pax path records, GNU long names) are read here, which
// costs a fraction of libarchive's own tar layer on archives of tens of
// thousands of small files.
//
// onEntry decides per entry: it returns a buffer to copy the entry's data
// into (sized by the caller to entry.size), or nullptr to skip the data.
// Returns the first gzip or tar error; the normal end is no error.
Status ReadTarGz(std::span<const char> archive, const std::function<char*(const TarEntry&)>& onEntry);

}  // namespace vexlar
