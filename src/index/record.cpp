/*
 * Packs a Module into a compact binary record appended to a segment, and reads it back. A record
 * holds no field names, so the encoding and decoding sides must go through the fields in the same
 * order. A repeated text may be stored as the offset of an earlier copy, found through TextRefs,
 * so decoding takes the whole segment and not just the record. Reader remembers damage, which lets
 * the decoding run on without checking each read.
 */
#include "index/record.h"

#include <cstdint>

#include "util/hash.h"

namespace vexlar {

namespace {

// Shorter texts are cheaper written out than referred to.
constexpr size_t kShared = 8;

}  // namespace

// Returns the offset of an equal text recorded before, or records the new offset and returns
// nothing. In the second case the caller must append the text at exactly that offset before the
// next lookup, since slots hold no copy and comparisons read the segment.
std::optional<uint32_t> TextRefs::findOrAdd(std::string_view s, size_t at) {
  // Growing at half full leaves free slots for the probe to stop at. An empty table meets the test
  // too, as 0 >= 0, so the first call allocates it.
  if (used_ * 2 >= slots_.size()) grow();
  uint64_t h = Hash64(s);
  size_t mask = slots_.size() - 1;
  for (size_t i = h & mask;; i = (i + 1) & mask) {
    Slot& slot = slots_[i];
    // A length of 0 marks a free slot, so an empty text must not be passed in.
    if (slot.len == 0) {
      slot = Slot{h, static_cast<uint32_t>(at), static_cast<uint32_t>(s.size())};
      ++used_;
      return std::nullopt;
    }
    if (slot.hash == h && slot.len == s.size() && std::string_view(segment_).substr(slot.at, slot.len) == s) {
      return slot.at;
    }
  }
}

void TextRefs::grow() {
  std::vector<Slot> old = std::move(slots_);
  slots_.assign(old.empty() ? 1024 : old.size() * 2, Slot{});
  size_t mask = slots_.size() - 1;
  for (const Slot& slot : old) {
    if (slot.len == 0) continue;
    // The stored hash places the slot without reading any text. Entries are already distinct, so
    // the first free place will do. The mask needs the table size to be a power of two.
    size_t i = slot.hash & mask;
    while (slots_[i].len != 0) i = (i + 1) & mask;
    slots_[i] = slot;
  }
}

namespace {

class Writer {
 public:
  Writer(std::string& out, TextRefs* refs) : out_(out), refs_(refs) {}

  // Writes seven bits a byte, lowest first, with the top bit set on all but the last: 300 becomes
  // AC 02 in hexadecimal.
  void num(uint64_t v) {
    while (v >= 0x80) {
      out_ += static_cast<char>(v | 0x80);
      v >>= 7;
    }
    out_ += static_cast<char>(v);
  }
  // Folds the sign into the lowest bit so that small negative numbers stay short: 0, -1, 1, -2
  // become 0, 1, 2, 3.
  void sint(int64_t v) { num((static_cast<uint64_t>(v) << 1) ^ static_cast<uint64_t>(v >> 63)); }
  void flag(bool b) { out_ += static_cast<char>(b ? 1 : 0); }
  // A text: its length times two, plus one for a reference; then the
  // offset of the earlier copy in the segment, or the bytes.
  void text(std::string_view s, bool shareable = true) {
    if (shareable && refs_ != nullptr && s.size() >= kShared && s.size() <= UINT32_MAX && out_.size() < UINT32_MAX) {
      // Where the bytes would go: after the length, which takes as many
      // bytes written plainly as written as a reference.
      size_t at = out_.size() + varintSize(s.size() << 1);
      // For "GameData" at a segment size of 100, the length takes one byte, so the offset is 101.
      // A second copy is written as 17 and 101, two bytes instead of nine.
      if (auto earlier = refs_->findOrAdd(s, at)) {
        num((s.size() << 1) | 1);
        num(*earlier);
        return;
      }
    }
    num(s.size() << 1);
    out_ += s;
  }
  static size_t varintSize(uint64_t v) {
    size_t n = 1;
    while (v >= 0x80) {
      v >>= 7;
      ++n;
    }
    return n;
  }
  // A list: 0 when it was never filled, else its length plus one.
  template <class T, class Fn>
  void list(const List<T>& l, Fn&& item) {
    if (l.IsNull()) {
      num(0);
      return;
    }
    num(l.size() + 1);
    for (const T& x : l) item(x);
  }
  void texts(const StringList& l, bool shareable = true) {
    list(l, [&](const std::string& s) { text(s, shareable); });
  }

  void rel(const Relationship& r) {
    text(r.Name);
    text(r.Version);
    text(r.MinVersion);
    text(r.MaxVersion);
    list(r.AnyOf, [&](const Relationship& a) { rel(a); });
    flag(r.SuppressRecommendations);
    text(r.ChoiceHelpText);
  }
  void rels(const RelList& l) {
    list(l, [&](const Relationship& r) { rel(r); });
  }

 private:
  std::string& out_;
  TextRefs* refs_;
};

class Reader {
 public:
  Reader(std::string_view segment, size_t at, size_t size)
      : segment_(segment), p_(segment.data() + at), end_(segment.data() + at + size) {}

  bool ok() const { return ok_; }
  bool done() const { return ok_ && p_ == end_; }

  uint64_t num() {
    uint64_t v = 0;
    for (int shift = 0; shift < 64; shift += 7) {
      if (p_ == end_) return fail();
      auto b = static_cast<unsigned char>(*p_++);
      v |= static_cast<uint64_t>(b & 0x7F) << shift;
      if (b < 0x80) return v;
    }
    return fail();
  }
  int64_t sint() {
    uint64_t u = num();
    return static_cast<int64_t>(u >> 1) ^ -static_cast<int64_t>(u & 1);
  }
  bool flag() {
    if (p_ == end_) return fail();
    return *p_++ != 0;
  }
  void text(std::string& s) {
    uint64_t tag = num();
    uint64_t n = tag >> 1;
    if (tag & 1) {
      uint64_t at = num();
      // The offset counts from the start of the segment, not of the record. Subtracting instead of
      // adding keeps a huge damaged value from wrapping past the check.
      if (at > segment_.size() || n > segment_.size() - at) {
        fail();
        return;
      }
      s.assign(segment_.data() + at, static_cast<size_t>(n));
      return;
    }
    if (n > static_cast<uint64_t>(end_ - p_)) {
      fail();
      return;
    }
    s.assign(p_, static_cast<size_t>(n));
    p_ += n;
  }
  template <class T, class Fn>
  void list(List<T>& l, Fn&& item) {
    uint64_t n = num();
    if (n == 0 || !ok_) {
      l = List<T>();
      return;
    }
    // Starts from a non-null list so that a stored 1, an empty list, does not come back as null.
    l = List<T>::Empty();
    // Each entry takes at least one byte, which bounds a damaged count.
    if (n - 1 > static_cast<uint64_t>(end_ - p_)) {
      fail();
      return;
    }
    l.resize(static_cast<size_t>(n - 1));
    for (T& x : l) {
      if (!ok_) return;
      item(x);
    }
  }
  void texts(StringList& l) {
    list(l, [&](std::string& s) { text(s); });
  }

  void rel(Relationship& r) {
    // Alternatives nest no deeper than the JSON reader lets them.
    if (++depth_ > 1024) {
      fail();
      return;
    }
    text(r.Name);
    text(r.Version);
    text(r.MinVersion);
    text(r.MaxVersion);
    list(r.AnyOf, [&](Relationship& a) { rel(a); });
    r.SuppressRecommendations = flag();
    text(r.ChoiceHelpText);
    --depth_;
  }
  void rels(RelList& l) {
    list(l, [&](Relationship& r) { rel(r); });
  }

 private:
  // Moving to the end makes later reads fail as well, so callers can go on and get zeros.
  uint64_t fail() {
    ok_ = false;
    p_ = end_;
    return 0;
  }

  std::string_view segment_;
  const char* p_;
  const char* end_;
  bool ok_ = true;
  int depth_ = 0;
};

}  // namespace

// Appends to the segment; its size before and after the call gives the position and size that
// DecodeModule needs. With null refs each text is written in full.
void EncodeModule(const Module& m, std::string& segment, TextRefs* refs) {
  Writer w(segment, refs);
  w.text(m.Identifier);
  w.text(m.Name);
  w.text(m.Abstract);
  w.text(m.Description);
  w.texts(m.Author);
  w.texts(m.License);
  // Texts that differ from release to release are not looked up.
  w.text(m.Version, false);
  w.text(m.KSPVersion);
  w.text(m.KSPVersionMin);
  w.text(m.KSPVersionMax);
  w.flag(m.KSPVersionStrict);
  w.text(m.ReleaseStatus);
  w.text(m.Kind);
  w.texts(m.Download, false);
  w.sint(m.DownloadSize);
  w.sint(m.InstallSize);
  w.flag(m.DownloadHash.has_value());
  if (m.DownloadHash) {
    w.text(m.DownloadHash->SHA1, false);
    w.text(m.DownloadHash->SHA256, false);
  }
  w.list(m.Install, [&](const InstallDirective& d) {
    w.text(d.File);
    w.text(d.Find);
    w.text(d.FindRegexp);
    w.flag(d.FindMatchesFiles);
    w.flag(d.FindMatchesFile);
    w.text(d.InstallTo);
    w.text(d.As);
    w.texts(d.Filter);
    w.texts(d.FilterRegexp);
    w.texts(d.IncludeOnly);
    w.texts(d.IncludeOnlyRegexp);
    w.flag(d.Optional);
  });
  w.rels(m.Depends);
  w.rels(m.Recommends);
  w.rels(m.Suggests);
  w.rels(m.Supports);
  w.rels(m.Conflicts);
  w.rels(m.ReplacedBy);
  w.texts(m.Provides);
  w.num(m.Resources.size());
  for (const auto& [key, raw] : m.Resources) {
    w.text(key);
    w.text(raw);
  }
  w.texts(m.Tags);
  w.texts(m.Localizations);
  w.text(m.ReleaseDate, false);
}

// Each field is overwritten on success, so m may be reused from an earlier record. On false it may
// be partly filled.
bool DecodeModule(std::string_view segment, size_t at, size_t size, Module& m) {
  if (at > segment.size() || size > segment.size() - at) return false;
  Reader r(segment, at, size);
  r.text(m.Identifier);
  r.text(m.Name);
  r.text(m.Abstract);
  r.text(m.Description);
  r.texts(m.Author);
  r.texts(m.License);
  r.text(m.Version);
  r.text(m.KSPVersion);
  r.text(m.KSPVersionMin);
  r.text(m.KSPVersionMax);
  m.KSPVersionStrict = r.flag();
  r.text(m.ReleaseStatus);
  r.text(m.Kind);
  r.texts(m.Download);
  m.DownloadSize = r.sint();
  m.InstallSize = r.sint();
  m.DownloadHash.reset();
  if (r.flag()) {
    auto& h = m.DownloadHash.emplace();
    r.text(h.SHA1);
    r.text(h.SHA256);
  }
  r.list(m.Install, [&](InstallDirective& d) {
    r.text(d.File);
    r.text(d.Find);
    r.text(d.FindRegexp);
    d.FindMatchesFiles = r.flag();
    d.FindMatchesFile = r.flag();
    r.text(d.InstallTo);
    r.text(d.As);
    r.texts(d.Filter);
    r.texts(d.FilterRegexp);
    r.texts(d.IncludeOnly);
    r.texts(d.IncludeOnlyRegexp);
    d.Optional = r.flag();
  });
  r.rels(m.Depends);
  r.rels(m.Recommends);
  r.rels(m.Suggests);
  r.rels(m.Supports);
  r.rels(m.Conflicts);
  r.rels(m.ReplacedBy);
  r.texts(m.Provides);
  uint64_t resources = r.num();
  m.Resources.clear();
  // Each entry takes at least two bytes, so a count above the record size is damage. Checking
  // before the resize keeps such a count from claiming huge memory.
  if (resources > size) return false;
  m.Resources.resize(static_cast<size_t>(resources));
  for (auto& [key, raw] : m.Resources) {
    r.text(key);
    r.text(raw);
  }
  r.texts(m.Tags);
  r.texts(m.Localizations);
  r.text(m.ReleaseDate);
  // Leftover bytes count as damage too, which can reveal a field order that differs from
  // EncodeModule.
  return r.done();
}

}  // namespace vexlar
