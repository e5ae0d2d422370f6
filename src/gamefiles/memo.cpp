/*
 * Remembers what was read from game files, so that a file whose size and modification time are
 * unchanged need not be parsed again. Facts takes a file's stamp, answers from entries_ when it
 * matches, and otherwise reads the file and keeps the result if the file held still. ForgetUnasked
 * then drops the entries that were not asked for since its last run. Save and Load carry the memo
 * from run to run through Encode and Decode; a stored memo that is damaged or belongs to another
 * game counts as empty, as the files themselves can be read again.
 */
#include "gamefiles/memo.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "util/files.h"
#include "util/format.h"
#include "util/hash.h"

namespace vexlar {

namespace fs = std::filesystem;

namespace {

// The format's first bytes; another format (or version) starts otherwise.
constexpr std::string_view kMagic = "vexlar game files 1\n";
// Memo files past this are not read: a folder of a hundred saves and
// thousands of configs needs a few megabytes.
constexpr size_t kMaxMemoBytes = size_t{256} << 20;
// A file modified this recently may change again within its clock's tick.
constexpr int64_t kSettleNs = int64_t{2} * 1000 * 1000 * 1000;

// The memo's encoding: little-endian integers, texts as a 32-bit length and
// their bytes.
struct Writer {
  std::string out;
  void u8(uint8_t v) { out += static_cast<char>(v); }
  void u32(uint32_t v) {
    // Lowest byte first: 258 becomes the bytes 2, 1, 0, 0.
    for (int i = 0; i < 4; ++i) out += static_cast<char>(v >> (8 * i));
  }
  void u64(uint64_t v) {
    for (int i = 0; i < 8; ++i) out += static_cast<char>(v >> (8 * i));
  }
  void str(std::string_view s) {
    u32(static_cast<uint32_t>(s.size()));
    out += s;
  }
  void strs(const std::vector<std::string>& list) {
    u32(static_cast<uint32_t>(list.size()));
    for (const auto& s : list) str(s);
  }
};

// Reads what Writer wrote; any count or length past the bytes left fails
// the whole reading, so nothing is sized from a number the bytes can't hold.
struct Reader {
  std::string_view in;
  bool ok = true;

  bool need(size_t n) {
    // A failure sticks: ok is never set back to true, so later reads take nothing and give zeros
    // or empty texts. Callers can read several fields and check ok once.
    if (in.size() < n) ok = false;
    return ok;
  }
  uint8_t u8() {
    if (!need(1)) return 0;
    auto v = static_cast<uint8_t>(in[0]);
    in.remove_prefix(1);
    return v;
  }
  uint32_t u32() {
    if (!need(4)) return 0;
    uint32_t v = 0;
    // Going through uint8_t keeps a byte of 0x80 or more from being sign-extended over the higher
    // bits where char is signed.
    for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(static_cast<uint8_t>(in[i])) << (8 * i);
    in.remove_prefix(4);
    return v;
  }
  uint64_t u64() {
    if (!need(8)) return 0;
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v |= static_cast<uint64_t>(static_cast<uint8_t>(in[i])) << (8 * i);
    in.remove_prefix(8);
    return v;
  }
  // A count of items each at least min bytes long.
  uint32_t count(size_t min) {
    uint32_t n = u32();
    // Multiplied in 64 bits: a count of 2^30 items of 4 bytes would wrap to 0 in 32 bits and pass.
    if (ok && static_cast<uint64_t>(n) * min > in.size()) ok = false;
    return ok ? n : 0;
  }
  std::string str() {
    uint32_t n = u32();
    if (!need(n)) return {};
    std::string s(in.substr(0, n));
    in.remove_prefix(n);
    return s;
  }
  std::vector<std::string> strs() {
    std::vector<std::string> list(count(4));
    for (auto& s : list) s = str();
    return list;
  }
};

// decodeFacts must read the same fields in the same order. The kind is not written here but by
// Encode, ahead of the name. A change of layout needs a new kMagic, or an older memo with a
// matching hash would be read by the new rules.
void encodeFacts(Writer& w, const FileFacts& f) {
  w.str(f.error);
  switch (f.kind) {
    case FileKind::Save:
      w.strs(f.save.parts);
      w.u32(static_cast<uint32_t>(f.save.vessels.size()));
      for (const Vessel& v : f.save.vessels) {
        w.str(v.name);
        w.str(v.type);
        w.u32(static_cast<uint32_t>(v.parts.size()));
        for (uint32_t p : v.parts) w.u32(p);
      }
      break;
    case FileKind::Craft:
      w.str(f.craft.ship);
      w.strs(f.craft.parts);
      break;
    case FileKind::Config:
      w.strs(f.config.parts);
      w.strs(f.config.patched);
      w.u8(f.config.unreadablePatch ? 1 : 0);
      break;
  }
}

std::optional<FileFacts> decodeFacts(Reader& r, FileKind kind) {
  FileFacts f;
  f.kind = kind;
  f.error = r.str();
  switch (kind) {
    case FileKind::Save: {
      f.save.parts = r.strs();
      // A vessel takes at least 12 bytes: the lengths of its name and type and the count of its
      // parts.
      f.save.vessels.resize(r.count(12));
      for (Vessel& v : f.save.vessels) {
        v.name = r.str();
        v.type = r.str();
        v.parts.resize(r.count(4));
        for (uint32_t& p : v.parts) {
          // The address test spares the first index, which has none before it. With three parts in
          // the save, 0, 2 passes, while 2, 0 and 1, 1 and a 3 fail.
          p = r.u32();
          // Within the save's parts, each once, ascending: as ReadSave makes them.
          if (p >= f.save.parts.size() || (&p != v.parts.data() && p <= *(&p - 1))) r.ok = false;
        }
        if (!r.ok) return std::nullopt;
      }
      // The index is not stored but built again, and only after the part numbers of every vessel
      // were found to be in range.
      f.save.IndexUsers();
      break;
    }
    case FileKind::Craft:
      f.craft.ship = r.str();
      f.craft.parts = r.strs();
      break;
    case FileKind::Config: {
      f.config.parts = r.strs();
      f.config.patched = r.strs();
      uint8_t flag = r.u8();
      if (flag > 1) r.ok = false;
      f.config.unreadablePatch = flag == 1;
      break;
    }
    // The kind comes from a raw byte in Decode, so it may be none of the known ones.
    default:
      return std::nullopt;
  }
  if (!r.ok) return std::nullopt;
  return f;
}

int64_t nowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// A file's bytes, read whole into memory of their own: another program (the
// game) may rewrite the file in place meanwhile, which a mapping would not
// survive. Plain pages: huge ones cost a save's first reading more than they
// save, when the system has to gather them first.
struct Bytes {
  std::unique_ptr<char[]> data;
  size_t size = 0;
};

Result<Bytes> readWhole(const fs::path& path) {
  // Only a file: opening a FIFO would wait for a writer.
  std::error_code ec;
  auto type = fs::status(path, ec).type();
  if (type != fs::file_type::regular) {
    return Fail(SysError("read", path, type == fs::file_type::not_found ? ENOENT
                                       : type == fs::file_type::directory ? EISDIR
                                                                          : EINVAL));
  }
  int fd = OpenFile(path, OpenFor::Read);
  if (fd < 0) return Fail(SysError(errno == EISDIR ? "read" : "open", path, errno));
  int64_t size = FileSize(fd);
  // Checked before the allocation, which is sized from it.
  if (size < 0 || size > kMaxGameFileBytes) {
    // Kept before close, which may set errno itself.
    int e = size < 0 ? errno : EFBIG;
    ::close(fd);
    return Fail(SysError("read", path, e));
  }
  Bytes b;
  // The memory is not zeroed, so only the first b.size bytes, those really read, may be used.
  b.data = std::make_unique_for_overwrite<char[]>(static_cast<size_t>(size));
  while (b.size < static_cast<size_t>(size)) {
    int64_t n = ReadAt(fd, b.data.get() + b.size, static_cast<size_t>(size) - b.size, static_cast<int64_t>(b.size));
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      ::close(fd);
      return Fail(SysError("read", path, e));
    }
    // What was read so far is returned as the whole text; Facts compares stamps afterwards before
    // it remembers anything.
    if (n == 0) break;  // cut short meanwhile
    b.size += static_cast<size_t>(n);
  }
  ::close(fd);
  return b;
}

}  // namespace

// A failure is an answer too: its message goes into error and the facts of that kind stay empty,
// so Facts can remember it like a successful reading.
FileFacts ReadGameFile(const fs::path& path, FileKind kind) {
  FileFacts f;
  f.kind = kind;
  auto bytes = readWhole(path);
  if (!bytes) {
    f.error = bytes.error().message;
    return f;
  }
  std::string_view text(bytes->data.get(), bytes->size);
  auto fill = [&f](auto result, auto& into) {
    if (result) {
      into = std::move(*result);
    } else {
      f.error = result.error().message;
    }
  };
  switch (kind) {
    case FileKind::Save:
      fill(ReadSave(text), f.save);
      break;
    case FileKind::Craft:
      fill(ReadCraft(text), f.craft);
      break;
    case FileKind::Config:
      fill(ReadPartConfig(text), f.config);
      break;
  }
  return f;
}

std::shared_ptr<const FileFacts> GameFilesMemo::Facts(const fs::path& dir, const std::string& rel, FileKind kind) {
  fs::path path = dir / PathFromUTF8(rel);
  // Taken before reading, so that a change during the reading shows as a difference from the stamp
  // taken after it.
  auto stamp = StampOf(path);
  auto it = entries_.find(rel);
  if (!stamp) {
    if (it != entries_.end()) {
      entries_.erase(it);
      changed_ = true;
    }
    return nullptr;
  }
  // The kind has to match as well, since an entry holds the facts of one kind only.
  if (it != entries_.end() && it->second.facts->kind == kind && it->second.size == stamp->size &&
      it->second.mtimeNs == stamp->mtimeNs) {
    it->second.asked = true;
    return it->second.facts;
  }
  ++reads_;
  auto facts = std::make_shared<const FileFacts>(ReadGameFile(path, kind));
  auto after = StampOf(path);
  // A file changed one second ago is used but not remembered, as a second change could leave the
  // same stamp; at two seconds it is kept. A modification time in the future gives a negative age
  // and is not kept either.
  bool settled = after && after->size == stamp->size && after->mtimeNs == stamp->mtimeNs &&
                 nowNs() - stamp->mtimeNs >= kSettleNs;
  if (settled) {
    entries_[rel] = Entry{stamp->size, stamp->mtimeNs, facts, true};
    changed_ = true;
  } else if (it != entries_.end()) {
    // The old entry no longer fits the file, and Remembered would go on handing it out.
    entries_.erase(it);
    changed_ = true;
  }
  return facts;
}

// Doesn't look at the file, so the facts may be out of date, and doesn't mark the entry as asked,
// so this alone won't keep it through ForgetUnasked.
std::shared_ptr<const FileFacts> GameFilesMemo::Remembered(const std::string& rel, FileKind kind) const {
  auto it = entries_.find(rel);
  if (it == entries_.end() || it->second.facts->kind != kind) return nullptr;
  return it->second.facts;
}

// Meant to follow a round of Facts calls. Clearing the marks starts the next round, so a second
// call straight after the first removes everything.
void GameFilesMemo::ForgetUnasked() {
  for (auto it = entries_.begin(); it != entries_.end();) {
    if (!it->second.asked) {
      it = entries_.erase(it);
      changed_ = true;
    } else {
      it->second.asked = false;
      ++it;
    }
  }
}

std::string GameFilesMemo::Encode() const {
  Writer w;
  w.out += kMagic;
  w.str(game_);
  w.u32(static_cast<uint32_t>(entries_.size()));
  for (const auto& [rel, e] : entries_) {
    w.u8(static_cast<uint8_t>(e.facts->kind));
    w.str(rel);
    w.u64(static_cast<uint64_t>(e.size));
    w.u64(static_cast<uint64_t>(e.mtimeNs));
    encodeFacts(w, *e.facts);
  }
  // The hash is computed before u64 appends it, so it covers all the bytes ahead of it, kMagic
  // included.
  w.u64(Hash64(w.out));
  return std::move(w.out);
}

std::optional<GameFilesMemo> GameFilesMemo::Decode(std::string_view bytes, std::string_view game) {
  // The length test also keeps the subtraction of 8 below from wrapping.
  if (bytes.size() < kMagic.size() + 8 || !bytes.starts_with(kMagic)) return std::nullopt;
  std::string_view body = bytes.substr(0, bytes.size() - 8);
  Reader tail{bytes.substr(body.size())};
  if (tail.u64() != Hash64(body)) return std::nullopt;
  Reader r{body.substr(kMagic.size())};
  GameFilesMemo memo(r.str());
  // The file's name holds only a hash of the game, which two games could share, so the full text
  // is compared.
  if (!r.ok || memo.game_ != game) return std::nullopt;
  // The shortest entry takes 33 bytes: 1 for the kind, 16 for size and time, and four lengths or
  // counts of 4. A bound of 29 therefore refuses no proper memo.
  uint32_t n = r.count(29);
  memo.entries_.reserve(n);
  for (uint32_t i = 0; i < n && r.ok; ++i) {
    auto kind = static_cast<FileKind>(r.u8());
    std::string rel = r.str();
    Entry e;
    e.size = static_cast<int64_t>(r.u64());
    e.mtimeNs = static_cast<int64_t>(r.u64());
    if (!r.ok) return std::nullopt;
    auto facts = decodeFacts(r, kind);
    if (!facts) return std::nullopt;
    e.facts = std::make_shared<const FileFacts>(std::move(*facts));
    // Encode writes each name once, so a repeated one means the bytes are not its work.
    if (!memo.entries_.emplace(std::move(rel), std::move(e)).second) return std::nullopt;
  }
  if (!r.ok || !r.in.empty()) return std::nullopt;
  return memo;
}

GameFilesMemo GameFilesMemo::Load(const fs::path& file, std::string_view game) {
  GameFilesMemo empty{std::string(game)};
  // Only a regular file of the cache's own, and within bounds.
  auto mapped = MappedFile::Open(file, true);
  if (!mapped || mapped->text().size() > kMaxMemoBytes) return empty;
  auto memo = Decode(mapped->text(), game);
  return memo ? std::move(*memo) : std::move(empty);
}

Status GameFilesMemo::Save(const fs::path& file) {
  if (!changed_) return {};
  if (auto st = MakeDirs(file.parent_path()); !st) return st;
  if (auto st = WriteFileAtomic(file, Encode()); !st) return st;
  // Reached only after a successful write, so a failed Save is tried again by the next call.
  changed_ = false;
  return {};
}

// The name is always 16 hex digits, whatever the length or characters of the game's text.
fs::path MemoPath(const fs::path& cache, std::string_view game) {
  return cache / "gamefiles" / (Sprintf("%016x", Hash64(game)) + ".cache");
}

}  // namespace vexlar
