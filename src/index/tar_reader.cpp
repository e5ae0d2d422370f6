#include "index/tar_reader.h"

#include <archive.h>
#include <archive_entry.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <utility>
#include <cstring>
#include <optional>

namespace vexlar {

namespace {

// The inflated bytes of the archive, pulled from libarchive block by block.
class Inflated {
 public:
  Inflated(std::span<const char> archive, const std::function<void(std::span<const char>)>& consumed)
      : a_(archive_read_new()), input_(archive), consumed_(consumed) {
    archive_read_support_filter_gzip(a_);
    archive_read_support_format_raw(a_);
    archive_entry* entry;
    if (archive_read_open(a_, this, nullptr, &Inflated::next, nullptr) != ARCHIVE_OK ||
        archive_read_next_header(a_, &entry) != ARCHIVE_OK) {
      err_ = fromArchive("gzip: invalid header");
    } else if (archive_filter_code(a_, 0) != ARCHIVE_FILTER_GZIP) {
      err_ = Error("gzip: invalid header");
    }
  }
  ~Inflated() { archive_read_free(a_); }

  const std::optional<Error>& error() const { return err_; }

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
  bool fill() {
    if (err_ || end_) return false;
    const void* block;
    size_t size;
    la_int64_t offset;
    int rc = archive_read_data_block(a_, &block, &size, &offset);
    if (rc == ARCHIVE_EOF) {
      end_ = true;
      return false;
    }
    if (rc != ARCHIVE_OK) {
      err_ = fromArchive("damaged gzip data");
      return false;
    }
    cur_ = static_cast<const char*>(block);
    left_ = size;
    return size > 0 || fill();
  }

  // The compressed bytes go to libarchive a piece at a time. When it asks for
  // the next piece, it may still hold on to the end of the last one, but what
  // came before that has been read through.
  static la_ssize_t next(archive*, void* self, const void** block) {
    auto& in = *static_cast<Inflated*>(self);
    if (in.consumed_ && in.last_ > in.released_) {
      in.consumed_(in.input_.subspan(in.released_, in.last_ - in.released_));
      in.released_ = in.last_;
    }
    in.last_ = in.handed_;
    size_t n = std::min(kPiece, in.input_.size() - in.handed_);
    *block = in.input_.data() + in.handed_;
    in.handed_ += n;
    return static_cast<la_ssize_t>(n);
  }

  Error fromArchive(std::string_view fallback) {
    const char* msg = archive_error_string(a_);
    return Error(msg != nullptr ? std::string(msg) : std::string(fallback));
  }

  static constexpr size_t kPiece = 1 << 20;

  archive* a_;
  std::span<const char> input_;
  const std::function<void(std::span<const char>)>& consumed_;
  size_t handed_ = 0;    // given to libarchive
  size_t last_ = 0;      // where the last piece given starts
  size_t released_ = 0;  // told to consumed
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
    if (got == 0 && !in.error()) return {};  // the stream ends between entries
    if (got < kBlock) return truncated();
    if (!checksumOK(header)) {
      // The end-of-archive block is all zeros, which no checksum matches.
      if (std::all_of(header, header + kBlock, [](char c) { return c == '\0'; })) return {};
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
