// LoadIndex: an index from the cached archives of the repositories, or from
// the index cache when it was made from those same archives; and where the
// archives are kept.

#include "index/index.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "fetch/fetch.h"
#include "platform/digest.h"
#include "util/files.h"
#include "util/format.h"

namespace vexlar {

std::filesystem::path repoCachePath(const std::filesystem::path& cache, std::string_view url) {
  return cache / "repos" / PathFromUTF8(Sha1Hex(url, 8) + ".tar.gz");
}

std::vector<std::optional<FileStamp>> ArchiveStamps(const std::filesystem::path& cache,
                                                    const std::vector<std::string>& urls) {
  std::vector<std::optional<FileStamp>> stamps;
  for (const auto& url : urls) stamps.push_back(StampOf(repoCachePath(cache, url)));
  return stamps;
}

Result<std::shared_ptr<Index>> LoadIndex(const std::filesystem::path& cache, const std::vector<std::string>& urls,
                                         CacheWrite write) {
  // Taken before the archives are read: an archive replaced in between then
  // only looks changed to the next refresh.
  auto sources = ArchiveStamps(cache, urls);
  // A cache this process is still writing is waited for, not read half-way
  // or written twice at once.
  WaitForIndexCacheWrites();
  struct Archive {
    const std::string* url;
    std::filesystem::path path;
    MappedFile file;
  };
  std::vector<Archive> archives;
  IndexCacheKey key;
  Time newest;
  for (const auto& url : urls) {
    std::filesystem::path path = repoCachePath(cache, url);
    // Read in whole at once: the key hashes every byte.
    auto file = MappedFile::Open(path, true);
    if (!file) {
      // Something there that can't be read (a FIFO, say) counts as missing,
      // and the next refresh fetches the whole file over it.
      if (Exists(path)) ForgetVersion(path);
      key.add(url, std::nullopt);
      continue;
    }
    key.add(url, file->bytes());
    std::error_code ec;
    auto mtime = std::filesystem::last_write_time(path, ec);
    if (!ec) {
      Time t = Time::FromFile(mtime);
      if (newest.IsZero() || t.tp > newest.tp) newest = t;
    }
    archives.push_back({&url, path, std::move(*file)});
  }
  if (archives.empty()) return Fail("no mod index downloaded yet");
  std::filesystem::path cacheFile = indexCachePath(cache);
  CachedImage cached = ReadIndexCacheFile(cacheFile, key);
  auto fresh = [&] {
    auto idx = std::make_shared<Index>();
    idx->FetchedAt = newest;
    idx->Sources = sources;
    return idx;
  };
  auto idx = fresh();
  if (cached.image != nullptr && cached.sameArchives) {
    idx->attach(std::move(cached.image));
    return idx;
  }
  // The cache is written from the moment the image is laid out, beside the
  // rest of the work on the index, unless the image is to be laid out again.
  std::jthread writer;  // joined before the index is returned
  bool writing = false;
  auto startWrite = [&](const std::shared_ptr<const IndexImage>& image) {
    // A record taken again keeps the segment it lies in, with the records no
    // release uses any more (their texts can be shared): once those are a
    // quarter of the records, every text is decoded afresh to drop them.
    if (idx->Reused > 0 && image->usedRecordBytes() * 4 < image->recordBytes() * 3) return;
    writing = true;
    // A cache that can't be written only means the next start reads the
    // archives again.
    if (write == CacheWrite::InBackground) {
      WriteIndexCacheInBackground(cacheFile, key, image);
    } else {
      writer = std::jthread([&cacheFile, &key, image] { (void)WriteIndexCache(cacheFile, key, *image); });
    }
  };
  auto read = [&](const std::shared_ptr<const IndexImage>& earlier) -> Status {
    for (const auto& a : archives) {
      if (auto st = idx->parseTarball(a.file.bytes(), earlier, &a.file); !st) {
        ForgetVersion(a.path);
        return Failf("the cached index for %s is damaged: %w", *a.url, st.error());
      }
    }
    idx->finish(startWrite);
    return {};
  };
  // The cache of other archives (before a refresh) gives the releases of the
  // texts that did not change.
  if (auto st = read(cached.image); !st) return Fail(st.error());
  if (!writing) {
    idx = fresh();
    if (auto st = read(nullptr); !st) return Fail(st.error());
  }
  return idx;
}

}  // namespace vexlar
