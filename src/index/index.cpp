// The release lists of an index, decoded on demand from its image, and the
// queries over them.

#include "index/index.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <utility>

#include "util/arena.h"
#include "util/text.h"
#include "util/unicode.h"
#include "version/version.h"

namespace vexlar {

// The decoded records of one list, each in its own slot. A slot is filled
// once, under the image's decoding lock, and never changes after.
struct ReleaseList::Slots {
  // Allocates raw storage for n records without constructing one. The trailing parentheses on the
  // flag array set every flag to false, which is what marks a slot as still empty.
  explicit Slots(size_t n)
      : count(n),
        ready(new std::atomic<bool>[n]()),
        modules(static_cast<Module*>(::operator new(n * sizeof(Module), std::align_val_t{alignof(Module)}))) {}
  // A slot whose flag is unset is raw memory and must not be destroyed. The storage is released
  // with the same alignment it was allocated with. No other thread may still be using the list
  // here, hence the relaxed loads.
  ~Slots() {
    for (size_t i = 0; i < count; ++i) {
      if (ready[i].load(std::memory_order_relaxed)) modules[i].~Module();
    }
    ::operator delete(modules, std::align_val_t{alignof(Module)});
  }

  size_t count;
  // Flag i is set only after modules[i] is constructed, so a reader that sees it set may use the
  // record without the lock.
  std::unique_ptr<std::atomic<bool>[]> ready;
  // One contiguous block, so that once every slot is filled all() can hand it out as a plain
  // array.
  Module* modules;
  // Set by all() once every slot is filled; later calls then skip the walk over the flags.
  std::atomic<bool> complete{false};
};

// The slots change owner without moving in memory, so record pointers handed out earlier stay
// good. store_ can be copied as it is, since an own store lives on the heap and keeps its address.
// The source is left with no image and no count.
ReleaseList::ReleaseList(ReleaseList&& other) noexcept
    : store_(std::exchange(other.store_, nullptr)),
      ownStore_(std::move(other.ownStore_)),
      staged_(std::move(other.staged_)),
      sorted_(std::exchange(other.sorted_, 0)),
      image_(std::exchange(other.image_, nullptr)),
      first_(other.first_),
      count_(std::exchange(other.count_, 0)),
      slots_(other.slots_.exchange(nullptr)) {}

// Deletes the slots this list had, so pointers to its earlier records dangle afterwards. Those of
// the other list stay good, as in the move constructor.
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

// A list that was given no store makes its own at first use and owns it from then on.
StagedStore& ReleaseList::store() {
  if (store_ == nullptr) {
    ownStore_ = std::make_unique<StagedStore>(std::pmr::new_delete_resource());
    store_ = ownStore_.get();
  }
  return *store_;
}

// Unlike stage(), this doesn't look for a version already present: the caller must keep versions
// unique, as Index::Joined does with its set. The list grows past sorted_, which marks it as
// unsorted.
void ReleaseList::push_back(const Module& m) { staged_.push_back(store().add(StagedRelease::From(m))); }

// The first release read with a given version wins and a later one with the same version is
// dropped.
void ReleaseList::stage(StagedRelease release) {
  for (const StagedRelease* r : staged_) {
    if (r->version == release.version) return;
  }
  staged_.push_back(store().add(std::move(release)));
}

// Counts the staged releases until an image is attached, and the image's records after that.
size_t ReleaseList::size() const { return image_ != nullptr ? count_ : staged_.size(); }

// Needs an attached image and i below size(); neither is checked. The fast path takes no lock. The
// pointer returned stays good until the list is destroyed or assigned to, because slots are never
// reallocated.
const Module* ReleaseList::at(size_t i) const {
  Slots* s = slots_.load(std::memory_order_acquire);
  if (s != nullptr && s->ready[i].load(std::memory_order_acquire)) return &s->modules[i];
  // Decoded outside the lock; a thread that loses the race drops its copy.
  Module m;
  image_->decode(first_ + i, m);
  std::lock_guard lock(image_->decodeMu());
  // Read again under the lock, since another thread may have made the slots meanwhile. A relaxed
  // load is enough: the slots are created under this same mutex.
  s = slots_.load(std::memory_order_relaxed);
  if (s == nullptr) {
    s = new Slots(count_);
    slots_.store(s, std::memory_order_release);
  }
  if (!s->ready[i].load(std::memory_order_relaxed)) {
    // Construct first, then set the flag: the release store pairs with the acquire load at the
    // top, so whoever sees the flag also sees the finished record.
    new (&s->modules[i]) Module(std::move(m));
    s->ready[i].store(true, std::memory_order_release);
  }
  return &s->modules[i];
}

const Module* ReleaseList::all() const {
  if (image_ == nullptr) return nullptr;
  Slots* s = slots_.load(std::memory_order_acquire);
  if (s != nullptr && s->complete.load(std::memory_order_acquire)) return s->modules;
  // Two threads may both run this loop; at() fills each slot once, so they end with the same array
  // and both set the same flag.
  for (size_t i = 0; i < count_; ++i) at(i);
  s = slots_.load(std::memory_order_acquire);
  s->complete.store(true, std::memory_order_release);
  return s->modules;
}

void ReleaseList::sortStaged() {
  // sorted_ is the length at the last sort. Releases are only appended, so an equal length means
  // nothing was added since.
  if (sorted_ == staged_.size()) return;
  sorted_ = staged_.size();
  // Newest first, the order that Newest() and latest() rely on. The comparison is strict, so in
  // both branches below versions that compare equal keep the order they were read in.
  auto newer = [](const StagedRelease* a, const StagedRelease* b) {
    return CompareVersions(a->version, b->version) > 0;
  };
  // Most mods have a few releases, mostly read in order already: moved into
  // place one by one, with no buffer to allocate.
  if (staged_.size() <= 16) {
    // With 1.2, 1.0, 1.3: 1.0 is not newer than 1.2 and stays; 1.3 is newer than both, which shift
    // right, giving 1.3, 1.2, 1.0.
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

// Sorts the staged lists, packs them with the download counts and build table into one image, then
// rebuilds the index from that image. Pointers into the old lists and maps are invalid afterwards.
void Index::finish(const std::function<void(const std::shared_ptr<const IndexImage>&)>& built) {
  if (image_ != nullptr) return;  // once
  std::vector<std::pair<std::string_view, ReleaseList*>> lists;
  lists.reserve(Modules.size());
  size_t unsorted = 0;
  // lists points at keys and values inside Modules, so the map must not change until attach()
  // clears it. An identifier with nothing staged is skipped and is therefore gone after attach().
  for (auto& [id, list] : Modules) {
    if (list.staged_.empty()) continue;
    lists.emplace_back(id, &list);
    if (list.sorted_ != list.staged_.size()) ++unsorted;
  }
  // The lists are independent: with many left to order, half of them are
  // sorted on a second thread.
  auto sortShare = [&](size_t first, size_t step) {
    // With step 2 one thread takes lists 0, 2, 4 and the other 1, 3, 5, so no list is touched by
    // both.
    for (size_t i = first; i < lists.size(); i += step) lists[i].second->sortStaged();
  };
  if (unsorted > 256) {
    std::thread helper(sortShare, 1, 2);
    sortShare(0, 2);
    helper.join();
  } else {
    sortShare(0, 1);
  }

  // Puts the mods in identifier order, whatever order the map had. Identifiers are unique keys, so
  // the pointers never decide a comparison.
  std::sort(lists.begin(), lists.end());
  std::vector<ImageMod> mods;
  mods.reserve(lists.size());
  for (const auto& [id, list] : lists) mods.push_back({id, list->staged_});
  // These hold views into Downloads and Builds, which attach() clears; the image has to be built
  // before that.
  std::vector<std::pair<std::string_view, int64_t>> downloads(Downloads.begin(), Downloads.end());
  std::vector<std::pair<std::string_view, std::string_view>> builds(Builds.begin(), Builds.end());
  if (arena_ == nullptr) arena_ = std::make_shared<Arena>();
  auto image = IndexImage::FromBuilt(BuildImage(mods, std::move(downloads), std::move(builds), *arena_, arena_));
  if (image == nullptr) {
    // Only a fault of this program's own can get here.
    std::fputs("Vexlar built an index image it can't read\n", stderr);
    std::abort();
  }
  // Called before attach(), which moves the pointer away.
  if (built) built(image);
  attach(std::move(image));
  // The lists attach() replaced held the last pointers to the staged releases.
  staging_.reset();
}

// The lists keep a plain pointer to the image, and image_ is what keeps it alive; old lists are
// cleared before image_ is replaced.
void Index::attach(std::shared_ptr<const IndexImage> image) {
  const IndexImage& img = *image;
  Modules.clear();
  Modules.reserve(img.mods());
  for (size_t i = 0; i < img.mods(); ++i) {
    auto [first, count] = img.modReleases(i);
    Modules.emplace(std::string(img.modID(i)), ReleaseList(&img, first, count));
  }
  // A once_flag can't be reset, so a new object is what makes Providers() build its map from the
  // new image.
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

// Lays releases over base. With 1.0 and 1.1 of a mod in base and another 1.1 in releases, the
// mod's list holds the new 1.1 and base's 1.0. Mods that releases doesn't mention aren't copied
// but found through base_.
std::shared_ptr<const Index> Index::Joined(std::shared_ptr<const Index> base, std::span<const Module> releases) {
  auto idx = std::make_shared<Index>();
  std::set<std::pair<std::string_view, std::string_view>> added;
  for (const Module& m : releases) {
    // What an archive's reader passes over.
    if (m.Identifier.empty() || m.Version.empty()) continue;
    // Of two given releases with the same identifier and version, the first is kept.
    if (!added.insert({m.Identifier, m.Version}).second) continue;
    idx->Modules[m.Identifier].push_back(m);
  }
  // find() stops at the first list it meets, so a mod listed here hides its list in base; the
  // versions not replaced have to be copied over.
  for (auto& [id, list] : idx->Modules) {
    for (const Module& m : base->Releases(id)) {
      if (!added.contains({std::string_view(id), std::string_view(m.Version)})) list.push_back(m);
    }
  }
  idx->FetchedAt = base->FetchedAt;
  idx->Sources = base->Sources;
  idx->finish();
  // Must follow finish(), as Providers() is empty without an image. The set merges both sides
  // without duplicates and in order: own B with base's A and B gives A, B.
  for (const auto& [name, own] : idx->Providers()) {
    std::set<std::string> ids(own.begin(), own.end());
    for (const std::string& id : base->ProvidersOf(name)) ids.insert(id);
    idx->joinedProviders_.emplace(name, std::vector<std::string>(ids.begin(), ids.end()));
  }
  // Last, because base is used up to here and a set base_ redirects queries such as ProvidersOf()
  // to the joined data.
  idx->base_ = std::move(base);
  return idx;
}

// The index's own list wins; the search then goes down through base, which may itself be a joined
// index.
const ReleaseList* Index::find(std::string_view identifier) const {
  auto it = Modules.find(identifier);
  if (it != Modules.end()) return &it->second;
  return base_ != nullptr ? base_->find(identifier) : nullptr;
}

std::span<const std::string> Index::ProvidersOf(std::string_view name) const {
  if (base_ != nullptr) {
    // joinedProviders_ holds a name only if an own release provides it, already merged with base's
    // mods; any other name is answered by base alone.
    auto it = joinedProviders_.find(name);
    return it != joinedProviders_.end() ? std::span<const std::string>(it->second) : base_->ProvidersOf(name);
  }
  const auto& providers = Providers();
  auto it = providers.find(name);
  return it != providers.end() ? std::span<const std::string>(it->second) : std::span<const std::string>();
}

// Built at the first call; threads that arrive meanwhile wait for it. On a joined index the map
// covers only its own image, so ProvidersOf() is the full answer there.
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
  const ReleaseList* list = find(identifier);
  if (list == nullptr) return {};
  return *list;
}

// The highest version, whether or not it is a prerelease or fits the game; relies on lists being
// newest first.
const Module* Index::Newest(std::string_view identifier) const {
  const ReleaseList* list = find(identifier);
  if (list == nullptr || list->empty()) return nullptr;
  return &list->front();
}

int64_t Index::DownloadCount(std::string_view identifier) const {
  // Joined() fills no counts of its own, so they come from base. An unknown mod counts as 0.
  if (base_ != nullptr) return base_->DownloadCount(identifier);
  auto it = Downloads.find(identifier);
  return it == Downloads.end() ? 0 : it->second;
}

// Queries walk the release heads of the image and decode only the releases
// they return.

std::optional<size_t> ReleaseList::latest(const Criteria& criteria) const {
  // The newest compatible prerelease, used only if no stable release fits. With 2.0 a compatible
  // prerelease, 1.9 incompatible and 1.8 stable and compatible, the answer is index 2; without 1.8
  // it is index 0.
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
  const ReleaseList* list = find(identifier);
  if (list == nullptr) return nullptr;
  auto at = list->latest(criteria);
  return at ? &(*list)[*at] : nullptr;
}

// Prereleases count, so this is true exactly when Latest() finds a release, but no record is
// decoded.
bool Index::AnyCompatible(std::string_view identifier, const Criteria& criteria) const {
  const ReleaseList* list = find(identifier);
  if (list == nullptr) return false;
  for (size_t i = 0; i < list->size(); ++i) {
    ReleaseHead h = list->head(i);
    if (CompatibleWith(h.range, h.strict, criteria)) return true;
  }
  return false;
}

// For each alternative, goes through the mods that provide its name and picks at most one release
// of each. A relationship without AnyOf is its own single alternative.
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
    for (const std::string& id : ProvidersOf(alt->Name)) {
      // A mod is marked taken only once a release was picked: it appears once, with the pick of
      // the first alternative it satisfies, and one that failed an alternative is still tried for
      // the next.
      if (taken.contains(id)) continue;
      const ReleaseList* mod = find(id);
      if (mod == nullptr) continue;
      const ReleaseList& list = *mod;
      std::optional<size_t> pick;
      for (size_t i = 0; i < list.size(); ++i) {
        ReleaseHead h = list.head(i);
        if (!CompatibleWith(h.range, h.strict, criteria) || !alt->VersionOK(h.version)) continue;
        // What ProvidesName of the release answers, from the head.
        bool answers = EqualFold(id, alt->Name);
        // The provider list speaks for the mod as a whole, while a single release may not provide
        // the name, so each is asked. The names are read from the list's own image, which may be
        // base's.
        for (size_t p = 0; !answers && p < h.providesCount; ++p) answers = EqualFold(list.image_->provided(h, p), alt->Name);
        if (!answers) continue;
        if (!h.prerelease) {
          pick = i;
          break;
        }
        // The same preference as latest(): a prerelease is only held until a stable release turns
        // up.
        if (!pick) pick = i;
      }
      if (pick) {
        result.push_back(&list[*pick]);
        taken.insert(id);
      }
    }
  }
  // Most downloaded first; equal counts fall back to the identifier, so the order is always the
  // same.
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
  // Swaps the identifier at the start of the label for the display name and keeps the rest: "Foo
  // 2.0" becomes "Foo Mod 2.0" when the newest release is named "Foo Mod". Label() has to begin
  // with rel.Name for this to work.
  if (newest != nullptr && !newest->Name.empty()) label = newest->Name + label.substr(rel.Name.size());
  return label;
}

GameVersion Index::GameVersionForBuild(std::string_view build) const {
  if (base_ != nullptr) return base_->GameVersionForBuild(build);
  // Spaces and leading zeros are dropped before the lookup, so " 00123" is searched as "123". An
  // unknown build gives Any().
  std::string_view b = TrimSpace(build);
  while (!b.empty() && b.front() == '0') b.remove_prefix(1);
  auto it = Builds.find(b);
  if (it == Builds.end()) return GameVersion::Any();
  return ParseGameVersion(it->second);
}

std::vector<GameVersion> Index::KnownGameVersions() const {
  if (base_ != nullptr) return base_->KnownGameVersions();
  // The versions the game was released as: the build tables'. Records'
  // bounds would offer placeholders such as 9.99 as game versions.
  std::set<std::pair<int64_t, int64_t>> seen;
  // Only major and minor are kept, so 1.12.3 and 1.12.5 become one entry. The pairs compare as
  // numbers, which puts 1.10 above 1.9, and the set is read backwards to list the newest first.
  for (const auto& [build, text] : Builds) {
    GameVersion v = ParseGameVersion(text);
    if (v.Major >= 0 && v.Minor >= 0) seen.insert({v.Major, v.Minor});
  }
  std::vector<GameVersion> out;
  for (auto it = seen.rbegin(); it != seen.rend(); ++it) out.push_back(GameVersion{it->first, it->second, -1});
  return out;
}

}  // namespace vexlar
