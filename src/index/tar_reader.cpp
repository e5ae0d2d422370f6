#include "index/tar_reader.h"

// next_in as a pointer to const: the archive is read-only mapped memory.
#define ZLIB_CONST
#include <zlib.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

#include "util/crc32.h"

namespace vexlar {

namespace {

// The inflated bytes of a gzip stream (RFC 1952), a block at a time: zlib
// inflates each member's deflate data, and the header and the trailer are
// read here, so that each member's CRC-32 and length are checked (libarchive's
// gzip reader checks neither, so a damaged archive could read as whole).
// Members follow one another as one stream, as gzip itself reads them.
class Inflated {
 public:
  Inflated(std::span<const char> archive, const std::function<void(std::span<const char>)>& consumed)
      : input_(archive), consumed_(consumed), out_(kOut) {
    if (inflateInit2(&z_, -MAX_WBITS) != Z_OK) {
      err_ = Error("gzip: out of memory");
      return;
    }
    ready_ = true;
    // The stream starts with a member.
    if (!header()) err_ = Error("gzip: invalid header");
  }
  ~Inflated() {
    if (ready_) inflateEnd(&z_);
  }
  Inflated(const Inflated&) = delete;
  Inflated& operator=(const Inflated&) = delete;

  const std::optional<Error>& error() const { return err_; }

  // Reads what is left of the stream (past the tar stream's end) for its
  // trailers' checks; the error when one fails.
  Status drain() {
    while (fill()) left_ = 0;
    if (err_) return Fail(*err_);
    return {};
  }

  // Copies n bytes into dst (or skips them when dst is null). Returns the
  // number of bytes moved, less than n only at the end or on an error.
  size_t take(char* dst, size_t n) {
    size_t done = 0;
    while (done < n) {
      if (left_ == 0 && !fill()) break;
      size_t k = std::min(n - done, left_);
      if (dst != nullptr) std::memcpy(dst + done, cur_, k);
      cur_ += k;
      left_ -= k;
      done += k;
    }
    return done;
  }

 private:
  // The next block of inflated bytes; false at the end or on an error.
  bool fill() {
    while (!err_ && !end_) {
      if (!inMember_ && !nextMember()) return false;
      z_.next_out = reinterpret_cast<Bytef*>(out_.data());
      z_.avail_out = static_cast<uInt>(out_.size());
      if (z_.avail_in == 0) feed();
      int rc = inflate(&z_, Z_NO_FLUSH);
      size_t got = out_.size() - z_.avail_out;
      crc_ = Crc32(crc_, std::string_view(out_.data(), got));
      length_ += got;
      if (rc == Z_STREAM_END) {
        if (!trailer()) return false;
      } else if (rc == Z_BUF_ERROR && z_.avail_in == 0 && at() == input_.size()) {
        err_ = Error("unexpected EOF");
        return false;
      } else if (rc != Z_OK && rc != Z_BUF_ERROR) {
        err_ = Error(z_.msg != nullptr ? std::string("gzip: ") + z_.msg : std::string("damaged gzip data"));
        return false;
      }
      if (got > 0) {
        cur_ = out_.data();
        left_ = got;
        return true;
      }
    }
    return false;
  }

  // Where the reading stands in the archive.
  size_t at() const { return static_cast<size_t>(reinterpret_cast<const char*>(z_.next_in) - input_.data()); }

  // Hands zlib the next piece of the archive, after telling consumed of
  // what lies wholly before the current position.
  void feed() {
    size_t pos = at();
    release(pos);
    z_.avail_in = static_cast<uInt>(std::min(kPiece, input_.size() - pos));
  }

  // Tells consumed of the archive up to end, a piece at a time.
  void release(size_t end) {
    for (; consumed_ && released_ < end; released_ = std::min(end, released_ + kPiece)) {
      consumed_(input_.subspan(released_, std::min(end, released_ + kPiece) - released_));
    }
  }

  // Moves past n bytes, taken from the whole archive: headers and trailers
  // may straddle the pieces zlib is handed. False when fewer are left.
  bool skip(size_t n) {
    size_t pos = at();
    if (input_.size() - pos < n) return false;
    z_.next_in += n;
    z_.avail_in = z_.avail_in > n ? z_.avail_in - static_cast<uInt>(n) : 0;
    return true;
  }
  const unsigned char* here() const { return z_.next_in; }

  // A member's header: magic, method, flags, time, extra flags and system;
  // then the optional extra field, name, comment and header CRC.
  bool header() {
    if (z_.next_in == nullptr) z_.next_in = reinterpret_cast<const Bytef*>(input_.data());
    const size_t start = at();
    if (input_.size() - start < 10) return false;
    const unsigned char* h = here();
    if (h[0] != 0x1f || h[1] != 0x8b || h[2] != 8 || (h[3] & 0xE0) != 0) return false;
    const unsigned flags = h[3];
    skip(10);
    if (flags & 0x04) {  // FEXTRA
      if (input_.size() - at() < 2) return false;
      size_t xlen = here()[0] | (size_t{here()[1]} << 8);
      if (!skip(2) || !skip(xlen)) return false;
    }
    for (unsigned bit : {0x08u, 0x10u}) {  // FNAME, FCOMMENT: zero-terminated
      if ((flags & bit) == 0) continue;
      const char* from = input_.data() + at();
      const void* nul = std::memchr(from, 0, input_.size() - at());
      if (nul == nullptr) return false;
      skip(static_cast<size_t>(static_cast<const char*>(nul) - from) + 1);
    }
    if (flags & 0x02) {  // FHCRC: the low half of the header's CRC-32
      if (input_.size() - at() < 2) return false;
      uint32_t want = here()[0] | (uint32_t{here()[1]} << 8);
      uint32_t crc = Crc32(0, std::string_view(input_.data() + start, at() - start));
      if ((crc & 0xFFFF) != want || !skip(2)) return false;
    }
    if (inflateReset(&z_) != Z_OK) return false;
    inMember_ = true;
    crc_ = 0;
    length_ = 0;
    return true;
  }

  // The member's trailer: the CRC-32 and the length (modulo 2^32) of its data.
  bool trailer() {
    inMember_ = false;
    if (input_.size() - at() < 8) {
      err_ = Error("unexpected EOF");
      return false;
    }
    const unsigned char* t = here();
    auto le32 = [](const unsigned char* p) {
      return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
    };
    if (le32(t) != crc_ || le32(t + 4) != static_cast<uint32_t>(length_)) {
      err_ = Error("gzip: invalid checksum");
      return false;
    }
    skip(8);
    return true;
  }

  // After a member: the end of the stream, or another member.
  bool nextMember() {
    if (at() == input_.size()) {
      end_ = true;
      release(input_.size());
      return false;
    }
    if (!header()) {
      err_ = Error("gzip: invalid header");
      return false;
    }
    return true;
  }

  static constexpr size_t kPiece = 1 << 20;
  static constexpr size_t kOut = 256 << 10;

  z_stream z_{};
  bool ready_ = false;
  std::span<const char> input_;
  const std::function<void(std::span<const char>)>& consumed_;
  size_t released_ = 0;  // told to consumed
  std::vector<char> out_;
  bool inMember_ = false;
  uint32_t crc_ = 0;
  uint64_t length_ = 0;
  const char* cur_ = nullptr;
  size_t left_ = 0;
  bool end_ = false;
  std::optional<Error> err_;
};

constexpr size_t kBlock = 512;

std::string_view field(const char* header, size_t offset, size_t len) {
  std::string_view f(header + offset, len);
  size_t nul = f.find('\0');
  return nul == std::string_view::npos ? f : f.substr(0, nul);
}

// Octal with optional spaces and NULs around it, or base-256 when the top
// bit of the first byte is set.
bool number(const char* header, size_t offset, size_t len, int64_t& out) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(header + offset);
  if (p[0] & 0x80) {
    uint64_t v = p[0] & 0x7F;
    for (size_t i = 1; i < len; ++i) {
      if (v > (UINT64_MAX >> 8)) return false;
      v = (v << 8) | p[i];
    }
    if (v > static_cast<uint64_t>(INT64_MAX)) return false;
    out = static_cast<int64_t>(v);
    return true;
  }
  size_t i = 0;
  while (i < len && (p[i] == ' ' || p[i] == '\0')) ++i;
  int64_t v = 0;
  bool any = false;
  for (; i < len && p[i] >= '0' && p[i] <= '7'; ++i) {
    if (v > (INT64_MAX >> 3)) return false;
    v = v * 8 + (p[i] - '0');
    any = true;
  }
  for (; i < len; ++i) {
    if (p[i] != ' ' && p[i] != '\0') return false;
  }
  out = any ? v : 0;
  return true;
}

// The sum of the block's bytes read as unsigned, and how many of them have
// the top bit set (each of those counts 256 less when read as signed). There
// is a header per entry, so the block is summed sixteen bytes at a time.
std::pair<int64_t, int64_t> blockSum(const char* block) {
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  __m128i sums = zero;
  int high = 0;
  for (size_t i = 0; i < kBlock; i += 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + i));
    sums = _mm_add_epi64(sums, _mm_sad_epu8(v, zero));
    high += __builtin_popcount(static_cast<unsigned>(_mm_movemask_epi8(v)));
  }
  int64_t sum = _mm_cvtsi128_si64(sums) + _mm_cvtsi128_si64(_mm_unpackhi_epi64(sums, sums));
  return {sum, high};
#else
  int64_t sum = 0, high = 0;
  for (size_t i = 0; i < kBlock; ++i) {
    auto c = static_cast<unsigned char>(block[i]);
    sum += c;
    high += c >> 7;
  }
  return {sum, high};
#endif
}

bool checksumOK(const char* header) {
  int64_t want;
  if (!number(header, 148, 8, want)) return false;
  // The checksum field counts as eight spaces: the whole block is summed,
  // then the field is put right.
  auto [unsignedSum, high] = blockSum(header);
  int64_t signedSum = unsignedSum - 256 * high;
  for (size_t i = 148; i < 156; ++i) {
    unsignedSum += ' ' - static_cast<unsigned char>(header[i]);
    signedSum += ' ' - static_cast<signed char>(header[i]);
  }
  return want == unsignedSum || want == signedSum;
}

// The "path" record of a pax extended header, if it has one.
std::optional<std::string> paxPath(std::string_view records) {
  std::optional<std::string> path;
  while (!records.empty()) {
    size_t sp = records.find(' ');
    if (sp == std::string_view::npos) break;
    size_t len = 0;
    for (char c : records.substr(0, sp)) {
      if (c < '0' || c > '9') return path;
      len = len * 10 + static_cast<size_t>(c - '0');
    }
    if (len <= sp + 1 || len > records.size()) break;
    std::string_view rec = records.substr(sp + 1, len - sp - 2);  // without the newline
    if (rec.starts_with("path=")) path = std::string(rec.substr(5));
    records.remove_prefix(len);
  }
  return path;
}

}  // namespace

Status ReadTarGz(std::span<const char> archive, const std::function<Result<char*>(const TarEntry&)>& onEntry,
                 const std::function<void(std::span<const char>)>& consumed) {
  Inflated in(archive, consumed);
  if (in.error()) return Fail(*in.error());
  char header[kBlock];
  std::optional<std::string> longName;
  std::string meta;
  auto truncated = [&]() -> Status { return Fail(in.error() ? *in.error() : Error("unexpected EOF")); };
  for (;;) {
    size_t got = in.take(header, kBlock);
    if (got == 0 && !in.error()) return in.drain();  // the stream ends between entries
    if (got < kBlock) return truncated();
    if (!checksumOK(header)) {
      // The end-of-archive block is all zeros, which no checksum matches.
      if (std::all_of(header, header + kBlock, [](char c) { return c == '\0'; })) return in.drain();
      return Fail("archive/tar: invalid tar header");
    }
    int64_t size;
    if (!number(header, 124, 12, size) || size < 0) return Fail("archive/tar: invalid tar header");
    char type = header[156];
    // The padding to the next block, worked out without adding to a size
    // that may be near the 64-bit limit.
    size_t n = static_cast<size_t>(size);
    size_t pad = (kBlock - n % kBlock) % kBlock;

    if (type == 'x' || type == 'L' || type == 'g' || type == 'K') {
      if (size > kMaxEntryInMemory) return Fail("archive/tar: invalid tar header");
      meta.resize(n);
      if (in.take(meta.data(), n) < n || in.take(nullptr, pad) < pad) return truncated();
      if (type == 'x') {
        if (auto p = paxPath(meta)) longName = std::move(*p);
      } else if (type == 'L') {
        longName = std::string(field(meta.data(), 0, meta.size()));
      }
      continue;
    }

    TarEntry entry;
    if (longName) {
      entry.path = std::move(*longName);
      longName.reset();
    } else {
      std::string_view name = field(header, 0, 100);
      std::string_view magic(header + 257, 6);
      std::string_view prefix = magic == std::string_view("ustar\0", 6) ? field(header, 345, 155) : "";
      entry.path = prefix.empty() ? std::string(name) : std::string(prefix) + "/" + std::string(name);
    }
    entry.regular = type == '0' || type == '\0';
    entry.size = size;
    char* dst = nullptr;
    if (entry.regular) {
      auto buf = onEntry(entry);
      if (!buf) return Fail(buf.error());
      dst = *buf;
    }
    if (in.take(dst, n) < n || in.take(nullptr, pad) < pad) return truncated();
  }
}

}  // namespace vexlar
