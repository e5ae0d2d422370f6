#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <memory_resource>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "index/index_cache.h"
#include "index/module.h"
#include "platform/clock.h"
#include "util/arena.h"
#include "util/error.h"
#include "util/files.h"
#include "version/game_version.h"

namespace vexlar {

// Hashing that lets lookups take a string_view without building a string.
struct StringHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};
template <class V>
using StringMap = std::unordered_map<std::string, V, StringHash, std::equal_to<>>;

// How LoadIndex writes the index cache after reading the archives: before it
// returns, or on a thread of its own that the process waits for before it
// exits (so a command can answer meanwhile).
enum class CacheWrite { Now, InBackground };

// What one repository archive may hold. A record's text is a few kilobytes
// (the largest known is 21 KB): one larger than recordText is passed over
// like one that doesn't decode. The texts of every record and side file, the
// ones passed over included, add up to at most total (several times the
// largest real archive's): past that the archive is damaged, so that a few
// megabytes of archive can't claim gigabytes of memory and of index cache.
struct ArchiveLimits {
  int64_t recordText = int64_t{1} << 20;
  int64_t total = int64_t{256} << 20;
};

// The releases of one mod, newest first. Until the index is finished it only
// collects releases (push_back); after that it reads like a list of Module,
// each record decoded from the index image the first time it is asked for and
// kept for the life of the index, so a reference stays valid and every reader
// sees the same record. Safe to read from any thread.
class ReleaseList {
 public:
  ReleaseList() = default;
  // Collecting its releases in store, its own list of them in memory.
  ReleaseList(StagedStore* store, std::pmr::memory_resource* memory) : store_(store), staged_(memory) {}
  ReleaseList(ReleaseList&& other) noexcept;
  ReleaseList& operator=(ReleaseList&& other) noexcept;
  ~ReleaseList();

  // Before the index is finished.
  void push_back(const Module& m);
  // The same for a release as the archive reader stages it, unless the list
  // holds one with exactly the same version text already: the first one read
  // stays.
  void stage(StagedRelease release);
  // Orders the releases collected so far newest first, keeping the reading
  // order of equal versions; the index's finish() then orders only the lists
  // that grew since.
  void sortStaged();

  size_t size() const;
  bool empty() const { return size() == 0; }
  // One release, decoded alone.
  const Module& operator[](size_t i) const { return *at(i); }
  const Module& front() const { return *at(0); }
  const Module& back() const { return *at(size() - 1); }
  // The whole list, every release decoded.
  const Module* begin() const { return all(); }
  const Module* end() const { return all() + (image_ != nullptr ? count_ : 0); }
  operator std::span<const Module>() const { return {begin(), end()}; }

  // Once the index is finished: what queries read of one release, and what
  // listings show of it, neither decoding its record.
  ReleaseHead head(size_t i) const { return image_->head(first_ + i); }
  ReleaseSummary summary(size_t i) const;
  // Where the release Index::Latest answers stands in the list.
  std::optional<size_t> latest(const Criteria& criteria) const;

 private:
  friend struct Index;
  struct Slots;

  ReleaseList(const IndexImage* image, uint32_t first, uint32_t count) : image_(image), first_(first), count_(count) {}
  const Module* at(size_t i) const;
  const Module* all() const;

  // Where its staged releases are kept: the index's store, or one of its own
  // for a list filled by hand.
  StagedStore& store();

  StagedStore* store_ = nullptr;
  std::unique_ptr<StagedStore> ownStore_;
  std::pmr::vector<StagedRelease*> staged_;
  size_t sorted_ = 0;  // how many were staged when last sorted
  const IndexImage* image_ = nullptr;
  uint32_t first_ = 0;
  uint32_t count_ = 0;
  mutable std::atomic<Slots*> slots_{nullptr};
};

// The catalogue of every known release. Never changed once built: a refresh
// builds a new one, so readers need no lock.
struct Index {
 private:
  // Declared first so that the release lists reading it go before it.
  std::shared_ptr<const IndexImage> image_;
  // Where the records read from the archives and the image's tables lie.
  std::shared_ptr<Arena> arena_;
  // Where releases read from the archives wait for finish(), which drops it.
  struct Staging {
    Arena arena;
    StagedStore store{&arena};
  };
  std::unique_ptr<Staging> staging_;
  struct LazyProviders {
    std::once_flag once;
    StringMap<std::vector<std::string>> map;
  };
  std::unique_ptr<LazyProviders> providers_ = std::make_unique<LazyProviders>();
  // A joined index's: the index it adds to, and the providers of the names
  // its own releases answer to, merged with the base's.
  std::shared_ptr<const Index> base_;
  StringMap<std::vector<std::string>> joinedProviders_;
  // The release list of a mod, here or in the base; null when unknown.
  const ReleaseList* find(std::string_view identifier) const;

 public:
  // Every release of every mod, newest first; equal versions in reading order.
  StringMap<ReleaseList> Modules;
  StringMap<int64_t> Downloads;
  // Game build number (no leading zeros) to game version text.
  StringMap<std::string> Builds;
  // The newest modification time of the archives read.
  Time FetchedAt;
  // The archives it was built from, as they were just before (ArchiveStamps).
  std::vector<std::optional<FileStamp>> Sources;

  // How many releases were taken from an earlier image rather than decoded
  // again.
  size_t Reused = 0;

  // Adds one repository archive (gzip-compressed tar). A release read from
  // a text that an earlier image's release was read from is taken from that
  // image: the same text gives the same release. When the archive is the
  // whole of a mapped file, its pages are given back as they are read.
  Status parseTarball(std::span<const char> archive, std::shared_ptr<const IndexImage> earlier = nullptr,
                      const MappedFile* mapped = nullptr, const ArchiveLimits& limits = {});
  // Orders the releases, works out the providers of each name and lays the
  // index out as an image; once, after all archives (or releases added by
  // hand). built, when given, is handed the image as soon as it is laid out,
  // while the index still takes its contents from it.
  void finish(const std::function<void(const std::shared_ptr<const IndexImage>&)>& built = nullptr);
  // Takes its contents from a finished image, such as the cache file's.
  void attach(std::shared_ptr<const IndexImage> image);
  // The image finish() built or attach() took; null before.
  const std::shared_ptr<const IndexImage>& image() const { return image_; }

  // For each name, the identifiers with a release answering to it, sorted.
  // Worked out from the image when first asked for: only resolving needs it,
  // and a listing would build thousands of lists for nothing. Of a joined
  // index, only its own mods': ProvidersOf answers for both.
  const StringMap<std::vector<std::string>>& Providers() const;
  // The identifiers with a release answering to a name, sorted; empty when none.
  std::span<const std::string> ProvidersOf(std::string_view name) const;

  // An index that reads as base with releases added, as if a repository
  // listed before base's held them: an added release takes the place of
  // base's release of the same identifier and version text. Only the lists
  // of the added releases' mods are built, from base's releases and the
  // added ones; every other query goes to base, which it keeps alive. Its
  // Modules holds only those lists: the queries below see everything.
  static std::shared_ptr<const Index> Joined(std::shared_ptr<const Index> base, std::span<const Module> releases);

  const Module* Latest(std::string_view identifier, const Criteria& criteria) const;
  // Whether any release of the mod suits the criteria; decodes nothing.
  bool AnyCompatible(std::string_view identifier, const Criteria& criteria) const;
  std::vector<const Module*> Candidates(const Criteria& criteria, const Relationship& rel) const;
  std::string PrettyLabel(const Relationship& rel) const;
  GameVersion GameVersionForBuild(std::string_view build) const;
  // The game versions (major and minor) of the build tables, newest first.
  std::vector<GameVersion> KnownGameVersions() const;

  // The releases of one mod, newest first; empty when unknown.
  std::span<const Module> Releases(std::string_view identifier) const;
  // The newest release of one mod, compatible or not; null when unknown.
  // Unlike Releases(), decodes that release alone.
  const Module* Newest(std::string_view identifier) const;
  int64_t DownloadCount(std::string_view identifier) const;
};

// The cache file of a repository address: repos/<first 8 bytes of the
// SHA-1 of the address, in hex>.tar.gz.
std::filesystem::path repoCachePath(const std::filesystem::path& cache, std::string_view url);

// Reads a repository archive through as parseTarball does, keeping
// nothing: an error when it is not whole (a gzip member's checksum or
// length, the tar stream) or holds more than the limits allow.
Status CheckRepoArchive(std::span<const char> archive, const ArchiveLimits& limits = {});

// What tells the cached archives of the addresses from other versions of
// them, without reading them; nothing for an address not downloaded.
std::vector<std::optional<FileStamp>> ArchiveStamps(const std::filesystem::path& cache,
                                                    const std::vector<std::string>& urls);

// Builds an index from the cached archives of the addresses, in order; a
// release found in an earlier repository wins. When the index cache was made
// from these same archives it is used instead of reading them; otherwise the
// archives are read and the cache is written again. An archive that is there
// but can't be read, or reads as damaged, loses the validator kept beside
// it, so that the next refresh asks for the whole file.
Result<std::shared_ptr<Index>> LoadIndex(const std::filesystem::path& cache, const std::vector<std::string>& urls,
                                         CacheWrite write = CacheWrite::Now);

}  // namespace vexlar
