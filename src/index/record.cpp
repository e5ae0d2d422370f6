#include "index/record.h"

#include <cstdint>

namespace vexlar {

namespace {

class Writer {
 public:
  explicit Writer(std::string& out) : out_(out) {}

  void num(uint64_t v) {
    while (v >= 0x80) {
      out_ += static_cast<char>(v | 0x80);
      v >>= 7;
    }
    out_ += static_cast<char>(v);
  }
  void sint(int64_t v) { num((static_cast<uint64_t>(v) << 1) ^ static_cast<uint64_t>(v >> 63)); }
  void flag(bool b) { out_ += static_cast<char>(b ? 1 : 0); }
  void text(std::string_view s) {
    num(s.size());
    out_ += s;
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
  void texts(const StringList& l) {
    list(l, [&](const std::string& s) { text(s); });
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
};

class Reader {
 public:
  explicit Reader(std::string_view in) : p_(in.data()), end_(in.data() + in.size()) {}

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
    uint64_t n = num();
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
  uint64_t fail() {
    ok_ = false;
    p_ = end_;
    return 0;
  }

  const char* p_;
  const char* end_;
  bool ok_ = true;
  int depth_ = 0;
};

}  // namespace

void EncodeModule(const Module& m, std::string& out) {
  Writer w(out);
  w.text(m.Identifier);
  w.text(m.Name);
  w.text(m.Abstract);
  w.text(m.Description);
  w.texts(m.Author);
  w.texts(m.License);
  w.text(m.Version);
  w.text(m.KSPVersion);
  w.text(m.KSPVersionMin);
  w.text(m.KSPVersionMax);
  w.flag(m.KSPVersionStrict);
  w.text(m.ReleaseStatus);
  w.text(m.Kind);
  w.texts(m.Download);
  w.sint(m.DownloadSize);
  w.sint(m.InstallSize);
  w.flag(m.DownloadHash.has_value());
  if (m.DownloadHash) {
    w.text(m.DownloadHash->SHA1);
    w.text(m.DownloadHash->SHA256);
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
  w.text(m.ReleaseDate);
}

bool DecodeModule(std::string_view bytes, Module& m) {
  Reader r(bytes);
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
  if (resources > bytes.size()) return false;
  m.Resources.resize(static_cast<size_t>(resources));
  for (auto& [key, raw] : m.Resources) {
    r.text(key);
    r.text(raw);
  }
  r.texts(m.Tags);
  r.texts(m.Localizations);
  r.text(m.ReleaseDate);
  return r.done();
}

}  // namespace vexlar
