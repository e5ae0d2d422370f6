/*
 * Stages decoded releases, lays them out as one binary image and keeps that image in a cache file,
 * which a later load can map instead of decoding the archives. Records are first encoded into
 * shared segments; BuildImage then makes the tables that point into them, and FromBuilt or
 * FromFile turns the result into a readable image. Both go through check(), which fills in the
 * table positions and must succeed before a getter is used, as the getters test no bounds
 * themselves. On disk a header and the key come before the image, and one hash is chained through
 * all three.
 */
#include "index/index_cache.h"

#include <algorithm>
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
constexpr uint32_t kFormat = 1;
constexpr char kMagic[8] = {'V', 'X', 'L', 'R', 'I', 'N', 'D', 'X'};
// Stored as a plain integer: a machine of the other byte order would read it back as 0x04030201
// and refuse the file, whose tables are raw host integers.
constexpr uint32_t kByteOrder = 0x01020304;

// The file: this header, the key, zeros up to a multiple of 8, the image.
// The hash covers every byte, the header's with its hash field zero.
struct FileHeader {
  char magic[8];
  uint32_t format;
  uint32_t byteOrder;
  // The length before padding. Without it, a key and the same key with one more zero byte could
  // fill the same padded area.
  uint64_t keySize;
  uint64_t imageSize;
  uint64_t hash;
  uint64_t reserved[3];
};
// The fields add up to exactly 64 bytes, so the hash meets no gaps of unset bytes, and a key area
// padded to 8 leaves the image at a multiple of 8.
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
  uint64_t mods, releases, provides, providers, providerMods, downloads, builds, segments;
  // Positions count from the image's first byte, so the same tables work in memory and behind the
  // header and key of a file.
  uint64_t stringsAt, stringsSize, modsAt, headsAt, providesAt, providersAt, providerModsAt, downloadsAt, buildsAt,
      segmentsAt, recordsAt, recordsSize;
};

// A mod's releases are one run of rows in the head table: two mods with 3 and 2 releases have
// first 0 and 3.
struct ModEntry {
  Str id;
  uint32_t first;
  uint32_t count;
};

// Bits of HeadEntry::flags; a release that is both has 3.
constexpr uint32_t kStrict = 1, kPrerelease = 2;

struct HeadEntry {
  Str version;
  GameRange range;
  uint32_t flags;
  uint32_t provides;
  uint32_t providesCount;
  uint32_t segment;
  uint32_t recordAt;  // within the segment
  uint32_t recordSize;
};

struct SegmentEntry {
  uint64_t at;  // within the record area
  uint64_t size;
};

// first and count are a run in the provider mods table, whose entries are row numbers of the mod
// table.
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

// Rows go in and out of the image as raw bytes, which is defined only for trivially copyable
// types.
static_assert(std::is_trivially_copyable_v<GameRange> && std::is_trivially_copyable_v<HeadEntry>);

// Rounds up to a multiple of 8: 13 gives 16, and 16 stays 16.
size_t pad8(size_t n) { return (n + 7) & ~size_t{7}; }

template <class T>
void put(std::string& out, const T& v) {
  out.append(reinterpret_cast<const char*>(&v), sizeof v);
}

// Pads the output, appends the rows and returns where they start. An empty table still gets a
// valid position, which check() accepts with a count of 0.
template <class T>
uint64_t table(std::string& out, const std::vector<T>& rows) {
  out.resize(pad8(out.size()), '\0');
  uint64_t at = out.size();
  if (!rows.empty()) out.append(reinterpret_cast<const char*>(rows.data()), rows.size() * sizeof(T));
  return at;
}

// The string area, each distinct text stored once.
class Strings {
 public:
  // The placeholder put in by try_emplace is replaced at once when the text is new; a repeated
  // text gets the place of its first copy.
  Str add(std::string_view s) {
    auto [it, fresh] = seen_.try_emplace(s, Str{});
    if (fresh) it->second = append(s);
    return it->second;
  }
  // A text not worth looking for, such as a release's version.
  Str append(std::string_view s) {
    // The position is the size before the text goes in, so this has to come before the append.
    Str at{static_cast<uint32_t>(bytes_.size()), static_cast<uint32_t>(s.size())};
    bytes_ += s;
    return at;
  }
  const std::string& bytes() const { return bytes_; }

 private:
  std::string bytes_;
  // The keys view the callers' texts, not bytes_, which may move as it grows. Those texts must
  // therefore outlive this object.
  std::unordered_map<std::string_view, Str> seen_;
};

}  // namespace

// The record's place is the segment's size before and after encoding: a 40-byte record added to
// 100 bytes has at 100 and size 40.
StagedRelease StagedRelease::Encode(Module& m, std::string& into, TextRefs& refs) {
  StagedRelease r;
  r.at = static_cast<uint32_t>(into.size());
  // Must run before the version and provides are moved out below, or the record would be written
  // without them.
  EncodeModule(m, into, &refs);
  r.size = static_cast<uint32_t>(into.size() - r.at);
  r.range = m.GameRange();
  r.strict = m.KSPVersionStrict;
  r.prerelease = m.Prerelease();
  r.version = std::move(m.Version);
  r.provides = std::move(m.Provides);
  return r;
}

StagedRelease StagedRelease::From(const Module& m) {
  auto segment = std::make_shared<std::string>();
  TextRefs refs(*segment);
  // Encode empties parts of the module it is given, so it works on a copy and leaves the caller's
  // untouched.
  Module copy = m;
  StagedRelease r = Encode(copy, *segment, refs);
  r.segment = std::move(segment);
  return r;
}

// Makes one pass over the mods to fill the mod, head and provides rows and to collect who answers
// to each name, then sorts and appends the other tables. Each release must have its segment set by
// now. The views passed in need to stay valid only until this returns, since their texts are
// copied.
BuiltImage BuildImage(std::span<const ImageMod> mods, std::vector<std::pair<std::string_view, int64_t>> downloads,
                      std::vector<std::pair<std::string_view, std::string_view>> builds) {
  Strings strings;
  std::vector<ModEntry> modRows;
  std::vector<HeadEntry> heads;
  std::vector<Str> provides;
  BuiltImage built;
  // Segments are told apart by address, not content, so each shared one is listed once, in the
  // order first met.
  std::unordered_map<const std::string*, uint32_t> segmentIndex;
  const std::string* lastSegment = nullptr;
  uint32_t lastIndex = 0;
  // For each name, the mods with a release answering to it; mods arrive in
  // byte order, so each list is sorted as it grows.
  std::unordered_map<std::string_view, std::vector<uint32_t>> named;
  std::vector<std::string_view> seen;
  for (const ImageMod& mod : mods) {
    uint32_t index = static_cast<uint32_t>(modRows.size());
    // The head rows so far are the first of this mod's run, so this row is added before its
    // releases.
    modRows.push_back({strings.add(mod.id), static_cast<uint32_t>(heads.size()),
                       static_cast<uint32_t>(mod.releases.size())});
    seen.clear();
    // Lists the mod once under a name however many releases answer to it: if two releases of mod 3
    // provide "V", the list for "V" gains a single 3.
    auto note = [&](std::string_view name) {
      if (std::find(seen.begin(), seen.end(), name) != seen.end()) return;
      seen.push_back(name);
      named[name].push_back(index);
    };
    for (const StagedRelease& r : mod.releases) {
      // A mod's releases mostly share a segment.
      if (r.segment.get() != lastSegment) {
        auto [seg, fresh] = segmentIndex.try_emplace(r.segment.get(), static_cast<uint32_t>(built.segments.size()));
        if (fresh) built.segments.push_back(r.segment);
        lastSegment = r.segment.get();
        lastIndex = seg->second;
      }
      HeadEntry h{};
      h.version = strings.append(r.version);
      h.range = r.range;
      h.flags = (r.strict ? kStrict : 0) | (r.prerelease ? kPrerelease : 0);
      h.provides = static_cast<uint32_t>(provides.size());
      h.providesCount = static_cast<uint32_t>(r.provides.size());
      // Added one by one, without gaps, so that the run is fully given by its first entry and
      // count.
      for (const auto& p : r.provides) provides.push_back(strings.add(p));
      h.segment = lastIndex;
      h.recordAt = r.at;
      h.recordSize = r.size;
      heads.push_back(h);
      note(mod.id);
      for (const auto& p : r.provides) note(p);
    }
  }

  std::vector<std::pair<std::string_view, const std::vector<uint32_t>*>> names;
  names.reserve(named.size());
  for (const auto& [name, list] : named) names.emplace_back(name, &list);
  // Names are unique here, so the pointer in the pair never decides the order.
  std::sort(names.begin(), names.end());
  std::vector<ProviderEntry> providerRows;
  std::vector<uint32_t> providerMods;
  for (const auto& [name, list] : names) {
    // first is the length of the shared list before this name's mods are added: names with 2 and 3
    // mods get 0 and 2.
    providerRows.push_back({strings.add(name), static_cast<uint32_t>(providerMods.size()),
                            static_cast<uint32_t>(list->size())});
    providerMods.insert(providerMods.end(), list->begin(), list->end());
  }

  std::sort(downloads.begin(), downloads.end());
  std::vector<DownloadEntry> downloadRows;
  for (const auto& [id, n] : downloads) downloadRows.push_back({strings.add(id), n});
  std::sort(builds.begin(), builds.end());
  std::vector<BuildEntry> buildRows;
  for (const auto& [build, version] : builds) buildRows.push_back({strings.add(build), strings.add(version)});

  std::vector<SegmentEntry> segmentRows;
  uint64_t recordBytes = 0;
  for (const Segment& s : built.segments) {
    // Segments are placed end to end without padding: sizes 100 and 60 give positions 0 and 100,
    // and a record area of 160.
    segmentRows.push_back({recordBytes, s->size()});
    recordBytes += s->size();
  }

  ImageHeader ih{};
  ih.mods = modRows.size();
  ih.releases = heads.size();
  ih.provides = provides.size();
  ih.providers = providerRows.size();
  ih.providerMods = providerMods.size();
  ih.downloads = downloadRows.size();
  ih.builds = buildRows.size();
  ih.segments = segmentRows.size();
  std::string& out = built.tables;
  // An estimate that saves regrowing; the last 128 bytes leave room for up to 7 bytes of padding
  // before each of the eight tables and at the end.
  out.reserve(sizeof ih + strings.bytes().size() + heads.size() * sizeof(HeadEntry) + provides.size() * sizeof(Str) +
              providerMods.size() * 4 + (modRows.size() + providerRows.size() + downloadRows.size()) * 16 +
              segmentRows.size() * sizeof(SegmentEntry) + buildRows.size() * sizeof(BuildEntry) + 128);
  // Holds the header's place. Its positions are known only once the tables are appended, so it is
  // copied in last.
  out.resize(sizeof ih);
  // No text may be added after this point, as the string area is written out here.
  ih.stringsAt = out.size();
  ih.stringsSize = strings.bytes().size();
  out += strings.bytes();
  ih.modsAt = table(out, modRows);
  ih.headsAt = table(out, heads);
  ih.providesAt = table(out, provides);
  ih.providersAt = table(out, providerRows);
  ih.providerModsAt = table(out, providerMods);
  ih.downloadsAt = table(out, downloadRows);
  ih.buildsAt = table(out, buildRows);
  ih.segmentsAt = table(out, segmentRows);
  // The tables end exactly where the records begin; check() relies on this for an image built in
  // memory.
  out.resize(pad8(out.size()), '\0');
  ih.recordsAt = out.size();
  ih.recordsSize = recordBytes;
  std::memcpy(out.data(), &ih, sizeof ih);
  return built;
}

// Copies the row out rather than pointing at it, so the bytes need no particular alignment. The
// position and index must already be known to be in range.
template <class T>
T IndexImage::entry(uint64_t at, size_t i) const {
  T t;
  std::memcpy(&t, bytes_.data() + at + i * sizeof(T), sizeof(T));
  return t;
}

// The view points into the image's own bytes and is valid only while the image lives.
std::string_view IndexImage::text(uint64_t at, uint32_t len) const {
  return {bytes_.data() + stringsAt_ + at, len};
}

std::shared_ptr<const IndexImage> IndexImage::FromBuilt(BuiltImage built) {
  auto img = std::make_shared<IndexImage>();
  img->tables_ = std::move(built.tables);
  img->parts_ = std::move(built.segments);
  // Taken after the move, so that it views the buffer the image now owns.
  img->bytes_ = std::span<const char>(img->tables_.data(), img->tables_.size());
  if (!img->check()) return nullptr;
  return img;
}

std::shared_ptr<const IndexImage> IndexImage::FromFile(MappedFile file, size_t offset, uint64_t seed, uint64_t hash) {
  auto img = std::make_shared<IndexImage>();
  img->file_ = std::move(file);
  auto all = img->file_.bytes();
  // subspan is undefined for an offset past the end, so this comes first.
  if (offset > all.size()) return nullptr;
  img->bytes_ = all.subspan(offset);
  // check() has to run before hash(), which walks the segments that check() sets up.
  if (!img->check() || img->hash(seed) != hash) return nullptr;
  return img;
}

std::vector<std::string_view> IndexImage::pieces() const {
  std::vector<std::string_view> out{std::string_view(bytes_.data(), recordsAt_)};
  out.insert(out.end(), segments_.begin(), segments_.end());
  return out;
}

// Chains segment by segment, so the boundaries count as well as the bytes. An image read from a
// file gets the same boundaries from its segment table and so the same hash.
uint64_t IndexImage::hash(uint64_t seed) const {
  for (std::string_view piece : pieces()) seed = Hash64(piece, seed);
  return seed;
}

// Works from the outside in: the tables within the bytes, the segments within the record area,
// then each row's references. It also sets the members the getters use. An image counts as built
// in memory when no file is mapped, and then its records are looked for in parts_.
bool IndexImage::check() {
  const uint64_t size = bytes_.size();
  if (size < sizeof(ImageHeader)) return false;
  ImageHeader h;
  std::memcpy(&h, bytes_.data(), sizeof h);
  // Divides instead of multiplying, so a huge count can't overflow. With 1000 bytes, a table of
  // 16-byte rows at 900 may have 6 rows, not 7.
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
    // next never exceeds recordsSize_, so the subtraction can't wrap. Each segment must start
    // where the last one ended.
    if (s.at != next || s.size > recordsSize_ - next) return false;
    next += s.size;
    if (file_.bytes().empty()) {
      if (parts_[i] == nullptr || parts_[i]->size() != s.size) return false;
      segments_.push_back(*parts_[i]);
    } else {
      segments_.emplace_back(bytes_.data() + recordsAt_ + s.at, s.size);
    }
  }
  if (next != recordsSize_) return false;

  // The start is tested before it is subtracted, here and in runOK. For a total of 10, a run from
  // 8 may have 2 entries, and 3 is refused.
  auto textOK = [&](Str s) { return s.at <= stringsSize_ && s.len <= stringsSize_ - s.at; };
  auto runOK = [](uint64_t first, uint64_t count, uint64_t total) { return first <= total && count <= total - first; };
  next = 0;
  for (size_t i = 0; i < mods_; ++i) {
    auto m = entry<ModEntry>(modsAt_, i);
    // Each mod's releases follow the previous mod's.
    if (!textOK(m.id) || m.count == 0 || m.first != next || !runOK(m.first, m.count, releases_)) return false;
    next += m.count;
  }
  // Together with the loop above, this gives each release exactly one mod.
  if (next != releases_) return false;
  for (size_t i = 0; i < releases_; ++i) {
    auto r = entry<HeadEntry>(headsAt_, i);
    // The segment number is tested before it is used to look up the segment's size.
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

// Like the other getters by index, this expects an index below the matching count.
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

// The head must come from this same image, since it holds only a position in its provides table,
// and i must be below its providesCount.
std::string_view IndexImage::provided(const ReleaseHead& head, size_t i) const {
  auto s = entry<Str>(providesAt_, head.provides + i);
  return text(s.at, s.len);
}

// DecodeModule gets the whole segment and the record's place in it, not just the record's own
// bytes.
bool IndexImage::decode(size_t release, Module& out) const {
  auto h = entry<HeadEntry>(headsAt_, release);
  return DecodeModule(segments_[h.segment], h.recordAt, h.recordSize, out);
}

std::string_view IndexImage::providerName(size_t i) const {
  auto p = entry<ProviderEntry>(providersAt_, i);
  return text(p.name.at, p.name.len);
}

std::vector<uint32_t> IndexImage::providerMods(size_t i) const {
  auto p = entry<ProviderEntry>(providersAt_, i);
  std::vector<uint32_t> out(p.count);
  // The 64-bit factor keeps a large first from wrapping: 2^30 times 4 would be 0 in 32 bits. An
  // empty list is skipped, as its data pointer may be null.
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

// Each text in the key follows its length, so that "ab", "c" and "a", "bc" give different keys.
IndexCacheKey::IndexCacheKey(std::string_view programVersion) {
  put(bytes_, static_cast<uint64_t>(programVersion.size()));
  bytes_ += programVersion;
}

void IndexCacheKey::add(std::string_view url, std::optional<std::span<const char>> archive) {
  put(bytes_, static_cast<uint64_t>(url.size()));
  bytes_ += url;
  // Keeps a missing archive apart from an empty one. A 9-byte address takes 18 bytes with no
  // archive and 34 with one.
  put(bytes_, static_cast<uint8_t>(archive.has_value()));
  if (archive) {
    put(bytes_, static_cast<uint64_t>(archive->size()));
    put(bytes_, Hash64(std::string_view(archive->data(), archive->size())));
  }
}

namespace {

// The key as the file holds it: padded to a multiple of 8.
std::string keyArea(const IndexCacheKey& key) {
  // A 45-byte key fills 48 bytes, which puts the image at 64 + 48 = 112.
  std::string area = key.bytes();
  area.resize(pad8(area.size()), '\0');
  return area;
}

// The hash of the header and the key area, from which the image's hash is
// chained.
uint64_t headHash(FileHeader h, std::string_view area) {
  // h is a copy, so clearing its hash leaves the caller's header alone. The field can't cover
  // itself.
  h.hash = 0;
  return Hash64(area, Hash64(std::string_view(reinterpret_cast<const char*>(&h), sizeof h)));
}

}  // namespace

std::shared_ptr<const IndexImage> ReadIndexCache(const std::filesystem::path& path, const IndexCacheKey& key) {
  auto file = MappedFile::Open(path, true);
  if (!file) return nullptr;
  std::string_view all = file->text();
  if (all.size() < sizeof(FileHeader)) return nullptr;
  FileHeader h;
  std::memcpy(&h, all.data(), sizeof h);
  std::string area = keyArea(key);
  size_t imageAt = sizeof h + area.size();
  // The size is tested before imageAt is subtracted from it. These comparisons also turn down a
  // cache of another key before its whole image is hashed.
  if (std::memcmp(h.magic, kMagic, sizeof kMagic) != 0 || h.format != kFormat || h.byteOrder != kByteOrder ||
      h.keySize != key.bytes().size() || all.size() < imageAt || h.imageSize != all.size() - imageAt ||
      all.substr(sizeof h, area.size()) != area) {
    return nullptr;
  }
  return IndexImage::FromFile(std::move(*file), imageAt, headHash(h, area), h.hash);
}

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
  // All other header fields must be final here, since the hash covers them.
  h.hash = image.hash(headHash(h, area));

  // These pieces view the locals h and area, which must stay alive and unchanged until the write
  // is done. They go in only after the image's size was summed.
  pieces.insert(pieces.begin(), {std::string_view(reinterpret_cast<const char*>(&h), sizeof h), area});
  // A writer killed mid-way leaves a temporary file as big as the cache.
  RemoveStaleTemps(path);
  return WriteFileAtomic(path, pieces);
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
  // Takes the threads out under the lock and joins them outside it, so add() isn't held up by a
  // slow write. Threads added after the swap are left for the next wait.
  void wait() {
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
  static PendingWrites pending;
  return pending;
}

}  // namespace

void WriteIndexCacheInBackground(const std::filesystem::path& path, const IndexCacheKey& key,
                                 std::shared_ptr<const IndexImage> image) {
  PendingWrites& pending = pendingWrites();
  // The thread has its own copies of the path and key and a share of the image, so the caller may
  // let go of them at once. A failed write is ignored: the cache is optional.
  pending.add(std::thread([path, key, image = std::move(image)] { (void)WriteIndexCache(path, key, *image); }));
}

void WaitForIndexCacheWrites() { pendingWrites().wait(); }

}  // namespace vexlar
