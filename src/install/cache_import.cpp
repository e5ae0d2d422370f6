/*
 * Finds zip archives under given paths and puts those that belong to a release of the index into
 * the download cache. ArchivesIn turns files and folders into one list without repeats, in a form
 * ImportArchives takes. ImportArchives builds a BySize table once, asks it which releases fit each
 * file's size, and hashes a file only when there are such candidates. A problem with one file is
 * noted and the next one is tried.
 */
#include "install/cache_import.h"

#include <algorithm>
#include <map>
#include <set>

#include "install/cache.h"
#include "platform/digest.h"
#include "util/files.h"
#include "util/format.h"
#include "util/unicode.h"

namespace vexlar {

namespace fs = std::filesystem;

namespace {

bool isZipName(const fs::path& p) {
  std::string name = p.filename().string();
  // A file named just ".zip" doesn't count: something must come before the ending.
  return name.size() > 4 && EqualFoldASCII(std::string_view(name).substr(name.size() - 4), ".zip");
}

// Where a release of the index lies: its list and its place in it.
struct Spot {
  // Points into the index, which has to outlive the table and stay unchanged while it is used.
  const ReleaseList* list;
  size_t at;
};

// The releases of the index by download size, read from the releases' heads
// without decoding them; those that give no size (a few) are decoded to see
// whether they give a checksum, and then match files of any size.
struct BySize {
  std::map<int64_t, std::vector<Spot>> sized;
  std::vector<Spot> anySize;

  explicit BySize(const Index& index) {
    for (const auto& [id, list] : index.Modules) {
      for (size_t i = 0; i < list.size(); ++i) {
        int64_t size = list.summary(i).DownloadSize;
        if (size > 0) {
          sized[size].push_back({&list, i});
        } else if (ChecksumKind(list[i].DownloadHash) != DigestKind::None) {
          anySize.push_back({&list, i});
        }
      }
    }
  }

  std::vector<const Module*> of(int64_t size) const {
    std::vector<const Module*> out;
    auto add = [&](const Spot& s) {
      const Module& m = (*s.list)[s.at];
      // The constructor files releases that give a size without decoding them, so those without a
      // checksum are dropped only here.
      if (ChecksumKind(m.DownloadHash) != DigestKind::None) out.push_back(&m);
    };
    if (auto it = sized.find(size); it != sized.end()) std::for_each(it->second.begin(), it->second.end(), add);
    std::for_each(anySize.begin(), anySize.end(), add);
    return out;
  }
};

}  // namespace

Result<std::vector<fs::path>> ArchivesIn(std::span<const fs::path> paths, std::vector<fs::path>& skipped) {
  std::vector<fs::path> out;
  std::set<fs::path> seen;
  auto take = [&](const fs::path& p) {
    std::error_code ec;
    fs::path real = fs::canonical(p, ec);
    if (ec) real = p;
    if (seen.insert(real).second) out.push_back(real);
  };
  for (const fs::path& p : paths) {
    std::error_code ec;
    // This follows links, so a folder named through a link is walked. When a path fails the call,
    // skipped may already hold earlier ones.
    auto st = fs::status(p, ec);
    if (ec || !fs::exists(st)) return Fail(SysError("open", p, ENOENT));
    if (!fs::is_directory(st)) {
      if (isZipName(p)) {
        take(p);
      } else {
        skipped.push_back(p);
      }
      continue;
    }
    std::vector<fs::path> found;
    fs::recursive_directory_iterator it(p, fs::directory_options::skip_permission_denied, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
      std::error_code e2;
      if (isZipName(it->path()) && it->is_regular_file(e2)) found.push_back(it->path());
    }
    if (ec) return Fail(SysError("read", p, ec.value()));
    // The order of a folder's entries is unspecified; sorting makes the result the same from run
    // to run.
    std::sort(found.begin(), found.end());
    for (const auto& f : found) take(f);
  }
  return out;
}

ArchiveImport ImportArchives(const fs::path& cache, const Index& index, std::span<const fs::path> archives) {
  ArchiveImport result;
  BySize bySize(index);
  for (const fs::path& file : archives) {
    std::error_code ec;
    auto size = fs::file_size(file, ec);
    if (ec) {
      result.problems.push_back(Errorf("could not read %s: %s", file.string(), ec.message()).message);
      continue;
    }
    std::vector<const Module*> candidates = bySize.of(static_cast<int64_t>(size));
    // Without candidates the file is never read. A release with a checksum but no size is a
    // candidate for each file, so a single one in the index makes this loop read them all.
    if (candidates.empty()) {
      ++result.unmatched;
      continue;
    }
    // Candidates of one size may give different kinds of checksum. One pass feeds both digests,
    // and a kind no candidate asks for is left at None.
    bool wantSHA1 = std::any_of(candidates.begin(), candidates.end(),
                                [](const Module* m) { return ChecksumKind(m->DownloadHash) == DigestKind::SHA1; });
    bool wantSHA256 = std::any_of(candidates.begin(), candidates.end(),
                                  [](const Module* m) { return ChecksumKind(m->DownloadHash) == DigestKind::SHA256; });
    Digest sha1(wantSHA1 ? DigestKind::SHA1 : DigestKind::None);
    Digest sha256(wantSHA256 ? DigestKind::SHA256 : DigestKind::None);
    auto read = ReadPieces(file, [&](std::string_view piece) {
      sha1.update(piece);
      sha256.update(piece);
    });
    if (!read) {
      result.problems.push_back(Errorf("could not read %s: %v", file.string(), read.error()).message);
      continue;
    }
    ArchiveImport::Match match{file, {}, 0};
    std::set<fs::path> names;  // releases that share a cache file get one
    for (const Module* m : candidates) {
      bool is256 = ChecksumKind(m->DownloadHash) == DigestKind::SHA256;
      if (!MatchChecksum(is256 ? sha256.hex() : sha1.hex(), m->DownloadHash)) continue;
      match.releases.push_back(*m);
      fs::path dest = CacheFile(cache, *m);
      // A cache file already there is kept as it is. The release joined the match before this
      // point, so a match can end with added at 0, also when putting the file there failed.
      if (!names.insert(dest).second || StatRealFile(dest) == 0) continue;
      // The downloads folder may be gone: ClearDownloads removes it once it is empty.
      Status put = MakeDirs(dest.parent_path());
      if (put) put = LinkOrCopyAtomic(file, dest);
      if (put) {
        ++match.added;
      } else {
        result.problems.push_back(
            Errorf("could not add %s to the download cache: %v", file.string(), put.error()).message);
      }
    }
    if (match.releases.empty()) {
      ++result.unmatched;
    } else {
      result.matched.push_back(std::move(match));
    }
  }
  return result;
}

}  // namespace vexlar
