/*
 * Names, checks, measures and cleans the archives in the "downloads" folder below a cache folder.
 * A file's name is derived from its release, so the cleaning code can tell from the name whether
 * the index still has that release. ClearDownloads and ClearStalePartials both delete partial
 * downloads through forIdlePartials, which leaves out those a writer holds. NoteArchiveUse keeps
 * times of use in a JSON record beside the folder, TrimDownloads reads them to choose what goes
 * first, and useMu guards the record between threads.
 */
#include "install/cache.h"

#include <re2/re2.h>

#include <cerrno>
#include <chrono>
#include <algorithm>
#include <functional>
#include <map>
#include <mutex>
#include <vector>

#include "platform/digest.h"
#include "json/encode.h"
#include "util/files.h"
#include "util/format.h"
#include "util/unicode.h"

namespace vexlar {

namespace fs = std::filesystem;

// A run of characters outside the set becomes one underscore, so "1+b" and "1 b" both give "1_b".
// Only the digits taken from the link then tell such files apart.
fs::path CacheFile(const fs::path& cache, const Module& m) {
  static const RE2 unsafe("[^A-Za-z0-9._-]+");
  std::string stem = m.Identifier + "-" + m.Version;
  RE2::GlobalReplace(&stem, unsafe, "_");
  std::string link = m.Download.empty() ? "" : m.Download.front();
  return cache / "downloads" / PathFromUTF8(stem + "-" + Sha1Hex(link, 4) + ".zip");
}

DigestKind ChecksumKind(const std::optional<DownloadHash>& hash) {
  if (!hash) return DigestKind::None;
  if (!hash->SHA256.empty()) return DigestKind::SHA256;
  return hash->SHA1.empty() ? DigestKind::None : DigestKind::SHA1;
}

Status MatchChecksum(const std::string& hex, const std::optional<DownloadHash>& hash) {
  DigestKind kind = ChecksumKind(hash);
  if (kind == DigestKind::None) return {};
  if (!EqualFoldASCII(hex, kind == DigestKind::SHA256 ? hash->SHA256 : hash->SHA1)) {
    return Fail(
        "the downloaded file doesn't match the checksum in the index. The author may have re-uploaded it; try "
        "refreshing the index");
  }
  return {};
}

Status verifyHash(const fs::path& file, const std::optional<DownloadHash>& hash) {
  DigestKind kind = ChecksumKind(hash);
  if (kind == DigestKind::None) return {};
  Digest digest(kind);
  if (auto st = ReadRegularPieces(file, [&](std::string_view b) { digest.update(b); }); !st) return st;
  return MatchChecksum(digest.hex(), hash);
}

namespace {

// The first factor makes the whole product 64 bits wide: 604,800 seconds are 604,800,000,000,000
// ns, far beyond 32 bits.
constexpr int64_t kWeekNs = int64_t{7} * 24 * 3600 * 1000000000;

bool endsWith(const std::string& s, std::string_view tail) { return s.size() >= tail.size() && s.ends_with(tail); }

// Whether a cache file name belongs to a release of the index: its name
// begins with the identifier and a dash.
bool knownRelease(const fs::path& cache, const Index& index, const std::string& name) {
  // An identifier may hold dashes itself, so each dash is tried as its end: for
  // "A-B-1.0-0123abcd.zip" the index is asked for "A", "A-B" and "A-B-1.0". The whole name is
  // compared then, so another version or link doesn't count.
  for (size_t dash = name.find('-'); dash != std::string::npos; dash = name.find('-', dash + 1)) {
    for (const Module& m : index.Releases(std::string_view(name).substr(0, dash))) {
      if (CacheFile(cache, m).filename() == name) return true;
    }
  }
  return false;
}

// Links are deleted, never what they name.
void removePartial(const fs::path& part) {
  RemoveEntry(part);
  fs::path validator = part;
  validator += ".validator";
  RemoveEntry(validator);
}

// Runs fn on each partial download that no writer holds, while holding it.
void forIdlePartials(const fs::path& cache, const std::function<void(const fs::path& part)>& fn) {
  std::error_code ec;
  for (fs::directory_iterator it(cache / "downloads", ec), end; !ec && it != end; it.increment(ec)) {
    fs::path part = it->path();
    if (!endsWith(part.filename().string(), ".part")) continue;
    // Nobody holds anything else in a partial file's place: it goes.
    if (int kind = StatRealFile(part); kind != 0 && kind != ENOENT) {
      removePartial(part);
      continue;
    }
    // The path is checked again once the file is locked, since another process can rename or
    // replace it in between. held lives to the end of the loop body, so the lock lasts while fn
    // runs.
    auto held = LockedFile::TryOpen(part, false);
    if (!held || !*held || !(*held)->IsAt(part)) continue;
    fn(part);
  }
}

}  // namespace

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
    if (!endsWith(it->path().filename().string(), ".validator")) ++files;
  }
  return {bytes, files};
}

Status ClearDownloads(const fs::path& cache) {
  fs::path dir = cache / "downloads";
  // Has to come before the loop, which skips each partial file it meets: without this, abandoned
  // ones would stay.
  forIdlePartials(cache, removePartial);
  std::error_code ec;
  std::optional<Error> first;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    // A partial file still here is a running download's, with its details.
    if (endsWith(name, ".part")) continue;
    // The ten characters cut off are ".validator": "x.zip.part.validator" stays while "x.zip.part"
    // exists and is deleted otherwise.
    if (endsWith(name, ".part.validator") && Exists(it->path().parent_path() / name.substr(0, name.size() - 10))) {
      continue;
    }
    // A failure doesn't end the loop: the rest is still deleted, and the first error is returned
    // afterwards.
    std::error_code e2;
    fs::remove_all(it->path(), e2);
    if (e2 && !first) first = Errorf("remove %s: %s", it->path().string(), e2.message());
  }
  if (ec && ec != std::errc::no_such_file_or_directory && !first) {
    first = Errorf("remove %s: %s", dir.string(), ec.message());
  }
  if (first) return Fail(*first);
  fs::remove(dir, ec);  // stays while a download runs in it
  return {};
}

void ClearStalePartials(const fs::path& cache, const Index& index) {
  int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                    std::chrono::system_clock::now().time_since_epoch())
                    .count();
  forIdlePartials(cache, [&](const fs::path& part) {
    auto stamp = StampOf(part);
    std::string name = part.filename().string();
    // forIdlePartials passes only names with this ending, so the size can't go below zero. What is
    // left is compared with the names CacheFile gives.
    name.resize(name.size() - 5);  // ".part"
    // A partial file whose time can't be read is deleted too; one dated in the future has a
    // negative age and counts as new.
    if (!stamp || now - stamp->mtimeNs > kWeekNs || !knownRelease(cache, index, name)) removePartial(part);
  });
}

namespace {

std::mutex useMu;  // one writer of the record at a time in this process

fs::path useRecord(const fs::path& cache) { return cache / "downloads-used.json"; }

int64_t nowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The record as read; a missing or damaged one is empty.
std::map<std::string, int64_t> readUses(const fs::path& cache) {
  std::map<std::string, int64_t> uses;
  auto text = ReadFile(useRecord(cache));
  if (!text) return uses;
  auto doc = json::Ordered::parse(*text, nullptr, false);
  if (!doc.is_object()) return uses;
  for (const auto& [name, when] : doc.items()) {
    if (when.is_number_integer()) uses[name] = when.get<int64_t>();
  }
  return uses;
}

}  // namespace

// The archives must lie in the downloads folder before this call, as names not found there are
// dropped. The mutex is held from the read to the write; otherwise two threads could start from
// the same record and the later write would lose the other's entries.
void NoteArchiveUse(const fs::path& cache, std::span<const fs::path> archives) {
  if (archives.empty()) return;
  std::lock_guard lock(useMu);
  auto uses = readUses(cache);
  int64_t now = nowNs();
  for (const fs::path& a : archives) uses[a.filename().string()] = now;
  json::Ordered out = json::Ordered::object();
  for (const auto& [name, when] : uses) {
    // Names of archives no longer there go.
    if (Exists(cache / "downloads" / PathFromUTF8(name))) out[name] = when;
  }
  // The record only orders deletions: a failed write leaves the files' own times.
  (void)WriteFileAtomic(useRecord(cache), out.dump() + "\n");
}

// The sum covers partial files and sub-folders, but only regular .zip files directly in the folder
// can go, so it may stay above the limit. With 120 bytes, a limit of 70, an archive of 30 not
// installed and an installed one of 40, both go: 120, 90, 50.
CacheTrim TrimDownloads(const fs::path& cache, int64_t limit, const std::set<std::string>& installed) {
  CacheTrim trimmed;
  auto [bytes, files] = DownloadsSize(cache);
  if (bytes <= limit) return trimmed;
  struct Archive {
    fs::path path;
    bool installed;
    int64_t used;
    int64_t size;
  };
  std::vector<Archive> archives;
  std::map<std::string, int64_t> uses;
  {
    std::lock_guard lock(useMu);
    uses = readUses(cache);
  }
  std::error_code ec;
  for (fs::directory_iterator it(cache / "downloads", ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (!endsWith(name, ".zip") || StatRealFile(it->path()) != 0) continue;
    auto stamp = StampOf(it->path());
    if (!stamp) continue;
    auto used = uses.find(name);
    archives.push_back({it->path(), installed.contains(name), used != uses.end() ? used->second : stamp->mtimeNs,
                        static_cast<int64_t>(stamp->size)});
  }
  // The path settles equal times, which archives noted in one NoteArchiveUse call have.
  std::sort(archives.begin(), archives.end(), [](const Archive& a, const Archive& b) {
    if (a.installed != b.installed) return !a.installed;
    if (a.used != b.used) return a.used < b.used;
    return a.path < b.path;
  });
  for (const Archive& a : archives) {
    if (bytes <= limit) break;
    // An archive that can't be removed frees nothing, so the loop goes on to the next.
    if (RemoveFile(a.path) != 0) continue;
    bytes -= a.size;
    ++trimmed.files;
    trimmed.bytes += a.size;
  }
  return trimmed;
}

}  // namespace vexlar
