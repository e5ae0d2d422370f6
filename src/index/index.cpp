#include "index/index.h"


#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <utility>

#include "fetch/fetch.h"
#include "index/tar_reader.h"
#include "platform/digest.h"
#include "util/files.h"
#include "util/format.h"
#include "util/arena.h"
#include "util/hash.h"
#include "util/text.h"
#include "util/unicode.h"
#include "version/version.h"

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

std::filesystem::path repoCachePath(const std::filesystem::path& cache, std::string_view url) {
  return cache / "repos" / PathFromUTF8(Sha1Hex(url, 8) + ".tar.gz");
}

// The decoded records of one list, each in its own slot. A slot is filled
// once, under the image's decoding lock, and never changes after.
struct ReleaseList::Slots {
  explicit Slots(size_t n)
      : count(n),
        ready(new std::atomic<bool>[n]()),
        modules(static_cast<Module*>(::operator new(n * sizeof(Module), std::align_val_t{alignof(Module)}))) {}
  ~Slots() {
    for (size_t i = 0; i < count; ++i) {
      if (ready[i].load(std::memory_order_relaxed)) modules[i].~Module();
    }
    ::operator delete(modules, std::align_val_t{alignof(Module)});
  }

  size_t count;
  std::unique_ptr<std::atomic<bool>[]> ready;
  Module* modules;
  std::atomic<bool> complete{false};
};

ReleaseList::ReleaseList(ReleaseList&& other) noexcept
    : store_(std::exchange(other.store_, nullptr)),
      ownStore_(std::move(other.ownStore_)),
      staged_(std::move(other.staged_)),
      sorted_(std::exchange(other.sorted_, 0)),
      image_(std::exchange(other.image_, nullptr)),
      first_(other.first_),
      count_(std::exchange(other.count_, 0)),
      slots_(other.slots_.exchange(nullptr)) {}

ReleaseList& ReleaseList::operator=(ReleaseList&& other) noexcept {
  if (this != &other) {
    delete slots_.exchange(other.slots_.exchange(nullptr));
    store_ = std::exchange(other.store_, nullptr);
    ownStore_ = std::move(other.ownStore_);
    staged_ = std::move(other.staged_);
    sorted_ = std::exchange(other.sorted_, 0);
    image_ = std::exchange(other.image_, nullptr);
    first_ = other.first_;
    count_ = std::exchange(other.count_, 0);
  }
  return *this;
}

ReleaseList::~ReleaseList() { delete slots_.load(std::memory_order_relaxed); }

StagedStore& ReleaseList::store() {
  if (store_ == nullptr) {
    ownStore_ = std::make_unique<StagedStore>(std::pmr::new_delete_resource());
    store_ = ownStore_.get();
  }
  return *store_;
}

void ReleaseList::push_back(const Module& m) { staged_.push_back(store().add(StagedRelease::From(m))); }

void ReleaseList::stage(StagedRelease release) {
  for (const StagedRelease* r : staged_) {
    if (r->version == release.version) return;
  }
  staged_.push_back(store().add(std::move(release)));
}

size_t ReleaseList::size() const { return image_ != nullptr ? count_ : staged_.size(); }

const Module* ReleaseList::at(size_t i) const {
  Slots* s = slots_.load(std::memory_order_acquire);
  if (s != nullptr && s->ready[i].load(std::memory_order_acquire)) return &s->modules[i];
  // Decoded outside the lock; a thread that loses the race drops its copy.
  Module m;
  image_->decode(first_ + i, m);
  std::lock_guard lock(image_->decodeMu());
  s = slots_.load(std::memory_order_relaxed);
  if (s == nullptr) {
    s = new Slots(count_);
    slots_.store(s, std::memory_order_release);
  }
  if (!s->ready[i].load(std::memory_order_relaxed)) {
    new (&s->modules[i]) Module(std::move(m));
    s->ready[i].store(true, std::memory_order_release);
  }
  return &s->modules[i];
}

const Module* ReleaseList::all() const {
  if (image_ == nullptr) return nullptr;
  Slots* s = slots_.load(std::memory_order_acquire);
  if (s != nullptr && s->complete.load(std::memory_order_acquire)) return s->modules;
  for (size_t i = 0; i < count_; ++i) at(i);
  s = slots_.load(std::memory_order_acquire);
  s->complete.store(true, std::memory_order_release);
  return s->modules;
}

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

void ReleaseList::sortStaged() {
  if (sorted_ == staged_.size()) return;
  sorted_ = staged_.size();
  auto newer = [](const StagedRelease* a, const StagedRelease* b) {
    return CompareVersions(a->version, b->version) > 0;
  };
  // Most mods have a few releases, mostly read in order already: moved into
  // place one by one, with no buffer to allocate.
  if (staged_.size() <= 16) {
    for (size_t i = 1; i < staged_.size(); ++i) {
      StagedRelease* r = staged_[i];
      size_t j = i;
      for (; j > 0 && newer(r, staged_[j - 1]); --j) staged_[j] = staged_[j - 1];
      staged_[j] = r;
    }
    return;
  }
  std::stable_sort(staged_.begin(), staged_.end(), newer);
}

void Index::finish(const std::function<void(const std::shared_ptr<const IndexImage>&)>& built) {
  if (image_ != nullptr) return;  // once
  std::vector<std::pair<std::string_view, ReleaseList*>> lists;
  lists.reserve(Modules.size());
  size_t unsorted = 0;
  for (auto& [id, list] : Modules) {
    if (list.staged_.empty()) continue;
    lists.emplace_back(id, &list);
    if (list.sorted_ != list.staged_.size()) ++unsorted;
  }
  // The lists are independent: with many left to order, half of them are
  // sorted on a second thread.
  auto sortShare = [&](size_t first, size_t step) {
    for (size_t i = first; i < lists.size(); i += step) lists[i].second->sortStaged();
  };
  if (unsorted > 256) {
    std::thread helper(sortShare, 1, 2);
    sortShare(0, 2);
    helper.join();
  } else {
    sortShare(0, 1);
  }

  std::sort(lists.begin(), lists.end());
  std::vector<ImageMod> mods;
  mods.reserve(lists.size());
  for (const auto& [id, list] : lists) mods.push_back({id, list->staged_});
  std::vector<std::pair<std::string_view, int64_t>> downloads(Downloads.begin(), Downloads.end());
  std::vector<std::pair<std::string_view, std::string_view>> builds(Builds.begin(), Builds.end());
  if (arena_ == nullptr) arena_ = std::make_shared<Arena>();
  auto image = IndexImage::FromBuilt(BuildImage(mods, std::move(downloads), std::move(builds), *arena_, arena_));
  if (image == nullptr) {
    // Only a fault of this program's own can get here.
    std::fputs("Vexlar built an index image it can't read\n", stderr);
    std::abort();
  }
  if (built) built(image);
  attach(std::move(image));
  // The lists attach() replaced held the last pointers to the staged releases.
  staging_.reset();
}

void Index::attach(std::shared_ptr<const IndexImage> image) {
  const IndexImage& img = *image;
  Modules.clear();
  Modules.reserve(img.mods());
  for (size_t i = 0; i < img.mods(); ++i) {
    auto [first, count] = img.modReleases(i);
    Modules.emplace(std::string(img.modID(i)), ReleaseList(&img, first, count));
  }
  providers_ = std::make_unique<LazyProviders>();
  Downloads.clear();
  Downloads.reserve(img.downloads());
  for (size_t i = 0; i < img.downloads(); ++i) {
    auto [id, n] = img.download(i);
    Downloads.emplace(std::string(id), n);
  }
  Builds.clear();
  for (size_t i = 0; i < img.builds(); ++i) {
    auto [build, version] = img.build(i);
    Builds.emplace(std::string(build), std::string(version));
  }
  image_ = std::move(image);
}

const StringMap<std::vector<std::string>>& Index::Providers() const {
  std::call_once(providers_->once, [&] {
    if (image_ == nullptr) return;
    const IndexImage& img = *image_;
    auto& map = providers_->map;
    map.reserve(img.providerNames());
    for (size_t i = 0; i < img.providerNames(); ++i) {
      std::vector<std::string> names;
      for (uint32_t mod : img.providerMods(i)) names.emplace_back(img.modID(mod));
      map.emplace(std::string(img.providerName(i)), std::move(names));
    }
  });
  return providers_->map;
}

std::span<const Module> Index::Releases(std::string_view identifier) const {
  auto it = Modules.find(identifier);
  if (it == Modules.end()) return {};
  return it->second;
}

const Module* Index::Newest(std::string_view identifier) const {
  auto it = Modules.find(identifier);
  if (it == Modules.end() || it->second.empty()) return nullptr;
  return &it->second.front();
}

int64_t Index::DownloadCount(std::string_view identifier) const {
  auto it = Downloads.find(identifier);
  return it == Downloads.end() ? 0 : it->second;
}

// Queries walk the release heads of the image and decode only the releases
// they return.

std::optional<size_t> ReleaseList::latest(const Criteria& criteria) const {
  std::optional<size_t> pre;
  for (size_t i = 0; i < size(); ++i) {
    ReleaseHead h = head(i);
    if (!CompatibleWith(h.range, h.strict, criteria)) continue;
    if (!h.prerelease) return i;
    if (!pre) pre = i;
  }
  return pre;
}

ReleaseSummary ReleaseList::summary(size_t i) const {
  ReleaseSummary s;
  image_->summary(first_ + i, s);
  return s;
}

const Module* Index::Latest(std::string_view identifier, const Criteria& criteria) const {
  auto it = Modules.find(identifier);
  if (it == Modules.end()) return nullptr;
  auto at = it->second.latest(criteria);
  return at ? &it->second[*at] : nullptr;
}

bool Index::AnyCompatible(std::string_view identifier, const Criteria& criteria) const {
  auto it = Modules.find(identifier);
  if (it == Modules.end()) return false;
  for (size_t i = 0; i < it->second.size(); ++i) {
    ReleaseHead h = it->second.head(i);
    if (CompatibleWith(h.range, h.strict, criteria)) return true;
  }
  return false;
}

std::vector<const Module*> Index::Candidates(const Criteria& criteria, const Relationship& rel) const {
  std::vector<const Relationship*> alternatives;
  if (!rel.AnyOf.empty()) {
    for (const auto& a : rel.AnyOf) alternatives.push_back(&a);
  } else {
    alternatives.push_back(&rel);
  }
  std::vector<const Module*> result;
  std::set<std::string_view> taken;
  for (const Relationship* alt : alternatives) {
    const auto& providers = Providers();
    auto prov = providers.find(alt->Name);
    if (prov == providers.end()) continue;
    for (const std::string& id : prov->second) {
      if (taken.contains(id)) continue;
      auto mod = Modules.find(id);
      if (mod == Modules.end()) continue;
      const ReleaseList& list = mod->second;
      std::optional<size_t> pick;
      for (size_t i = 0; i < list.size(); ++i) {
        ReleaseHead h = list.head(i);
        if (!CompatibleWith(h.range, h.strict, criteria) || !alt->VersionOK(h.version)) continue;
        // What ProvidesName of the release answers, from the head.
        bool answers = EqualFold(id, alt->Name);
        for (size_t p = 0; !answers && p < h.providesCount; ++p) answers = EqualFold(image_->provided(h, p), alt->Name);
        if (!answers) continue;
        if (!h.prerelease) {
          pick = i;
          break;
        }
        if (!pick) pick = i;
      }
      if (pick) {
        result.push_back(&list[*pick]);
        taken.insert(id);
      }
    }
  }
  std::sort(result.begin(), result.end(), [&](const Module* a, const Module* b) {
    int64_t da = DownloadCount(a->Identifier), db = DownloadCount(b->Identifier);
    if (da != db) return da > db;
    return a->Identifier < b->Identifier;
  });
  return result;
}

std::string Index::PrettyLabel(const Relationship& rel) const {
  if (!rel.AnyOf.empty()) {
    std::string s = "one of: ";
    for (size_t i = 0; i < rel.AnyOf.size(); ++i) {
      if (i > 0) s += ", ";
      s += PrettyLabel(rel.AnyOf[i]);
    }
    return s;
  }
  std::string label = rel.Label();
  const Module* newest = Newest(rel.Name);
  if (newest != nullptr && !newest->Name.empty()) label = newest->Name + label.substr(rel.Name.size());
  return label;
}

GameVersion Index::GameVersionForBuild(std::string_view build) const {
  std::string_view b = TrimSpace(build);
  while (!b.empty() && b.front() == '0') b.remove_prefix(1);
  auto it = Builds.find(b);
  if (it == Builds.end()) return GameVersion::Any();
  return ParseGameVersion(it->second);
}

std::vector<GameVersion> Index::KnownGameVersions() const {
  std::set<std::pair<int64_t, int64_t>> seen;
  if (image_ != nullptr) {
    for (size_t i = 0; i < image_->releases(); ++i) {
      GameRange r = image_->head(i).range;
      for (const GameVersion& v : {r.Min, r.Max}) {
        if (v.Major >= 0 && v.Minor >= 0) seen.insert({v.Major, v.Minor});
      }
    }
  }
  std::vector<GameVersion> out;
  for (auto it = seen.rbegin(); it != seen.rend(); ++it) out.push_back(GameVersion{it->first, it->second, -1});
  return out;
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
