// The index reader on any tar stream. The input is the tar itself, gzipped
// here, so that mutations reach the tar headers rather than break the gzip
// checksum.
#include <zlib.h>

#include <cstdint>
#include <string>

#include "index/index.h"

namespace {

std::string gzip(const uint8_t* data, size_t size) {
  z_stream z{};
  deflateInit2(&z, 1, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&z, size) + 64, '\0');
  z.next_in = const_cast<Bytef*>(data);
  z.avail_in = static_cast<uInt>(size);
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vexlar;
  std::string archive = gzip(data, size);
  Index idx;
  if (idx.parseTarball(archive)) {
    idx.finish();
    for (const auto& [id, releases] : idx.Modules) (void)idx.Latest(id, Criteria{});
  }
  // The gzip layer itself, on the bytes as they came.
  Index raw;
  (void)raw.parseTarball(std::span<const char>(reinterpret_cast<const char*>(data), size));
  return 0;
}
