/*
 * Lays the index out as one flat image of tables, texts and encoded records, and keeps it in a
 * cache file that can be mapped and read in place. BuildImage turns staged releases into tables
 * and a list of record segments; IndexImage wraps either those or a mapped file. Its check() must
 * pass before the accessors are used, since they test no bounds themselves. Tables refer to one
 * another by row number and byte offset, so the same bytes serve in memory and on disk. In the
 * file, one hash is chained through header, key, tables and segments.
 */
#include "index/index_cache.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <type_traits>
#include <unordered_map>

#include "build_info.h"
#include "util/format.h"
#include "util/hash.h"

namespace vexlar {

namespace {

// Raise whenever the layout of the file, of an image or of a record changes.
constexpr uint32_t kFormat = 2;
constexpr char kMagic[8] = {'V', 'X', 'L', 'R', 'I', 'N', 'D', 'X'};
// Stored as a native integer: a machine of the opposite byte order reads 0x04030201 and turns the
// file down.
constexpr uint32_t kByteOrder = 0x01020304;

// The file: this header, the key, zeros up to a multiple of 8, the image.
// The hash covers every byte, the header's with its hash field zero.
struct FileHeader {
  char magic[8];
  uint32_t format;
  uint32_t byteOrder;
  // The key's length without its padding. The image starts at 64 + pad8(keySize), so a key of 45
  // bytes puts it at 64 + 48 = 112.
  uint64_t keySize;
  uint64_t imageSize;
  uint64_t hash;
  uint64_t reserved[3];
};
// The header is copied to and from the file as raw bytes, so its size is part of the format. Being
// a multiple of 8, it also leaves the image at a multiple of 8 in the file.
static_assert(sizeof(FileHeader) == 64);

// A text in the image's string area.
struct Str {
  // Counted from the start of the string area, not of the image.
  uint32_t at;
  uint32_t len;
};

// The image: this header, then its tables, each starting at a multiple of 8,
// then the record area, the segments one after another.
struct ImageHeader {
  // Row counts, on this line; the fields after it are places in bytes from the start of the image,
  // and the byte sizes of the two areas.
  uint64_t mods, releases, provides, providers, providerMods, downloads, builds, segments;
  uint64_t stringsAt, stringsSize, modsAt, headsAt, providesAt, providersAt, providerModsAt, downloadsAt, buildsAt,
      segmentsAt, recordsAt, recordsSize;
};

// A mod's releases are the rows first to first + count - 1 of the head table. The mods cover that
// table in order without gaps: with counts 3 and 2, their first values are 0 and 3.
struct ModEntry {
  Str id;
  uint32_t first;
  uint32_t count;
};

// The bits of HeadEntry::flags.
constexpr uint32_t kStrict = 1, kPrerelease = 2, kHasSource = 4;

// What queries ask of a release without decoding its record, and where that record lies.
struct HeadEntry {
  Str version;
  GameRange range;
  uint32_t flags;
  // The first of providesCount consecutive rows in the provides table.
  uint32_t provides;
  uint32_t providesCount;
  uint32_t segment;
  uint32_t recordAt;  // within the segment
  uint32_t recordSize;
  uint64_t source;  // with kHasSource
};

// Segments lie end to end, so at is the sum of the sizes before it; check() insists on that.
struct SegmentEntry {
  uint64_t at;  // within the record area
  uint64_t size;
};

// A name and its run of rows in the providerMods table, whose values are row numbers of mods.
struct ProviderEntry {
  Str name;
  uint32_t first;
  uint32_t count;
};

struct DownloadEntry {
  Str id;
  int64_t count;
};

struct BuildEntry {
  Str build;
  Str version;
};

// Rows are written and read with memcpy, which is only defined for trivially copyable types.
static_assert(std::is_trivially_copyable_v<GameRange> && std::is_trivially_copyable_v<HeadEntry>);

// Rounds up to a multiple of 8: 13 gives 20 with the low three bits cleared, 16, while 16 stays
// 16.
size_t pad8(size_t n) { return (n + 7) & ~size_t{7}; }

template <class T>
void put(std::string& out, const T& v) {
  out.append(reinterpret_cast<const char*>(&v), sizeof v);
}

// The string area, each distinct text stored once.
class Strings {
 public:
  explicit Strings(size_t capacity) { bytes_.reserve(capacity); }
  Str add(std::string_view s) {
    // One lookup both finds and inserts; the empty Str is a placeholder, replaced below when the
    // text is new.
    auto [it, fresh] = seen_.try_emplace(s, Str{});
    if (fresh) it->second = append(s);
    return it->second;
  }
  // A text not worth looking for, such as a release's version.
  Str append(std::string_view s) {
    Str at{static_cast<uint32_t>(bytes_.size()), static_cast<uint32_t>(s.size())};
    bytes_ += s;
    return at;
  }
  const std::string& bytes() const { return bytes_; }

 private:
  std::string bytes_;
  // The keys view the callers' texts, not bytes_, so those texts must outlive this object.
  std::unordered_map<std::string_view, Str> seen_;
};

}  // namespace

// Appends the record to into and notes its place: with 100 bytes there already and 40 added, at is
// 100 and size 40. The version and provides are moved out of m, so that has to come last, after
// the module has been encoded and asked for its range. The caller still has to set the segment.
StagedRelease StagedRelease::Encode(Module& m, std::string& into, TextRefs& refs) {
  StagedRelease r;
  r.at = static_cast<uint32_t>(into.size());
  EncodeModule(m, into, &refs);
  r.size = static_cast<uint32_t>(into.size() - r.at);
  r.range = m.GameRange();
  r.strict = m.KSPVersionStrict;
  r.prerelease = m.Prerelease();
  r.version = std::move(m.Version);
  r.provides = std::move(m.Provides);
  return r;
}

// Gives the release a segment to itself. Encode takes texts out of the module it is given, hence
// the copy, and the segment's view is made only after encoding, because appending can move the
// string's bytes.
StagedRelease StagedRelease::From(const Module& m) {
  auto segment = std::make_shared<std::string>();
  TextRefs refs(*segment);
  Module copy = m;
  StagedRelease r = Encode(copy, *segment, refs);
  r.segment = Segment{segment, *segment};
  return r;
}

namespace {

// The image's tables written in place into one buffer, which is never grown:
// each table takes its room once its length is known.
class TableSpace {
 public:
  // base must have room for capacity bytes and outlive this object, which doesn't own it.
  TableSpace(char* base, size_t capacity) : base_(base), capacity_(capacity) {}

  // Room for count rows of T, at a multiple of 8; the padding is zeroed.
  template <class T>
  uint64_t take(size_t count) {
    // With 61 bytes used and 3 rows of 8 wanted, the table starts at 64 and the used size becomes
    // 88.
    size_t at = pad8(size_);
    grow(at + count * sizeof(T));
    return at;
  }
  // table is the offset take() returned, and the caller keeps i below the count it took.
  template <class T>
  void put(uint64_t table, size_t i, const T& row) {
    std::memcpy(base_ + table + i * sizeof(T), &row, sizeof row);
  }
  // Starts right after what was taken last, without padding, since characters need no alignment.
  uint64_t bytes(std::string_view b) {
    size_t at = size_;
    grow(at + b.size());
    // An empty view may hold a null pointer, which memcpy must not be given even for zero bytes.
    if (!b.empty()) std::memcpy(base_ + at, b.data(), b.size());
    return at;
  }
  void padTo8() { grow(pad8(size_)); }
  char* data() const { return base_; }
  size_t size() const { return size_; }

 private:
  void grow(size_t to) {
    if (to > capacity_) {
      // Only a fault in working out the capacity can get here.
      std::fputs("Vexlar laid out an index image larger than its room\n", stderr);
      std::abort();
    }
    // Padding is hashed and written to the file along with the tables, so it needs a fixed value.
    std::memset(base_ + size_, 0, to - size_);
    size_ = to;
  }

  char* base_;
  size_t capacity_;
  size_t size_ = 0;
};

}  // namespace

// The releases were made with placement new, so their destructors are run by hand before a chunk's
// memory goes back. Only the last chunk can be part full; used_ counts the releases in that one
// alone.
StagedStore::~StagedStore() {
  for (size_t c = 0; c < chunks_.size(); ++c) {
    size_t n = c + 1 == chunks_.size() ? used_ : kChunk;
    for (size_t i = 0; i < n; ++i) chunks_[c][i].~StagedRelease();
    memory_->deallocate(chunks_[c], kChunk * sizeof(StagedRelease), alignof(StagedRelease));
  }
}

// A new chunk leaves the earlier ones where they are, so pointers returned before stay valid.
StagedRelease* StagedStore::add(StagedRelease release) {
  if (used_ == kChunk) {
    chunks_.push_back(
        static_cast<StagedRelease*>(memory_->allocate(kChunk * sizeof(StagedRelease), alignof(StagedRelease))));
    used_ = 0;
  }
  return new (&chunks_.back()[used_++]) StagedRelease(std::move(release));
}

// Goes over the mods twice, first to add up the room and then to write the rows. Mods must arrive
// in byte order of identifier and have at least one release each, or check() turns the result down
// for the empty one. Tables of known length are taken first; those for providers wait until the
// names have been gathered.
BuiltImage BuildImage(std::span<const ImageMod> mods, std::vector<std::pair<std::string_view, int64_t>> downloads,
                      std::vector<std::pair<std::string_view, std::string_view>> builds, Arena& arena,
                      const std::shared_ptr<const void>& owner) {
  // The room the tables can take at most, worked out first so that they are
  // written once, where they stay.
  size_t releaseCount = 0, provideCount = 0, textBytes = 0;
  for (const ImageMod& mod : mods) {
    releaseCount += mod.releases.size();
    textBytes += mod.id.size();
    for (const StagedRelease* r : mod.releases) {
      provideCount += r->provides.size();
      textBytes += r->version.size();
      for (const auto& p : r->provides) textBytes += p.size();
    }
  }
  for (const auto& [id, n] : downloads) textBytes += id.size();
  for (const auto& [build, version] : builds) textBytes += build.size() + version.size();
  // Bounds both the distinct names and the mods listed under them: 2 mods with 3 provided names
  // between them give at most 5 provider rows and 5 mod numbers.
  const size_t names = mods.size() + provideCount;
  // The 10 * 8 is for padding: nine calls of take() and the closing padTo8() add at most 7 bytes
  // each. Segments are counted as one per release, the most there can be.
  const size_t capacity = sizeof(ImageHeader) + 10 * 8 + mods.size() * sizeof(ModEntry) +
                          releaseCount * (sizeof(HeadEntry) + sizeof(SegmentEntry)) + provideCount * sizeof(Str) +
                          names * (sizeof(ProviderEntry) + sizeof(uint32_t)) + downloads.size() * sizeof(DownloadEntry) +
                          builds.size() * sizeof(BuildEntry) + textBytes;
  char* base = arena.allocate(capacity);
  TableSpace out(base, capacity);
  ImageHeader ih{};
  // Holds the header's place at offset 0; its contents are put there last, once the offsets and
  // counts are known.
  out.take<ImageHeader>(1);
  ih.mods = mods.size();
  ih.releases = releaseCount;
  ih.provides = provideCount;
  ih.modsAt = out.take<ModEntry>(mods.size());
  ih.headsAt = out.take<HeadEntry>(releaseCount);
  ih.providesAt = out.take<Str>(provideCount);

  Strings strings(textBytes);
  BuiltImage built;
  // Segments are told apart by the address of their bytes, so releases that share a buffer share
  // one row.
  std::unordered_map<const char*, uint32_t> segmentIndex;
  const char* lastSegment = nullptr;
  uint32_t lastIndex = 0;
  // For each name, the mods with a release answering to it; mods arrive in
  // byte order, so each list is sorted as it grows.
  std::unordered_map<std::string_view, std::vector<uint32_t>> named;
  std::vector<std::string_view> seen;
  uint32_t head = 0, provide = 0;
  for (uint32_t index = 0; index < mods.size(); ++index) {
    const ImageMod& mod = mods[index];
    out.put(ih.modsAt, index, ModEntry{strings.add(mod.id), head, static_cast<uint32_t>(mod.releases.size())});
    seen.clear();
    // Lists the mod under a name once. If three of its releases provide the same name, this is
    // called three times but the mod's number is added the first time only, because seen is
    // emptied between mods and not between releases.
    auto note = [&](std::string_view name) {
      if (std::find(seen.begin(), seen.end(), name) != seen.end()) return;
      seen.push_back(name);
      named[name].push_back(index);
    };
    for (const StagedRelease* staged : mod.releases) {
      const StagedRelease& r = *staged;
      // A mod's releases mostly share a segment.
      if (r.segment.bytes.data() != lastSegment) {
        auto [seg, fresh] =
            segmentIndex.try_emplace(r.segment.bytes.data(), static_cast<uint32_t>(built.segments.size()));
        if (fresh) built.segments.push_back(r.segment);
        lastSegment = r.segment.bytes.data();
        lastIndex = seg->second;
      }
      HeadEntry h{};
      h.version = strings.append(r.version);
      h.range = r.range;
      h.flags = (r.strict ? kStrict : 0) | (r.prerelease ? kPrerelease : 0) | (r.source ? kHasSource : 0);
      h.source = r.source.value_or(0);
      // provide is the next free row of the provides table, running on across mods, so here it is
      // also the release's first.
      h.provides = provide;
      h.providesCount = static_cast<uint32_t>(r.provides.size());
      for (const auto& p : r.provides) out.put(ih.providesAt, provide++, strings.add(p));
      h.segment = lastIndex;
      h.recordAt = r.at;
      h.recordSize = r.size;
      out.put(ih.headsAt, head++, h);
      note(mod.id);
      for (const auto& p : r.provides) note(p);
    }
  }

  std::vector<std::pair<std::string_view, const std::vector<uint32_t>*>> sortedNames;
  sortedNames.reserve(named.size());
  size_t providerModCount = 0;
  for (const auto& [name, list] : named) {
    sortedNames.emplace_back(name, &list);
    providerModCount += list.size();
  }
  // Hash map order is arbitrary, so the names are sorted to give the table a fixed order. They are
  // distinct, so comparing the pairs never gets as far as the pointers.
  std::sort(sortedNames.begin(), sortedNames.end());
  ih.providers = sortedNames.size();
  ih.providerMods = providerModCount;
  ih.providersAt = out.take<ProviderEntry>(sortedNames.size());
  ih.providerModsAt = out.take<uint32_t>(providerModCount);
  uint32_t providerMod = 0;
  for (size_t i = 0; i < sortedNames.size(); ++i) {
    const auto& [name, list] = sortedNames[i];
    // The name already stands in the string area as an identifier or a provided name, so this adds
    // no text beyond what was counted.
    out.put(ih.providersAt, i, ProviderEntry{strings.add(name), providerMod, static_cast<uint32_t>(list->size())});
    for (uint32_t m : *list) out.put(ih.providerModsAt, providerMod++, m);
  }

  // Both lists were taken by value, so sorting them leaves the caller's alone.
  std::sort(downloads.begin(), downloads.end());
  ih.downloads = downloads.size();
  ih.downloadsAt = out.take<DownloadEntry>(downloads.size());
  for (size_t i = 0; i < downloads.size(); ++i) {
    out.put(ih.downloadsAt, i, DownloadEntry{strings.add(downloads[i].first), downloads[i].second});
  }
  std::sort(builds.begin(), builds.end());
  ih.builds = builds.size();
  ih.buildsAt = out.take<BuildEntry>(builds.size());
  for (size_t i = 0; i < builds.size(); ++i) {
    out.put(ih.buildsAt, i, BuildEntry{strings.add(builds[i].first), strings.add(builds[i].second)});
  }

  ih.segments = built.segments.size();
  ih.segmentsAt = out.take<SegmentEntry>(built.segments.size());
  // Records aren't copied; the table gives the places they would have if laid end to end. Segments
  // of 500 and 300 bytes get at 0 and 500, and recordBytes ends at 800.
  uint64_t recordBytes = 0;
  for (size_t i = 0; i < built.segments.size(); ++i) {
    out.put(ih.segmentsAt, i, SegmentEntry{recordBytes, built.segments[i].bytes.size()});
    recordBytes += built.segments[i].bytes.size();
  }
  ih.stringsSize = strings.bytes().size();
  // The string area goes after the tables because it was still growing while they were filled.
  ih.stringsAt = out.bytes(strings.bytes());
  out.padTo8();
  // For a built image the record area begins exactly where the tables' buffer ends, and check()
  // compares the two.
  ih.recordsAt = out.size();
  ih.recordsSize = recordBytes;
  out.put(0, 0, ih);
  // The view points into the arena's memory, so owner is kept beside it to hold that memory.
  built.tables = Segment{owner, std::string_view(out.data(), out.size())};
  return built;
}

// Copies the row out instead of pointing at it, so its address needn't be aligned. The caller
// keeps i below the table's count.
template <class T>
T IndexImage::entry(uint64_t at, size_t i) const {
  T t;
  std::memcpy(&t, bytes_.data() + at + i * sizeof(T), sizeof(T));
  return t;
}

// The view points into the image's own bytes and is good only while the image lives.
std::string_view IndexImage::text(uint64_t at, uint32_t len) const {
  return {bytes_.data() + stringsAt_ + at, len};
}

// file_ stays empty, which is how check() tells a built image from a mapped one. Null when the
// layout doesn't hold together.
std::shared_ptr<const IndexImage> IndexImage::FromBuilt(BuiltImage built) {
  auto img = std::make_shared<IndexImage>();
  img->tables_ = std::move(built.tables);
  img->parts_ = std::move(built.segments);
  img->bytes_ = std::span<const char>(img->tables_.bytes.data(), img->tables_.bytes.size());
  if (!img->check()) return nullptr;
  return img;
}

// seed is the hash of what precedes the image in the file. check() has to run before hash(), which
// goes by the segments and the record offset that check() fills in.
std::shared_ptr<const IndexImage> IndexImage::FromFile(MappedFile file, size_t offset, uint64_t seed, uint64_t hash) {
  auto img = std::make_shared<IndexImage>();
  img->file_ = std::move(file);
  auto all = img->file_.bytes();
  if (offset > all.size()) return nullptr;
  img->bytes_ = all.subspan(offset);
  if (!img->check() || img->hash(seed) != hash) return nullptr;
  return img;
}

// The image in file order: everything before the record area as one piece, then the segments.
std::vector<std::string_view> IndexImage::pieces() const {
  std::vector<std::string_view> out{std::string_view(bytes_.data(), recordsAt_)};
  out.insert(out.end(), segments_.begin(), segments_.end());
  return out;
}

// The hash of one piece seeds the next, so the result depends on where the pieces are cut as well
// as on the bytes. A file is cut by its segment table, at the same places as the image it was
// written from.
uint64_t IndexImage::hash(uint64_t seed) const {
  for (std::string_view piece : pieces()) seed = Hash64(piece, seed);
  return seed;
}

// Tests the counts and offsets that the accessors later follow blindly. The order matters: the
// header's sizes first, then the fields entry() is called with, then the segments, against which
// the records' places are tested.
bool IndexImage::check() {
  const uint64_t size = bytes_.size();
  if (size < sizeof(ImageHeader)) return false;
  ImageHeader h;
  std::memcpy(&h, bytes_.data(), sizeof h);
  // Divides rather than multiplies, so that a huge count can't overflow: with size 100, at 40 and
  // width 8, at most 60 / 8 = 7 rows fit.
  auto fits = [&](uint64_t at, uint64_t count, uint64_t width) {
    return at <= size && count <= (size - at) / width;
  };
  if (!fits(h.stringsAt, h.stringsSize, 1) || !fits(h.modsAt, h.mods, sizeof(ModEntry)) ||
      !fits(h.headsAt, h.releases, sizeof(HeadEntry)) || !fits(h.providesAt, h.provides, sizeof(Str)) ||
      !fits(h.providersAt, h.providers, sizeof(ProviderEntry)) ||
      !fits(h.providerModsAt, h.providerMods, sizeof(uint32_t)) ||
      !fits(h.downloadsAt, h.downloads, sizeof(DownloadEntry)) || !fits(h.buildsAt, h.builds, sizeof(BuildEntry)) ||
      !fits(h.segmentsAt, h.segments, sizeof(SegmentEntry)) || h.recordsAt > size) {
    return false;
  }
  // The record area follows the tables: in the file, up to its end; built
  // here, in the segments kept beside the tables.
  if (file_.bytes().empty() ? size != h.recordsAt || parts_.size() != h.segments
                            : h.recordsSize != size - h.recordsAt) {
    return false;
  }
  mods_ = h.mods, releases_ = h.releases, provides_ = h.provides, providers_ = h.providers;
  providerMods_ = h.providerMods, downloads_ = h.downloads, builds_ = h.builds, segmentCount_ = h.segments;
  stringsAt_ = h.stringsAt, stringsSize_ = h.stringsSize, modsAt_ = h.modsAt, headsAt_ = h.headsAt;
  providesAt_ = h.providesAt, providersAt_ = h.providersAt, providerModsAt_ = h.providerModsAt;
  downloadsAt_ = h.downloadsAt, buildsAt_ = h.buildsAt, segmentsAt_ = h.segmentsAt;
  recordsAt_ = h.recordsAt, recordsSize_ = h.recordsSize;

  segments_.clear();
  uint64_t next = 0;
  for (size_t i = 0; i < segmentCount_; ++i) {
    auto s = entry<SegmentEntry>(segmentsAt_, i);
    // No gaps or overlaps: next is where this segment has to start. It never passes recordsSize_,
    // so the subtraction can't wrap.
    if (s.at != next || s.size > recordsSize_ - next) return false;
    next += s.size;
    if (file_.bytes().empty()) {
      if (parts_[i].bytes.size() != s.size) return false;
      segments_.push_back(parts_[i].bytes);
    } else {
      segments_.emplace_back(bytes_.data() + recordsAt_ + s.at, s.size);
    }
  }
  if (next != recordsSize_) return false;

  auto textOK = [&](Str s) { return s.at <= stringsSize_ && s.len <= stringsSize_ - s.at; };
  // The first comparison keeps the subtraction from wrapping. With total 8 and first 5, a count of
  // 3 passes and 4 doesn't.
  auto runOK = [](uint64_t first, uint64_t count, uint64_t total) { return first <= total && count <= total - first; };
  next = 0;
  for (size_t i = 0; i < mods_; ++i) {
    auto m = entry<ModEntry>(modsAt_, i);
    // Each mod's releases follow the previous mod's.
    if (!textOK(m.id) || m.count == 0 || m.first != next || !runOK(m.first, m.count, releases_)) return false;
    next += m.count;
  }
  // With the test above, this means that each release row belongs to exactly one mod.
  if (next != releases_) return false;
  for (size_t i = 0; i < releases_; ++i) {
    auto r = entry<HeadEntry>(headsAt_, i);
    // The segment number is tested before it is used as an index in the same condition.
    if (!textOK(r.version) || !runOK(r.provides, r.providesCount, provides_) || r.segment >= segmentCount_ ||
        !runOK(r.recordAt, r.recordSize, segments_[r.segment].size())) {
      return false;
    }
  }
  for (size_t i = 0; i < provides_; ++i) {
    if (!textOK(entry<Str>(providesAt_, i))) return false;
  }
  for (size_t i = 0; i < providers_; ++i) {
    auto p = entry<ProviderEntry>(providersAt_, i);
    if (!textOK(p.name) || !runOK(p.first, p.count, providerMods_)) return false;
  }
  for (size_t i = 0; i < providerMods_; ++i) {
    if (entry<uint32_t>(providerModsAt_, i) >= mods_) return false;
  }
  for (size_t i = 0; i < downloads_; ++i) {
    if (!textOK(entry<DownloadEntry>(downloadsAt_, i).id)) return false;
  }
  for (size_t i = 0; i < builds_; ++i) {
    auto b = entry<BuildEntry>(buildsAt_, i);
    if (!textOK(b.build) || !textOK(b.version)) return false;
  }
  return true;
}

std::string_view IndexImage::modID(size_t mod) const {
  auto m = entry<ModEntry>(modsAt_, mod);
  return text(m.id.at, m.id.len);
}

std::pair<uint32_t, uint32_t> IndexImage::modReleases(size_t mod) const {
  auto m = entry<ModEntry>(modsAt_, mod);
  return {m.first, m.count};
}

ReleaseHead IndexImage::head(size_t release) const {
  auto h = entry<HeadEntry>(headsAt_, release);
  return ReleaseHead{text(h.version.at, h.version.len), h.range, (h.flags & kStrict) != 0,
                     (h.flags & kPrerelease) != 0, h.provides, h.providesCount};
}

// i counts within the release and must be below head.providesCount.
std::string_view IndexImage::provided(const ReleaseHead& head, size_t i) const {
  auto s = entry<Str>(providesAt_, head.provides + i);
  return text(s.at, s.len);
}

// Can fail even on a checked image: check() tests where a record lies, not what it holds.
bool IndexImage::decode(size_t release, Module& out) const {
  auto h = entry<HeadEntry>(headsAt_, release);
  return DecodeModule(segments_[h.segment], h.recordAt, h.recordSize, out);
}

bool IndexImage::summary(size_t release, ReleaseSummary& out) const {
  auto h = entry<HeadEntry>(headsAt_, release);
  out.Version = text(h.version.at, h.version.len);
  out.Range = h.range;
  return ReadSummary(segments_[h.segment], h.recordAt, h.recordSize, out);
}

std::optional<uint64_t> IndexImage::source(size_t release) const {
  auto h = entry<HeadEntry>(headsAt_, release);
  if ((h.flags & kHasSource) == 0) return std::nullopt;
  return h.source;
}

// Makes a staged release of one in a finished image without decoding or copying its record. The
// segment views the old bytes and holds the image as their owner, so an index built from it keeps
// the earlier image, and any file it maps, alive.
StagedRelease IndexImage::Restage(const std::shared_ptr<const IndexImage>& image, size_t release) {
  const IndexImage& img = *image;
  auto h = img.entry<HeadEntry>(img.headsAt_, release);
  ReleaseHead head = img.head(release);
  StagedRelease r;
  r.version = head.version;
  r.range = head.range;
  r.strict = head.strict;
  r.prerelease = head.prerelease;
  for (uint32_t p = 0; p < head.providesCount; ++p) r.provides.emplace_back(img.provided(head, p));
  r.segment = Segment{image, img.segments_[h.segment]};
  r.at = h.recordAt;
  r.size = h.recordSize;
  r.source = img.source(release);
  return r;
}

// Can be less than the record area: a restaged release brings its whole segment along. If the
// releases kept use 600 bytes of a 1000-byte segment, this counts 600.
uint64_t IndexImage::usedRecordBytes() const {
  uint64_t used = 0;
  for (size_t i = 0; i < releases_; ++i) used += entry<HeadEntry>(headsAt_, i).recordSize;
  return used;
}

std::string_view IndexImage::providerName(size_t i) const {
  auto p = entry<ProviderEntry>(providersAt_, i);
  return text(p.name.at, p.name.len);
}

std::vector<uint32_t> IndexImage::providerMods(size_t i) const {
  auto p = entry<ProviderEntry>(providersAt_, i);
  std::vector<uint32_t> out(p.count);
  // The ull makes the product 64 bits wide; in 32 bits, a first of 2^30 times 4 would wrap to 0.
  if (p.count > 0) std::memcpy(out.data(), bytes_.data() + providerModsAt_ + p.first * 4ull, p.count * 4ull);
  return out;
}

std::pair<std::string_view, int64_t> IndexImage::download(size_t i) const {
  auto d = entry<DownloadEntry>(downloadsAt_, i);
  return {text(d.id.at, d.id.len), d.count};
}

std::pair<std::string_view, std::string_view> IndexImage::build(size_t i) const {
  auto b = entry<BuildEntry>(buildsAt_, i);
  return {text(b.build.at, b.build.len), text(b.version.at, b.version.len)};
}

std::filesystem::path indexCachePath(const std::filesystem::path& cache) { return cache / "repos" / "index.cache"; }

IndexCacheKey::IndexCacheKey() : IndexCacheKey(kProgramVersion) {}

// Lengths go before texts, so that different lists can't run together into the same bytes, as
// "ab", "c" and "a", "bc" would. programSize_ marks where the program's part ends.
IndexCacheKey::IndexCacheKey(std::string_view programVersion) {
  put(bytes_, static_cast<uint64_t>(programVersion.size()));
  bytes_ += programVersion;
  programSize_ = bytes_.size();
}

// The order of the calls counts, as the keys are compared byte for byte. An archive that isn't
// there adds a zero byte and nothing more: with an address of 20 bytes, 8 + 20 + 1 = 29 bytes.
void IndexCacheKey::add(std::string_view url, std::optional<std::span<const char>> archive) {
  put(bytes_, static_cast<uint64_t>(url.size()));
  bytes_ += url;
  put(bytes_, static_cast<uint8_t>(archive.has_value()));
  if (archive) {
    put(bytes_, static_cast<uint64_t>(archive->size()));
    put(bytes_, Hash64(std::string_view(archive->data(), archive->size())));
  }
}

namespace {

// The key as the file holds it: padded to a multiple of 8.
std::string keyArea(const IndexCacheKey& key) {
  std::string area = key.bytes();
  area.resize(pad8(area.size()), '\0');
  return area;
}

// The hash of the header and the key area, from which the image's hash is
// chained.
uint64_t headHash(FileHeader h, std::string_view area) {
  // h is a copy, so clearing the field leaves the caller's alone, and reader and writer start from
  // the same bytes.
  h.hash = 0;
  return Hash64(area, Hash64(std::string_view(reinterpret_cast<const char*>(&h), sizeof h)));
}

}  // namespace

// Gives no image when the file is absent, malformed or from another program version. When only the
// archives differ, the image still comes back, with sameArchives false, so that its releases can
// be reused. sameArchives can also be true beside a null image, if the hash or layout fails.
CachedImage ReadIndexCacheFile(const std::filesystem::path& path, const IndexCacheKey& key) {
  auto file = MappedFile::Open(path, true);
  if (!file) return {};
  std::string_view all = file->text();
  if (all.size() < sizeof(FileHeader)) return {};
  FileHeader h;
  std::memcpy(&h, all.data(), sizeof h);
  // keySize is held to the file's length here, before it is padded and added to below, so those
  // sums can't wrap.
  if (std::memcmp(h.magic, kMagic, sizeof kMagic) != 0 || h.format != kFormat || h.byteOrder != kByteOrder ||
      h.keySize > all.size() - sizeof h) {
    return {};
  }
  size_t imageAt = sizeof h + pad8(static_cast<size_t>(h.keySize));
  // The sizes must match exactly, so a file cut short or with bytes added is turned down without
  // hashing it.
  if (all.size() < imageAt || h.imageSize != all.size() - imageAt) return {};
  // The key's padding is checked with the rest, by the hash.
  std::string_view area = all.substr(sizeof h, imageAt - sizeof h);
  std::string_view fileKey = area.substr(0, static_cast<size_t>(h.keySize));
  if (!fileKey.starts_with(key.program())) return {};
  CachedImage out;
  out.sameArchives = fileKey == key.bytes();
  out.image = IndexImage::FromFile(std::move(*file), imageAt, headHash(h, area), h.hash);
  return out;
}

std::shared_ptr<const IndexImage> ReadIndexCache(const std::filesystem::path& path, const IndexCacheKey& key) {
  CachedImage cached = ReadIndexCacheFile(path, key);
  return cached.sameArchives ? cached.image : nullptr;
}

// The pieces are views into the image and the key area, so both must last until the write is over.
Status WriteIndexCache(const std::filesystem::path& path, const IndexCacheKey& key, const IndexImage& image) {
  std::string area = keyArea(key);
  auto pieces = image.pieces();
  FileHeader h{};
  std::memcpy(h.magic, kMagic, sizeof kMagic);
  h.format = kFormat;
  h.byteOrder = kByteOrder;
  h.keySize = key.bytes().size();
  h.imageSize = 0;
  for (std::string_view p : pieces) h.imageSize += p.size();
  // The image's hash, which the header holds, is worked out on a thread of
  // its own while the rest of the file is written.
  uint64_t hash = 0;
  // The seed is worked out here, on the calling thread, so the header's other fields must be set
  // by now. If the write fails before asking for the head, the jthread joins when it is destroyed,
  // ahead of hash, which was declared before it.
  std::jthread hasher([&hash, &image, seed = headHash(h, area)] { hash = image.hash(seed); });

  // The hasher gets its own list from image.pieces(), so changing this one doesn't disturb it.
  pieces.insert(pieces.begin(), area);
  // A writer killed mid-way leaves a temporary file as big as the cache.
  RemoveStaleTemps(path);
  return WriteFileAtomicHeadLast(path, sizeof h, pieces, [&] {
    // The join makes hash ready to read; before it, the other thread may still be writing it.
    hasher.join();
    h.hash = hash;
    return std::string(reinterpret_cast<const char*>(&h), sizeof h);
  });
}

namespace {

// Cache writes still running; joined at the latest when the process exits.
class PendingWrites {
 public:
  ~PendingWrites() { wait(); }
  void add(std::thread t) {
    std::lock_guard lock(mu_);
    threads_.push_back(std::move(t));
  }
  void wait() {
    // The threads are taken out under the lock and joined without it, so that add() isn't held up
    // by a slow write. One added after the swap is left for the next wait().
    std::vector<std::thread> threads;
    {
      std::lock_guard lock(mu_);
      threads.swap(threads_);
    }
    for (auto& t : threads) t.join();
  }

 private:
  std::mutex mu_;
  std::vector<std::thread> threads_;
};

PendingWrites& pendingWrites() {
  // Being a local static, it is destroyed at normal exit, and its destructor joins what is still
  // running.
  static PendingWrites pending;
  return pending;
}

}  // namespace

void WriteIndexCacheInBackground(const std::filesystem::path& path, const IndexCacheKey& key,
                                 std::shared_ptr<const IndexImage> image) {
  PendingWrites& pending = pendingWrites();
  // The thread has its own copies of path and key and a share of the image, so the caller may drop
  // its own at once. The status is ignored: without a usable cache, the next load reads the
  // archives.
  pending.add(std::thread([path, key, image = std::move(image)] { (void)WriteIndexCache(path, key, *image); }));
}

void WaitForIndexCacheWrites() { pendingWrites().wait(); }

}  // namespace vexlar
