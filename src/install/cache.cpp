#include "install/cache.h"

#include <re2/re2.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/crypto.h"
#include "util/files.h"
#include "util/format.h"
#include "util/text.h"
#include "util/unicode.h"

namespace vexlar {

namespace fs = std::filesystem;

fs::path CacheFile(const fs::path& cache, const Module& m) {
  static const RE2 unsafe("[^A-Za-z0-9._-]+");
  std::string stem = m.Identifier + "-" + m.Version;
  RE2::GlobalReplace(&stem, unsafe, "_");
  std::string link = m.Download.empty() ? "" : m.Download.front();
  return cache / "downloads" / PathFromUTF8(stem + "-" + Sha1Hex(link, 4) + ".zip");
}

Status verifyHash(const fs::path& file, const std::optional<DownloadHash>& hash) {
  if (!hash || (hash->SHA1.empty() && hash->SHA256.empty())) return {};
  bool sha256 = !hash->SHA256.empty();
  const std::string& want = sha256 ? hash->SHA256 : hash->SHA1;
  int fd = OpenFile(file, OpenFor::Read);
  if (fd < 0) return Fail(SysError("open", file, errno));
  Digest digest(sha256 ? Digest::Kind::SHA256 : Digest::Kind::SHA1);
  std::vector<unsigned char> buf(1 << 20);
  for (;;) {
    auto n = ::read(fd, buf.data(), static_cast<unsigned>(buf.size()));
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return Fail(SysError("read", file, err));
    }
    if (n == 0) break;
    digest.Update(buf.data(), static_cast<size_t>(n));
  }
  ::close(fd);
  std::string sum = digest.Final();
  if (!EqualFoldASCII(HexLower(reinterpret_cast<const unsigned char*>(sum.data()), sum.size()), want)) {
    return Fail(
        "the downloaded file doesn't match the checksum in the index. The author may have re-uploaded it; try "
        "refreshing the index");
  }
  return {};
}

std::pair<int64_t, int64_t> DownloadsSize(const fs::path& cache) {
  int64_t bytes = 0, files = 0;
  std::error_code ec;
  fs::recursive_directory_iterator it(cache / "downloads", fs::directory_options::skip_permission_denied, ec);
  for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    std::error_code e2;
    if (it->is_directory(e2)) continue;
    auto size = it->file_size(e2);
    if (e2) continue;
    bytes += static_cast<int64_t>(size);
    ++files;
  }
  return {bytes, files};
}

Status ClearDownloads(const fs::path& cache) {
  std::error_code ec;
  fs::remove_all(cache / "downloads", ec);
  if (ec) return Failf("remove %s: %s", (cache / "downloads").string(), ec.message());
  return {};
}

}  // namespace vexlar
