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
  void hash(const std::optional<DownloadHash>& h) {
    flag(h.has_value());
    if (h) {
      text(h->SHA1, false);
      text(h->SHA256, false);
    }
  }
  void resources(const Resources& rs) {
    num(rs.size());
    for (const auto& [key, raw] : rs) {
      text(key);
      text(raw);
    }
  }

 private:
  std::string& out_;
  TextRefs* refs_;
};

}  // namespace

// Reads a record; what it reads into is a Module's fields or a summary's
// views. Every read checks its bounds; after a failure all reads give
// nothing.
class RecordReader {
 public:
  RecordReader(std::string_view segment, size_t at, size_t size)
      : segment_(segment), p_(segment.data() + at), end_(segment.data() + at + size) {}

  bool ok() const { return ok_; }
  bool done() const { return ok_ && p_ == end_; }
  size_t position() const { return static_cast<size_t>(p_ - segment_.data()); }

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
  void sint(int64_t& out) {
    uint64_t u = num();
    out = static_cast<int64_t>(u >> 1) ^ -static_cast<int64_t>(u & 1);
  }
  void flag(bool& out) {
    if (p_ == end_) {
      fail();
      return;
    }
    out = *p_++ != 0;
  }
  std::string_view view() {
    uint64_t tag = num();
    uint64_t n = tag >> 1;
    if (tag & 1) {
      uint64_t at = num();
      if (at > segment_.size() || n > segment_.size() - at) {
        fail();
        return {};
      }
      return {segment_.data() + at, static_cast<size_t>(n)};
    }
    if (n > static_cast<uint64_t>(end_ - p_)) {
      fail();
      return {};
    }
    std::string_view s(p_, static_cast<size_t>(n));
    p_ += n;
    return s;
  }
  void text(std::string& s, bool = true) { s.assign(view()); }
  void text(std::string_view& s, bool = true) { s = view(); }
  // A list's length plus one, 0 for never filled; damaged when more entries
  // are claimed than bytes remain, as each takes at least one.
  uint64_t listCount() {
    uint64_t n = num();
    if (n > 0 && n - 1 > static_cast<uint64_t>(end_ - p_)) return fail();
    return n;
  }
  template <class T, class Fn>
  void list(List<T>& l, Fn&& item) {
    uint64_t n = listCount();
    if (n == 0 || !ok_) {
      l = List<T>();
      return;
    }
    l = List<T>::Empty();
    l.resize(static_cast<size_t>(n - 1));
    for (T& x : l) {
      if (!ok_) return;
      item(x);
    }
  }
  void texts(StringList& l, bool = true) {
    list(l, [&](std::string& s) { text(s); });
  }
  // The list's place is kept and its texts are checked, to be read again
  // when they are asked for.
  void texts(TextList& l, bool = true) {
    uint64_t n = listCount();
    l = TextList();
    if (n == 0 || !ok_) return;
    l.segment_ = segment_;
    l.at_ = static_cast<size_t>(p_ - segment_.data());
    l.count_ = static_cast<uint32_t>(n - 1);
    l.filled_ = true;
    for (uint64_t i = 1; i < n && ok_; ++i) view();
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
    flag(r.SuppressRecommendations);
    text(r.ChoiceHelpText);
    --depth_;
  }
  void rels(RelList& l) {
    list(l, [&](Relationship& r) { rel(r); });
  }
  void hash(std::optional<DownloadHash>& h) {
    h.reset();
    bool present = false;
    flag(present);
    if (present) {
      auto& got = h.emplace();
      text(got.SHA1);
      text(got.SHA256);
    }
  }
  void resources(Resources& rs) {
    uint64_t n = num();
    rs.clear();
    if (n > static_cast<uint64_t>(end_ - p_)) {
      fail();
      return;
    }
    rs.resize(static_cast<size_t>(n));
    for (auto& [key, raw] : rs) {
      text(key);
      text(raw);
    }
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

TextList::iterator TextList::begin() const {
  iterator it;
  it.list_ = this;
  it.at_ = at_;
  read(it);
  return it;
}

TextList::iterator TextList::end() const {
  iterator it;
  it.i_ = count_;
  return it;
}

void TextList::read(iterator& it) const {
  if (it.i_ >= count_) return;
  if (list_ != nullptr) {
    it.text_ = (*list_)[it.i_];
    return;
  }
  // Checked when the record was read: the bytes are known good.
  RecordReader r(segment_, it.at_, segment_.size() - it.at_);
  it.text_ = r.view();
  it.at_ = r.position();
}

namespace {

// The fields of a record, in order, for the writer and the readers alike:
// the summary's first, so that a summary is read from the front alone.
template <class IO, class M>
void summaryFields(IO& io, M& m) {
  io.text(m.Identifier);
  io.text(m.Name);
  io.text(m.Abstract);
  io.texts(m.Author);
  io.texts(m.Tags);
  io.text(m.Kind);
  io.sint(m.DownloadSize);
  io.text(m.ReleaseDate, false);
  io.rels(m.ReplacedBy);
}

template <class IO, class M>
void otherFields(IO& io, M& m) {
  io.text(m.Description);
  io.texts(m.License);
  // Texts that differ from release to release are not looked up.
  io.text(m.Version, false);
  io.text(m.KSPVersion);
  io.text(m.KSPVersionMin);
  io.text(m.KSPVersionMax);
  io.flag(m.KSPVersionStrict);
  io.text(m.ReleaseStatus);
  io.texts(m.Download, false);
  io.sint(m.InstallSize);
  io.hash(m.DownloadHash);
  io.list(m.Install, [&](auto& d) {
    io.text(d.File);
    io.text(d.Find);
    io.text(d.FindRegexp);
    io.flag(d.FindMatchesFiles);
    io.flag(d.FindMatchesFile);
    io.text(d.InstallTo);
    io.text(d.As);
    io.texts(d.Filter);
    io.texts(d.FilterRegexp);
    io.texts(d.IncludeOnly);
    io.texts(d.IncludeOnlyRegexp);
    io.flag(d.Optional);
  });
  io.rels(m.Depends);
  io.rels(m.Recommends);
  io.rels(m.Suggests);
  io.rels(m.Supports);
  io.rels(m.Conflicts);
  io.texts(m.Provides);
  io.resources(m.Resources);
  io.texts(m.Localizations);
}

}  // namespace

void EncodeModule(const Module& m, std::string& segment, TextRefs* refs) {
  Writer w(segment, refs);
  summaryFields(w, m);
  otherFields(w, m);
}

bool DecodeModule(std::string_view segment, size_t at, size_t size, Module& m) {
  if (at > segment.size() || size > segment.size() - at) return false;
  RecordReader r(segment, at, size);
  summaryFields(r, m);
  otherFields(r, m);
  return r.done();
}

bool ReadSummary(std::string_view segment, size_t at, size_t size, ReleaseSummary& out) {
  if (at > segment.size() || size > segment.size() - at) return false;
  RecordReader r(segment, at, size);
  summaryFields(r, out);
  return r.ok();
}

ReleaseSummary ReleaseSummary::Of(const Module& m) {
  return ReleaseSummary{.Identifier = m.Identifier,
                        .Name = m.Name,
                        .Abstract = m.Abstract,
                        .Author = m.Author,
                        .Tags = m.Tags,
                        .Kind = m.Kind,
                        .DownloadSize = m.DownloadSize,
                        .ReleaseDate = m.ReleaseDate,
                        .ReplacedBy = m.ReplacedBy,
                        .Version = m.Version,
                        .Range = m.GameRange()};
}

}  // namespace vexlar
