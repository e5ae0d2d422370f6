#include <openssl/evp.h>
#include <fcntl.h>
#include <re2/re2.h>
#include <unistd.h>

#include <cerrno>

#include "app/app.h"
#include "index/download.h"
#include "install/cache.h"
#include "util/files.h"
#include "util/format.h"
#include "util/text.h"
#include "util/unicode.h"

namespace vexlar {

namespace fs = std::filesystem;

fs::path App::cachePath(const Module& m) const {
  static const RE2 unsafe("[^A-Za-z0-9._-]+");
  std::string stem = m.Identifier + "-" + m.Version;
  RE2::GlobalReplace(&stem, unsafe, "_");
  std::string link = m.Download.empty() ? "" : m.Download.front();
  return fs::path(cache) / "downloads" / (stem + "-" + Sha1Hex(link, 4) + ".zip");
}

bool App::IsCached(const Module& m) const { return Exists(cachePath(m)); }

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

Status App::download(const Module& m, vexlar::Job& job, double base, double span) {
  if (IsCached(m)) return {};
  if (m.Download.empty()) return Failf("%s has no download link", m.Name);
  fs::path dest = cachePath(m);
  Error last;
  for (const auto& link : m.Download) {
    auto st = downloadToFile(link, dest, [&](int64_t done, int64_t total) {
      job.transferred(done, total);
      if (total > 0) job.progress(base + span * static_cast<double>(done) / static_cast<double>(total));
    });
    job.transferEnded();
    if (st) {
      st = verifyHash(dest, m.DownloadHash);
      if (!st) {
        std::error_code ec;
        fs::remove(dest, ec);
      }
    }
    if (st) return {};
    job.logf("  %s: %v", link, st.error());
    last = st.error();
  }
  return Failf("couldn't download %s: %v", m.Name, last);
}

std::pair<int64_t, int64_t> App::CacheSize() const {
  int64_t bytes = 0, files = 0;
  std::error_code ec;
  fs::recursive_directory_iterator it(fs::path(cache) / "downloads", fs::directory_options::skip_permission_denied, ec);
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

Status App::ClearCache() {
  std::error_code ec;
  fs::remove_all(fs::path(cache) / "downloads", ec);
  if (ec) return Failf("remove %s: %s", (fs::path(cache) / "downloads").string(), ec.message());
  return {};
}

}  // namespace vexlar
