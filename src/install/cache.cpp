#include "install/cache.h"

#include <openssl/evp.h>
#include <fcntl.h>
#include <re2/re2.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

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
  return cache / "downloads" / (stem + "-" + Sha1Hex(link, 4) + ".zip");
}

Status verifyHash(const fs::path& file, const std::optional<DownloadHash>& hash) {
  if (!hash || (hash->SHA1.empty() && hash->SHA256.empty())) return {};
  bool sha256 = !hash->SHA256.empty();
  const std::string& want = sha256 ? hash->SHA256 : hash->SHA1;
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Fail(SysError("open", file, errno));
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_DigestInit_ex(ctx, sha256 ? EVP_sha256() : EVP_sha1(), nullptr);
  std::vector<unsigned char> buf(1 << 20);
  for (;;) {
    ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      EVP_MD_CTX_free(ctx);
      ::close(fd);
      return Fail(SysError("read", file, err));
    }
    if (n == 0) break;
    EVP_DigestUpdate(ctx, buf.data(), static_cast<size_t>(n));
  }
  ::close(fd);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestFinal_ex(ctx, digest, &len);
  EVP_MD_CTX_free(ctx);
  if (!EqualFoldASCII(HexLower(digest, len), want)) {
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
