// Reading a repository archive into the releases of an index: the tar stream
// cut into batches of records, decoded on two threads and merged in reading
// order (Index::parseTarball); and the same reading keeping nothing
// (CheckRepoArchive).

#include "index/index.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "index/tar_reader.h"
#include "util/arena.h"
#include "util/format.h"
#include "util/hash.h"

namespace vexlar {

namespace {

enum class EntryKind { Ckan, Counts, Builds };

// Entries travel from the archive reader to the decoder in batches: the
// texts back to back in one buffer, each followed by the zero padding the
// JSON parser may read past its end.
struct Batch {
  struct Item {
    EntryKind kind;
    size_t offset;
    size_t size;
  };
  std::string buffer;
  std::vector<Item> items;

  simdjson::padded_string_view view(const Item& it) const {
    return simdjson::padded_string_view(buffer.data() + it.offset, it.size, it.size + simdjson::SIMDJSON_PADDING);
  }
};

std::optional<EntryKind> kindOf(std::string_view path) {
  size_t slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (name.ends_with(".ckan")) return EntryKind::Ckan;
  if (name == "download_counts.json") return EntryKind::Counts;
  if (name == "builds.json") return EntryKind::Builds;
  return std::nullopt;
}

// Decides, within the limits, what the reader does with each entry it keeps:
// read it (true), pass over it (false), or stop, the archive damaged.
class EntryBudget {
 public:
  explicit EntryBudget(const ArchiveLimits& limits) : limits_(limits) {}

  Result<bool> admit(const TarEntry& e, EntryKind kind) {
    if (kind != EntryKind::Ckan && e.size > kMaxEntryInMemory) {
      return Fail(Errorf("archive/tar: %q is too large (%d bytes)", e.path, e.size));
    }
    // Compared without adding to a size that may be near the 64-bit limit.
    if (e.size > limits_.total - used_) {
      int64_t total = limits_.total;
      return Fail(total % (1 << 20) == 0 ? Errorf("its metadata files add up to more than %d MiB", total >> 20)
                                         : Errorf("its metadata files add up to more than %d bytes", total));
    }
    used_ += e.size;
    return kind != EntryKind::Ckan || e.size <= std::min(limits_.recordText, kMaxEntryInMemory);
  }

 private:
  ArchiveLimits limits_;
  int64_t used_ = 0;
};

struct BuildsFile {
  std::map<std::string, std::string> builds;
};

constexpr std::string_view kBuildsKeys[] = {"builds"};

bool DecodeJSON(json::od::value v, BuildsFile& b, json::Ctx& ctx, std::string_view field) {
  return json::ForFields(v, field, kBuildsKeys, ctx,
                         [&](int, json::od::value val) { return json::Read(val, b.builds, ctx, "builds"); });
}

// One batch after decoding: the usable releases, already in the form the
// index image takes, and the side files, in the order they were read.
struct Decoded {
  struct Release {
    std::string id;           // of a release decoded here
    std::string_view idView;  // of one taken again: a view into its image
    StagedRelease release;
    std::string_view identifier() const { return id.empty() ? idView : std::string_view(id); }
  };
  std::vector<Release> releases;
  std::vector<std::map<std::string, int64_t>> counts;
  std::vector<BuildsFile> builds;
  size_t reused = 0;
  // The batch's records side by side before they go into the arena: kept
  // with the rest, so its memory is touched once and serves later batches.
  // (Not thread_local: MinGW runs thread_local destructors after their
  // storage is gone.)
  std::string encoded;

  // Empty again, its memory kept for the next batch.
  void clear() {
    releases.clear();
    counts.clear();
    builds.clear();
    reused = 0;
    encoded.clear();
  }
};

}  // namespace

// The releases of an earlier image, found by the hash of the text each was
// read from: a text that did not change since gives the same release, whose
// record is taken from that image rather than decoded again.
class EarlierReleases {
 public:
  explicit EarlierReleases(std::shared_ptr<const IndexImage> image) : image_(std::move(image)) {
    const IndexImage& img = *image_;
    modOf_.resize(img.releases());
    for (size_t m = 0; m < img.mods(); ++m) {
      auto [first, count] = img.modReleases(m);
      for (uint32_t r = first; r < first + count; ++r) modOf_[r] = static_cast<uint32_t>(m);
    }
    size_t size = 16;
    while (size < img.releases() * 2) size *= 2;
    slots_.assign(size, Slot{});
    for (uint32_t r = 0; r < img.releases(); ++r) {
      auto hash = img.source(r);
      if (!hash) continue;
      size_t i = slotOf(*hash);
      // Two releases from equal texts have equal records: either will do.
      if (slots_[i].release == 0) slots_[i] = Slot{*hash, r + 1};
    }
  }

  // The release read from a text with this hash, staged again, and its
  // identifier (a view into the image, which the release keeps alive);
  // false when no release was.
  bool find(uint64_t hash, std::string_view& id, StagedRelease& out) const {
    const Slot& slot = slots_[slotOf(hash)];
    if (slot.release == 0) return false;
    size_t r = slot.release - 1;
    id = image_->modID(modOf_[r]);
    out = IndexImage::Restage(image_, r);
    return true;
  }

 private:
  struct Slot {
    uint64_t hash = 0;
    uint32_t release = 0;  // its index plus one; 0 for none
  };
  // The slot holding the hash, or the empty one where it would go.
  size_t slotOf(uint64_t hash) const {
    size_t mask = slots_.size() - 1;
    size_t i = hash & mask;
    while (slots_[i].release != 0 && slots_[i].hash != hash) i = (i + 1) & mask;
    return i;
  }

  std::shared_ptr<const IndexImage> image_;
  std::vector<uint32_t> modOf_;
  std::vector<Slot> slots_;
};

namespace {

// Decodes a batch into out, which is empty.
void decode(const Batch& batch, const EarlierReleases* earlier, const std::shared_ptr<Arena>& arena, Decoded& out) {
  out.releases.reserve(batch.items.size());
  // The batch's records go side by side into one segment: encoded into the
  // buffer out keeps, then copied whole into the index's arena, where it stays.
  std::string& encoded = out.encoded;
  encoded.clear();
  std::optional<TextRefs> refs;
  for (const auto& item : batch.items) {
    switch (item.kind) {
      case EntryKind::Ckan: {
        uint64_t source = Hash64(std::string_view(batch.buffer.data() + item.offset, item.size));
        Decoded::Release got;
        if (earlier != nullptr && earlier->find(source, got.idView, got.release)) {
          out.releases.push_back(std::move(got));
          ++out.reused;
          break;
        }
        Module m;
        if (json::DecodeFresh(batch.view(item), m) && !m.Identifier.empty() && !m.Version.empty()) {
          if (!refs) refs.emplace(encoded);
          got.release = StagedRelease::Encode(m, encoded, *refs);
          got.release.source = source;
          got.id = std::move(m.Identifier);
          out.releases.push_back(std::move(got));
        }
        break;
      }
      case EntryKind::Counts: {
        std::map<std::string, int64_t> counts;
        if (json::DecodeFresh(batch.view(item), counts)) out.counts.push_back(std::move(counts));
        break;
      }
      case EntryKind::Builds: {
        BuildsFile file;
        if (json::DecodeFresh(batch.view(item), file)) out.builds.push_back(std::move(file));
        break;
      }
    }
  }
  if (!encoded.empty()) {
    char* at = arena->allocate(encoded.size());
    std::memcpy(at, encoded.data(), encoded.size());
    Segment shared{arena, std::string_view(at, encoded.size())};
    for (auto& r : out.releases) {
      if (r.release.segment.owner == nullptr) r.release.segment = shared;
    }
  }
}

// Reading an archive on two threads. The reader thread inflates the archive
// and cuts it into batches; both threads decode batches (the reader only when
// batches pile up), and the calling thread merges the decoded batches into
// the index strictly in reading order, so the first release read still wins.
class Loader {
 public:
  Loader(Index& idx, std::span<const char> bytes, const MappedFile* mapped, const EarlierReleases* earlier,
         std::shared_ptr<Arena> arena, StagedStore* store, std::pmr::memory_resource* staging,
         const ArchiveLimits& limits)
      : idx_(idx),
        bytes_(bytes),
        mapped_(mapped),
        earlier_(earlier),
        arena_(std::move(arena)),
        store_(store),
        staging_(staging),
        budget_(limits) {}

  Status run() {
    std::thread reader([this] { read(); });
    for (;;) {
      std::unique_lock lock(mu_);
      cv_.wait(lock, [&] { return done_.contains(next_) || !raw_.empty() || finished(); });
      if (err_) break;
      if (auto it = done_.find(next_); it != done_.end()) {
        Decoded d = std::move(it->second);
        done_.erase(it);
        lock.unlock();
        merge(d);
        d.clear();
        lock.lock();
        spareDecoded_.push_back(std::move(d));
        ++next_;
        continue;
      }
      if (!raw_.empty()) {
        decodeFront(lock);
        continue;
      }
      break;  // finished
    }
    reader.join();
    if (err_) return Fail(*err_);
    return {};
  }

 private:
  static constexpr size_t kBatchBytes = 256 * 1024;
  static constexpr size_t kBacklog = 3;

  bool finished() const { return readerDone_ && (err_.has_value() || (raw_.empty() && next_ == produced_)); }

  // Takes the oldest undecoded batch and decodes it without the lock.
  void decodeFront(std::unique_lock<std::mutex>& lock) {
    auto [seq, batch] = std::move(raw_.front());
    raw_.pop_front();
    Decoded d;
    if (!spareDecoded_.empty()) {
      d = std::move(spareDecoded_.back());
      spareDecoded_.pop_back();
    }
    lock.unlock();
    decode(batch, earlier_, arena_, d);
    lock.lock();
    done_.emplace(seq, std::move(d));
    // Its buffer, already in memory, takes a later batch.
    batch.buffer.clear();
    batch.items.clear();
    spare_.push_back(std::move(batch));
    cv_.notify_all();
  }

  // A batch to fill: a spare one when there is one.
  Batch fresh(size_t atLeast) {
    Batch batch;
    {
      std::lock_guard lock(mu_);
      if (!spare_.empty()) {
        batch = std::move(spare_.back());
        spare_.pop_back();
      }
    }
    batch.buffer.reserve(std::max(kBatchBytes + 64 * 1024, atLeast));
    return batch;
  }

  void push(Batch batch) {
    std::unique_lock lock(mu_);
    raw_.emplace_back(produced_++, std::move(batch));
    cv_.notify_all();
    while (raw_.size() > kBacklog) decodeFront(lock);
  }

  void read() {
    Status st;
    try {
      st = readBatches();
    } catch (const std::exception& e) {
      // Out of memory or a library fault: the archive can't be read, and the
      // process goes on.
      st = Fail(Errorf("could not read the archive: %s", e.what()));
    }
    std::unique_lock lock(mu_);
    if (!st) {
      // A damaged archive gives no index at all: what is still queued is dropped.
      err_ = st.error();
      raw_.clear();
      done_.clear();
    }
    readerDone_ = true;
    cv_.notify_all();
  }

  Status readBatches() {
    Batch batch = fresh(0);
    // The archive's pages already inflated are not kept in memory.
    std::function<void(std::span<const char>)> consumed;
    if (mapped_ != nullptr) consumed = [this](std::span<const char> part) { mapped_->Release(part); };
    auto onEntry = [&](const TarEntry& e) -> Result<char*> {
      auto kind = kindOf(e.path);
      if (!kind) return nullptr;
      auto read = budget_.admit(e, *kind);
      if (!read) return Fail(read.error());
      if (!*read) return nullptr;
      if (batch.buffer.size() >= kBatchBytes) {
        push(std::move(batch));
        batch = fresh(static_cast<size_t>(e.size) + 4096);
      }
      size_t offset = batch.buffer.size();
      size_t size = static_cast<size_t>(e.size);
      batch.buffer.resize(offset + size + simdjson::SIMDJSON_PADDING, '\0');
      batch.items.push_back({*kind, offset, size});
      return batch.buffer.data() + offset;
    };
    auto st = ReadTarGz(bytes_, onEntry, consumed);
    if (st && !batch.items.empty()) push(std::move(batch));
    return st;
  }

  void merge(Decoded& d) {
    idx_.Reused += d.reused;
    for (auto& r : d.releases) {
      std::string_view id = r.identifier();
      auto it = idx_.Modules.find(id);
      if (it == idx_.Modules.end()) it = idx_.Modules.emplace(std::string(id), ReleaseList(store_, staging_)).first;
      // A mod's texts lie side by side in the archive: once the next mod's
      // begin, its list is most likely whole, and is ordered while the reader
      // still inflates (finish() orders it again if more come).
      ReleaseList* list = &it->second;
      if (open_ != nullptr && open_ != list) open_->sortStaged();
      open_ = list;
      list->stage(std::move(r.release));
    }
    for (const auto& counts : d.counts) {
      for (const auto& [id, n] : counts) idx_.Downloads[id] += n;
    }
    for (auto& file : d.builds) {
      for (auto& [build, version] : file.builds) idx_.Builds[build] = std::move(version);
    }
  }

  Index& idx_;
  std::span<const char> bytes_;
  const MappedFile* mapped_;
  ReleaseList* open_ = nullptr;  // the list the last release went to
  const EarlierReleases* earlier_;
  std::shared_ptr<Arena> arena_;
  StagedStore* store_;
  std::pmr::memory_resource* staging_;
  EntryBudget budget_;  // the reader thread's
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::pair<size_t, Batch>> raw_;
  std::vector<Batch> spare_;
  std::vector<Decoded> spareDecoded_;
  std::map<size_t, Decoded> done_;
  size_t produced_ = 0;
  size_t next_ = 0;
  bool readerDone_ = false;
  std::optional<Error> err_;
};

}  // namespace

Status Index::parseTarball(std::span<const char> bytes, std::shared_ptr<const IndexImage> earlier,
                           const MappedFile* mapped, const ArchiveLimits& limits) {
  std::optional<EarlierReleases> table;
  if (earlier != nullptr) table.emplace(std::move(earlier));
  if (arena_ == nullptr) arena_ = std::make_shared<Arena>();
  if (staging_ == nullptr) staging_ = std::make_unique<Staging>();
  Status st = Loader(*this, bytes, mapped, table ? &*table : nullptr, arena_, &staging_->store, &staging_->arena,
                     limits)
                  .run();
  if (mapped != nullptr) mapped->Release(bytes);
  return st;
}

Status CheckRepoArchive(std::span<const char> archive, const ArchiveLimits& limits) {
  EntryBudget budget(limits);
  return ReadTarGz(archive, [&](const TarEntry& e) -> Result<char*> {
    auto kind = kindOf(e.path);
    if (!kind) return nullptr;
    if (auto read = budget.admit(e, *kind); !read) return Fail(read.error());
    return nullptr;
  });
}

}  // namespace vexlar
