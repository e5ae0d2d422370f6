#include "index/index.h"


#include <algorithm>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "index/tar_reader.h"
#include "util/files.h"
#include "util/format.h"
#include "util/text.h"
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

struct BuildsFile {
  std::map<std::string, std::string> builds;
};

constexpr std::string_view kBuildsKeys[] = {"builds"};

bool DecodeJSON(json::od::value v, BuildsFile& b, json::Ctx& ctx, std::string_view field) {
  return json::ForFields(v, field, kBuildsKeys, ctx,
                         [&](int, json::od::value val) { return json::Read(val, b.builds, ctx, "builds"); });
}

// One batch after decoding: the usable releases and side files, in the
// order they were read.
struct Decoded {
  std::vector<Module> modules;
  std::vector<std::map<std::string, int64_t>> counts;
  std::vector<BuildsFile> builds;
};

Decoded decode(const Batch& batch) {
  Decoded out;
  out.modules.reserve(batch.items.size());
  for (const auto& item : batch.items) {
    switch (item.kind) {
      case EntryKind::Ckan: {
        Module& m = out.modules.emplace_back();
        if (!json::DecodeFresh(batch.view(item), m) || m.Identifier.empty() || m.Version.empty()) {
          out.modules.pop_back();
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
  return out;
}

// Reading an archive on two threads. The reader thread inflates the archive
// and cuts it into batches; both threads decode batches (the reader only when
// batches pile up), and the calling thread merges the decoded batches into
// the index strictly in reading order, so the first release read still wins.
class Loader {
 public:
  Loader(Index& idx, std::span<const char> bytes) : idx_(idx), bytes_(bytes) {}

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
        lock.lock();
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
    lock.unlock();
    Decoded d = decode(batch);
    lock.lock();
    done_.emplace(seq, std::move(d));
    cv_.notify_all();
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
    Batch batch;
    batch.buffer.reserve(kBatchBytes + 64 * 1024);
    auto st = ReadTarGz(bytes_, [&](const TarEntry& e) -> Result<char*> {
      auto kind = kindOf(e.path);
      if (!kind) return nullptr;
      if (e.size > kMaxEntryInMemory) return Fail(Errorf("archive/tar: %q is too large (%d bytes)", e.path, e.size));
      if (batch.buffer.size() >= kBatchBytes) {
        push(std::move(batch));
        batch = Batch{};
        batch.buffer.reserve(std::max(kBatchBytes + 64 * 1024, static_cast<size_t>(e.size) + 4096));
      }
      size_t offset = batch.buffer.size();
      size_t size = static_cast<size_t>(e.size);
      batch.buffer.resize(offset + size + simdjson::SIMDJSON_PADDING, '\0');
      batch.items.push_back({*kind, offset, size});
      return batch.buffer.data() + offset;
    });
    if (st && !batch.items.empty()) push(std::move(batch));
    return st;
  }

  void merge(Decoded& d) {
    for (Module& m : d.modules) {
      auto it = idx_.Modules.find(m.Identifier);
      if (it == idx_.Modules.end()) it = idx_.Modules.emplace(m.Identifier, std::vector<Module>{}).first;
      auto& releases = it->second;
      bool dup = std::any_of(releases.begin(), releases.end(), [&](const Module& r) { return r.Version == m.Version; });
      if (!dup) releases.push_back(std::move(m));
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
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::pair<size_t, Batch>> raw_;
  std::map<size_t, Decoded> done_;
  size_t produced_ = 0;
  size_t next_ = 0;
  bool readerDone_ = false;
  std::optional<Error> err_;
};

}  // namespace

std::filesystem::path repoCachePath(const std::filesystem::path& cache, std::string_view url) {
  return cache / "repos" / (Sha1Hex(url, 8) + ".tar.gz");
}

Status Index::parseTarball(std::span<const char> bytes) { return Loader(*this, bytes).run(); }

namespace {

// Orders one mod's releases newest first, keeping the reading order of equal
// versions. Positions are sorted rather than the records, which are large.
void sortReleases(std::vector<Module>& releases, std::vector<uint32_t>& order) {
  order.resize(releases.size());
  for (uint32_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
    return CompareVersions(releases[a].Version, releases[b].Version) > 0;
  });
  // Apply the permutation in place, one cycle at a time: each record moves
  // once and nothing is allocated.
  for (uint32_t start = 0; start < order.size(); ++start) {
    if (order[start] == start) continue;
    Module held = std::move(releases[start]);
    uint32_t at = start;
    while (order[at] != start) {
      uint32_t from = order[at];
      releases[at] = std::move(releases[from]);
      order[at] = at;
      at = from;
    }
    releases[at] = std::move(held);
    order[at] = at;
  }
}

}  // namespace

void Index::finish() {
  // The lists are independent: half of them are sorted on a second thread.
  std::vector<std::vector<Module>*> lists;
  lists.reserve(Modules.size());
  for (auto& [id, releases] : Modules) lists.push_back(&releases);
  auto sortShare = [&](size_t first) {
    std::vector<uint32_t> order;
    for (size_t i = first; i < lists.size(); i += 2) sortReleases(*lists[i], order);
  };
  std::thread helper(sortShare, 1);
  sortShare(0);
  helper.join();

  std::vector<std::string_view> seen;
  for (const auto& [id, releases] : Modules) {
    seen.clear();
    auto note = [&](const std::string& name) {
      if (std::find(seen.begin(), seen.end(), name) != seen.end()) return;
      seen.push_back(name);
      auto it = Providers.find(name);
      if (it == Providers.end()) it = Providers.emplace(name, std::vector<std::string>{}).first;
      it->second.push_back(id);
    };
    for (const Module& m : releases) {
      note(m.Identifier);
      for (const auto& p : m.Provides) note(p);
    }
  }
  for (auto& [name, ids] : Providers) std::sort(ids.begin(), ids.end());
}

std::span<const Module> Index::Releases(std::string_view identifier) const {
  auto it = Modules.find(identifier);
  if (it == Modules.end()) return {};
  return it->second;
}

int64_t Index::DownloadCount(std::string_view identifier) const {
  auto it = Downloads.find(identifier);
  return it == Downloads.end() ? 0 : it->second;
}

const Module* Index::Latest(std::string_view identifier, const Criteria& criteria) const {
  const Module* pre = nullptr;
  for (const Module& m : Releases(identifier)) {
    if (!m.CompatibleWith(criteria)) continue;
    if (!m.Prerelease()) return &m;
    if (pre == nullptr) pre = &m;
  }
  return pre;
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
    auto prov = Providers.find(alt->Name);
    if (prov == Providers.end()) continue;
    for (const std::string& id : prov->second) {
      if (taken.contains(id)) continue;
      const Module* pick = nullptr;
      for (const Module& m : Releases(id)) {
        if (!m.CompatibleWith(criteria) || !m.ProvidesName(alt->Name) || !alt->VersionOK(m.Version)) continue;
        if (!m.Prerelease()) {
          pick = &m;
          break;
        }
        if (pick == nullptr) pick = &m;
      }
      if (pick != nullptr) {
        result.push_back(pick);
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
  auto releases = Releases(rel.Name);
  if (!releases.empty() && !releases.front().Name.empty()) {
    label = releases.front().Name + label.substr(rel.Name.size());
  }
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
  for (const auto& [id, releases] : Modules) {
    for (const Module& m : releases) {
      GameRange r = m.GameRange();
      for (const GameVersion& v : {r.Min, r.Max}) {
        if (v.Major >= 0 && v.Minor >= 0) seen.insert({v.Major, v.Minor});
      }
    }
  }
  std::vector<GameVersion> out;
  for (auto it = seen.rbegin(); it != seen.rend(); ++it) out.push_back(GameVersion{it->first, it->second, -1});
  return out;
}

Result<std::shared_ptr<Index>> LoadIndex(const std::filesystem::path& cache, const std::vector<std::string>& urls) {
  auto idx = std::make_shared<Index>();
  bool any = false;
  Time newest;
  for (const auto& url : urls) {
    std::filesystem::path path = repoCachePath(cache, url);
    auto bytes = ReadFile(path);
    if (!bytes) continue;
    if (auto st = idx->parseTarball(*bytes); !st) {
      return Failf("the cached index for %s is damaged: %w", url, st.error());
    }
    std::error_code ec;
    auto mtime = std::filesystem::last_write_time(path, ec);
    if (!ec) {
      Time t = Time::FromFile(mtime);
      if (newest.IsZero() || t.tp > newest.tp) newest = t;
    }
    any = true;
  }
  if (!any) return Fail("no mod index downloaded yet");
  idx->FetchedAt = newest;
  idx->finish();
  return idx;
}

}  // namespace vexlar
