#include "index/tar_reader.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "index/index.h"
#include "support/archives.h"
#include "support/world.h"
#include "util/files.h"

namespace vexlar {
namespace {

// Tar blocks written by hand, so that a header can claim what no archive
// writer would put in it.
// The checksum is the sum of the header's bytes read as unsigned, as POSIX
// has it, or as signed, as some old writers summed them; plus the adjustment.
enum class Sum { Unsigned, Signed };
std::string tarHeader(const std::string& name, std::string_view sizeField, char type = '0', Sum how = Sum::Unsigned,
                      int adjust = 0) {
  std::string h(512, '\0');
  std::memcpy(h.data(), name.data(), std::min<size_t>(name.size(), 100));
  std::memcpy(h.data() + 100, "0000644", 7);
  std::memcpy(h.data() + 108, "0000000", 7);
  std::memcpy(h.data() + 116, "0000000", 7);
  std::memcpy(h.data() + 124, sizeField.data(), std::min<size_t>(sizeField.size(), 12));
  std::memcpy(h.data() + 136, "00000000000", 11);
  h[156] = type;
  std::memcpy(h.data() + 257, "ustar\0" "00", 8);
  std::memset(h.data() + 148, ' ', 8);
  int sum = adjust;
  for (char c : h) sum += how == Sum::Signed ? static_cast<signed char>(c) : static_cast<unsigned char>(c);
  std::snprintf(h.data() + 148, 8, "%06o", static_cast<unsigned>(sum));
  return h;
}

// A base-256 size field: the top bit of the first byte set, the value in the
// last eight bytes, big-endian.
std::string base256(uint64_t v) {
  std::string f(12, '\0');
  f[0] = static_cast<char>(0x80);
  for (int i = 0; i < 8; ++i) f[11 - i] = static_cast<char>((v >> (8 * i)) & 0xFF);
  return f;
}

// Deflated data: in a gzip member by default, raw for -MAX_WBITS.
std::string gzip(std::string_view data, int windowBits = 15 + 16) {
  z_stream z{};
  deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&z, data.size()) + 64, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

const std::string kGood = R"({"identifier": "A", "version": "1"})";

// kGood as a tar entry under the name, its header summed as asked.
std::string goodEntry(const std::string& name = "top/A/A-1.ckan", Sum how = Sum::Unsigned, int adjust = 0) {
  std::string octal(12, '\0');
  std::snprintf(octal.data(), 12, "%011o", static_cast<unsigned>(kGood.size()));
  std::string data = kGood;
  data.resize(512, '\0');
  return tarHeader(name, octal, '0', how, adjust) + data;
}

TEST(IndexReader, HeaderChecksumsOfUnsignedOrSignedBytes) {
  // Names with bytes past 127 (UTF-8), where the two sums differ, and a plain one.
  const std::string names[] = {"top/\xc3\x85ngstr\xc3\xb6m/\xc3\x85-1.ckan", "top/A/A-1.ckan"};
  struct Case {
    const char* name;
    Sum how;
    int adjust;
    bool good;
  };
  const Case cases[] = {
      {"unsigned", Sum::Unsigned, 0, true},
      {"signed", Sum::Signed, 0, true},
      {"unsigned, one more", Sum::Unsigned, 1, false},
      {"unsigned, one less", Sum::Unsigned, -1, false},
      {"signed, 256 less", Sum::Signed, -256, false},
  };
  for (const auto& name : names) {
    for (const auto& c : cases) {
      test::TempDir cache;
      const std::string url = "https://sums";
      test::WriteFile(repoCachePath(cache.path(), url), gzip(goodEntry(name, c.how, c.adjust)));
      auto idx = LoadIndex(cache.path(), {url});
      if (c.good) {
        ASSERT_TRUE(idx) << c.name << " " << name << ": " << idx.error().message;
        EXPECT_EQ((*idx)->Releases("A").size(), 1u) << c.name;
      } else {
        ASSERT_FALSE(idx) << c.name << " " << name;
        EXPECT_NE(idx.error().message.find("archive/tar: invalid tar header"), std::string::npos)
            << c.name << ": " << idx.error().message;
      }
    }
  }
}

// The tar stream inside a gzip archive.
std::string gunzip(const std::string& gz) {
  z_stream z{};
  inflateInit2(&z, 16 + MAX_WBITS);
  std::string out;
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(gz.data()));
  z.avail_in = static_cast<uInt>(gz.size());
  char buf[4096];
  int rc = Z_OK;
  while (rc == Z_OK) {
    z.next_out = reinterpret_cast<Bytef*>(buf);
    z.avail_out = sizeof buf;
    rc = inflate(&z, Z_NO_FLUSH);
    out.append(buf, sizeof buf - z.avail_out);
  }
  inflateEnd(&z);
  return out;
}

// One gzip member written by hand, so that its header and trailer can say
// what no gzip writer would.
struct Member {
  unsigned flags = 0;  // FTEXT 1, FHCRC 2, FEXTRA 4, FNAME 8, FCOMMENT 16, reserved above
  std::string extra, name, comment;
  uint32_t headerCrcDelta = 0, crcDelta = 0, lengthDelta = 0;
  bool trailer = true;
};

std::string member(std::string_view data, const Member& m) {
  auto le = [](std::string& s, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) s += static_cast<char>(v >> (8 * i));
  };
  std::string out = "\x1f\x8b\x08";
  out += static_cast<char>(m.flags);
  out += std::string("\x00\x00\x00\x00\x00\x03", 6);
  if (m.flags & 4) {
    le(out, static_cast<uint32_t>(m.extra.size()), 2);
    out += m.extra;
  }
  if (m.flags & 8) out += m.name + '\0';
  if (m.flags & 16) out += m.comment + '\0';
  if (m.flags & 2) le(out, (crc32(0, reinterpret_cast<const Bytef*>(out.data()), static_cast<uInt>(out.size())) + m.headerCrcDelta) & 0xFFFF, 2);
  out += gzip(data, -MAX_WBITS);
  if (m.trailer) {
    le(out, static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size()))) + m.crcDelta, 4);
    le(out, static_cast<uint32_t>(data.size()) + m.lengthDelta, 4);
  }
  return out;
}

// The gzip layer: every member's header, CRC-32 and length are checked, even
// past the end of the tar stream, and members follow one another.
TEST(IndexReader, GzipMembersAndTheirChecks) {
  const std::string tar = gunzip(test::MakeTarGz({{"top/A/A-1.ckan", kGood}, {"top/B/B-1.ckan", kGood}}));
  ASSERT_GT(tar.size(), 2048u);
  const std::string_view half1 = std::string_view(tar).substr(0, 700), half2 = std::string_view(tar).substr(700);
  struct Case {
    const char* name;
    std::string archive;
    std::string error;  // empty: both entries are read
  };
  const Case cases[] = {
      {"a plain member", member(tar, {}), ""},
      {"a name, an extra field, a comment and a header CRC",
       member(tar, {.flags = 1 | 2 | 4 | 8 | 16, .extra = std::string("ab\0\x02xy", 6), .name = "repo.tar",
                    .comment = "made by hand"}),
       ""},
      {"two members, the tar cut between them", member(half1, {}) + member(half2, {}), ""},
      {"a CRC one off", member(tar, {.crcDelta = 1}), "gzip: invalid checksum"},
      {"a length one off", member(tar, {.lengthDelta = 1}), "gzip: invalid checksum"},
      {"the second member's CRC one off", member(half1, {}) + member(half2, {.crcDelta = 1}), "gzip: invalid checksum"},
      {"no trailer", member(tar, {.trailer = false}), "unexpected EOF"},
      {"half a trailer", member(tar, {}).substr(0, member(tar, {}).size() - 4), "unexpected EOF"},
      {"a header CRC one off", member(tar, {.flags = 2, .headerCrcDelta = 1}), "gzip: invalid header"},
      {"a reserved flag", member(tar, {.flags = 0x20}), "gzip: invalid header"},
      {"a name without its end", member("", {}).substr(0, 3) + "\x08" + std::string(6, '\0') + "name", "gzip: invalid header"},
      {"bytes after the last member", member(tar, {}) + "junk after it", "gzip: invalid header"},
      {"another method", "\x1f\x8b\x07" + member(tar, {}).substr(3), "gzip: invalid header"},
  };
  for (const auto& c : cases) {
    std::map<std::string, std::string> read;
    auto st = ReadTarGz(c.archive, [&](const TarEntry& e) -> Result<char*> {
      std::string& data = read[e.path];
      data.assign(static_cast<size_t>(e.size), '\0');
      return data.data();
    });
    if (c.error.empty()) {
      ASSERT_TRUE(st) << c.name << ": " << st.error().message;
      EXPECT_EQ(read["top/A/A-1.ckan"], kGood) << c.name;
      EXPECT_EQ(read["top/B/B-1.ckan"], kGood) << c.name;
    } else {
      ASSERT_FALSE(st) << c.name;
      EXPECT_EQ(st.error().message, c.error) << c.name;
    }
  }
  // Damaged deflate data: refused by zlib or by the checksum.
  std::string damaged = member(tar, {});
  for (size_t at = 12; at + 8 < damaged.size(); at += 7) {
    std::string bad = damaged;
    bad[at] = static_cast<char>(bad[at] ^ 0x55);
    auto st = ReadTarGz(bad, [](const TarEntry&) -> Result<char*> { return nullptr; });
    ASSERT_FALSE(st) << "byte " << at;
    EXPECT_TRUE(st.error().message.starts_with("gzip: ") || st.error().message.starts_with("archive/tar") ||
                st.error().message == "unexpected EOF")
        << st.error().message;
  }
}

TEST(IndexReader, RefusesEntriesLargerThanAMetadataFileCanBe) {
  const uint64_t nearLimit = static_cast<uint64_t>(INT64_MAX) - 100;
  struct Case {
    const char* name;
    std::string header;
    std::string message;  // part of the error text
  };
  const Case cases[] = {
      {"a .ckan claiming 8 GiB", tarHeader("top/B/B-1.ckan", "100000000000"), "add up to more than 256 MiB"},
      {"a .ckan with a base-256 size near the 64-bit limit", tarHeader("top/B/B-1.ckan", base256(nearLimit)),
       "add up to more than 256 MiB"},
      {"download counts claiming 8 GiB", tarHeader("top/download_counts.json", "100000000000"), "too large"},
      {"a pax header near the 64-bit limit", tarHeader("top/PaxHeaders/x", base256(nearLimit), 'x'), "archive/tar"},
      {"a GNU long name near the 64-bit limit", tarHeader("././@LongLink", base256(nearLimit), 'L'), "archive/tar"},
      // Passed over, not kept: the data it claims is simply missing.
      {"a read-me near the 64-bit limit", tarHeader("top/README.md", base256(nearLimit)), "unexpected EOF"},
  };
  for (const auto& c : cases) {
    test::TempDir cache;
    const std::string url = "https://big";
    test::WriteFile(repoCachePath(cache.path(), url), gzip(goodEntry() + c.header + std::string(4096, 'x')));
    auto idx = LoadIndex(cache.path(), {url});
    ASSERT_FALSE(idx) << c.name;
    EXPECT_TRUE(idx.error().message.starts_with("the cached index for https://big is damaged: ")) << c.name;
    EXPECT_NE(idx.error().message.find(c.message), std::string::npos) << c.name << ": " << idx.error().message;
  }
}

// A record's text up to a mebibyte is read (the largest known is 21 KB);
// a larger one is passed over like a record that doesn't decode, and the
// rest of the archive reads.
TEST(IndexReader, ARecordUpToAMebibyteIsReadAndALargerOnePassedOver) {
  auto entry = [](const std::string& id, size_t size) {
    std::string ckan = R"({"identifier": ")" + id + R"(", "version": "1", "description": ")";
    ckan += std::string(size - ckan.size() - 2, 'd') + "\"}";
    std::string octal(12, '\0');
    std::snprintf(octal.data(), 12, "%011o", static_cast<unsigned>(ckan.size()));
    ckan.resize((ckan.size() + 511) / 512 * 512, '\0');
    return tarHeader("top/" + id + "/" + id + "-1.ckan", octal) + ckan;
  };
  test::TempDir cache;
  test::WriteFile(repoCachePath(cache.path(), "https://a"),
                  gzip(entry("Edge", 1 << 20) + entry("Over", (1 << 20) + 1) + entry("Far", 3 << 20) + goodEntry() +
                       std::string(1024, '\0')));
  auto idx = LoadIndex(cache.path(), {"https://a"});
  ASSERT_TRUE(idx) << idx.error().message;
  EXPECT_EQ((*idx)->Releases("Edge").size(), 1u);
  EXPECT_TRUE((*idx)->Releases("Over").empty());
  EXPECT_TRUE((*idx)->Releases("Far").empty());
  EXPECT_EQ((*idx)->Releases("A").size(), 1u);
}

// The texts of an archive's records and side files add up to at most 256
// MiB, those passed over included: a few hundred kilobytes of archive can't
// claim gigabytes of memory and of index cache.
TEST(IndexReader, RecordsAddingUpPastTheBudgetDamageTheArchive) {
  test::TempDir cache;
  const std::string archive = test::MakeRepoOfLargeRecords({test::CkanText("A", "1")}, 17, size_t{31} << 19);
  ASSERT_LT(archive.size(), 1u << 20);
  test::WriteFile(repoCachePath(cache.path(), "https://hostile"), archive);
  auto idx = LoadIndex(cache.path(), {"https://hostile"});
  ASSERT_FALSE(idx);
  EXPECT_EQ(idx.error().message,
            "the cached index for https://hostile is damaged: its metadata files add up to more than 256 MiB");
  EXPECT_FALSE(std::filesystem::exists(indexCachePath(cache.path())));
}

// The same limits, lowered: a record past recordText is passed over, and
// the texts of records and side files, those passed over included, come to
// at most total. The check of a download gives the verdict the reading does.
TEST(IndexReader, TheLimitsOfOneArchive) {
  const ArchiveLimits limits{.recordText = 1000, .total = 4000};
  auto record = [](const std::string& id, size_t size) {
    std::string text = test::CkanText(id, "1", R"(, "abstract": ")");
    return text.insert(text.size() - 1, std::string(size - text.size() - 1, 'a') + "\"");
  };
  ASSERT_EQ(record("A", 1000).size(), 1000u);
  struct Case {
    const char* name;
    std::vector<std::string> ckans;
    std::string counts;
    std::vector<std::string> read;  // the identifiers read, when the archive reads
    std::string error;
  };
  const Case cases[] = {
      {"within both", {record("A", 1000), record("B", 1000), record("C", 999)}, "", {"A", "B", "C"}, ""},
      {"one record over its limit", {record("A", 1000), record("Long", 1001), record("C", 100)}, "", {"A", "C"}, ""},
      {"records past the total", {record("A", 1000), record("B", 1000), record("C", 1000), record("D", 1001)}, "", {},
       "its metadata files add up to more than 4000 bytes"},
      {"records passed over count", {record("L1", 1500), record("L2", 1500), record("L3", 1500)}, "", {},
       "its metadata files add up to more than 4000 bytes"},
      {"side files count", {record("A", 1000)}, "{\"A\": 1" + std::string(3000, ' ') + "}", {},
       "its metadata files add up to more than 4000 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string archive = test::MakeRepo(c.ckans, c.counts);
    Index idx;
    auto read = idx.parseTarball(archive, nullptr, nullptr, limits);
    auto checked = CheckRepoArchive(archive, limits);
    if (c.error.empty()) {
      ASSERT_TRUE(read) << read.error().message;
      ASSERT_TRUE(checked) << checked.error().message;
      idx.finish();
      std::vector<std::string> ids;
      for (const auto& [id, releases] : idx.Modules) ids.push_back(id);
      std::sort(ids.begin(), ids.end());
      EXPECT_EQ(ids, c.read);
    } else {
      ASSERT_FALSE(read);
      EXPECT_EQ(read.error().message, c.error);
      ASSERT_FALSE(checked);
      EXPECT_EQ(checked.error().message, c.error);
    }
  }
}

// A large archive read from a mapped file: the parts read through are
// named in order from the start, given back, and nothing read is changed.
TEST(IndexReader, PartsReadThroughAreGivenBackInOrder) {
  const std::string noise = test::Noise(3 << 20, 7);  // does not shrink
  const std::string archive =
      test::MakeTarGz({{"top/A/A-1.ckan", kGood}, {"top/noise.bin", noise}, {"top/B/B-1.ckan", kGood}});
  ASSERT_GT(archive.size(), 3u << 20);
  test::TempDir tmp;
  test::WriteFile(tmp.path() / "repo.tar.gz", archive);
  auto mapped = MappedFile::Open(tmp.path() / "repo.tar.gz", true);
  ASSERT_TRUE(mapped);
  std::span<const char> bytes = mapped->bytes();

  std::map<std::string, std::string> read;
  std::vector<std::span<const char>> parts;
  auto st = ReadTarGz(
      bytes,
      [&](const TarEntry& e) -> Result<char*> {
        std::string& data = read[e.path];
        data.assign(static_cast<size_t>(e.size), '\0');
        return data.data();
      },
      [&](std::span<const char> part) {
        parts.push_back(part);
        mapped->Release(part);
      });
  ASSERT_TRUE(st) << st.error().message;
  EXPECT_EQ(read["top/A/A-1.ckan"], kGood);
  EXPECT_EQ(read["top/noise.bin"], noise);
  EXPECT_EQ(read["top/B/B-1.ckan"], kGood);
  ASSERT_GE(parts.size(), 2u);
  const char* at = bytes.data();
  for (auto part : parts) {
    EXPECT_EQ(part.data(), at);
    EXPECT_GT(part.size(), 0u);
    EXPECT_LE(part.size(), 1u << 20);
    at += part.size();
  }
  EXPECT_LE(at, bytes.data() + bytes.size());
  // Given back is not lost: the mapping still reads the file's bytes.
  mapped->Release(bytes);
  EXPECT_EQ(std::string_view(bytes.data(), bytes.size()), archive);
}

}  // namespace
}  // namespace vexlar
