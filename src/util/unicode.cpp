#include "util/unicode.h"

#include <algorithm>
#include <utility>

namespace vexlar {
namespace {
#include "util/unicode_tables.inc"
}  // namespace

// i must be below s.size(), as the lead byte is read without a check. width stays 1 on every
// failure return and is raised only once the sequence has passed all tests. For E2 82 AC, r goes
// 2, 0x82, 0x20AC.
char32_t DecodeRune(std::string_view s, size_t i, size_t& width) {
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c0 = b(i);
  width = 1;
  if (c0 < 0x80) return c0;
  size_t n;
  char32_t r;
  char32_t min;
  // C0 and C1 could only start overlong two-byte forms, so lead bytes begin at C2.
  if (c0 >= 0xC2 && c0 <= 0xDF) {
    n = 2, r = c0 & 0x1F, min = 0x80;
  } else if (c0 >= 0xE0 && c0 <= 0xEF) {
    n = 3, r = c0 & 0x0F, min = 0x800;
  } else if (c0 >= 0xF0 && c0 <= 0xF4) {
    n = 4, r = c0 & 0x07, min = 0x10000;
  } else {
    return kReplacementChar;
  }
  if (i + n > s.size()) return kReplacementChar;
  for (size_t k = 1; k < n; ++k) {
    unsigned char c = b(i + k);
    if ((c & 0xC0) != 0x80) return kReplacementChar;
    r = (r << 6) | (c & 0x3F);
  }
  // min rejects overlong forms: E0 80 80 gives 0, below 0x800. F4 90 80 80 gives 0x110000, past
  // the last code point.
  if (r < min || r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) return kReplacementChar;
  width = n;
  return r;
}

void AppendUTF8(std::string& out, char32_t r) {
  // Surrogates and values past 0x10FFFF have no valid UTF-8 form, so they are replaced before
  // encoding.
  if (r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) r = kReplacementChar;
  if (r < 0x80) {
    out.push_back(static_cast<char>(r));
  } else if (r < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (r >> 6)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  } else if (r < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (r >> 12)));
    out.push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (r >> 18)));
    out.push_back(static_cast<char>(0x80 | ((r >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  }
}

std::u16string ToUTF16(std::string_view s) {
  std::u16string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    size_t w;
    char32_t r = DecodeRune(s, i, w);
    i += w;
    if (r >= 0x10000) {
      r -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (r >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (r & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(r));
    }
  }
  return out;
}

std::string FromUTF16(std::u16string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    char32_t r = s[i];
    if (r >= 0xD800 && r <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
      r = 0x10000 + ((r - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      ++i;
    }
    AppendUTF8(out, r);  // a lone surrogate becomes U+FFFD
  }
  return out;
}

size_t RuneCount(std::string_view s) {
  size_t n = 0;
  for (size_t i = 0, w = 0; i < s.size(); i += w, ++n) DecodeRune(s, i, w);
  return n;
}

char32_t SimpleFold(char32_t r) {
  if (r < 0x80) return (r >= 'A' && r <= 'Z') ? r + 32 : r;
  // lower_bound stops at the first key not below r, which may be another key, hence the equality
  // test. A code point without an entry folds to itself.
  auto it = std::lower_bound(std::begin(kSimpleFold), std::end(kSimpleFold), r,
                             [](const auto& p, char32_t v) { return p.first < v; });
  return (it != std::end(kSimpleFold) && it->first == r) ? it->second : r;
}

namespace {

// Maps every code point of valid UTF-8 text; ASCII takes the fast path and
// invalid bytes are kept as they are.
template <class AsciiFn, class RuneFn>
void mapRunes(std::string& out, std::string_view s, AsciiFn ascii, RuneFn rune) {
  out.reserve(out.size() + s.size());
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      out.push_back(static_cast<char>(ascii(c)));
      ++i;
      continue;
    }
    size_t w;
    char32_t r = DecodeRune(s, i, w);
    if (r == kReplacementChar && w == 1) {
      out.push_back(s[i]);
    } else {
      AppendUTF8(out, rune(r));
    }
    i += w;
  }
}

unsigned char asciiLower(unsigned char c) { return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c + 32) : c; }

}  // namespace

void AppendLower(std::string& out, std::string_view s) {
  mapRunes(out, s, asciiLower, [](char32_t r) {
    auto it = std::lower_bound(std::begin(kToLower), std::end(kToLower), r,
                               [](const auto& p, char32_t v) { return p.first < v; });
    return (it != std::end(kToLower) && it->first == r) ? it->second : r;
  });
}

std::string ToLower(std::string_view s) {
  std::string out;
  AppendLower(out, s);
  return out;
}

std::string FoldCase(std::string_view s) {
  std::string out;
  mapRunes(out, s, asciiLower, SimpleFold);
  return out;
}

bool EqualFoldASCII(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y + 32);
    if (x != y) return false;
  }
  return true;
}

bool EqualFold(std::string_view a, std::string_view b) {
  // ASCII text folds to ASCII of the same length; only other text needs the
  // tables (the Kelvin sign folds to a one-byte "k").
  size_t n = std::min(a.size(), b.size());
  size_t k = 0;
  for (; k < n; ++k) {
    unsigned char ca = static_cast<unsigned char>(a[k]), cb = static_cast<unsigned char>(b[k]);
    if ((ca | cb) >= 0x80) break;
    if (ca != cb) {
      if (ca >= 'A' && ca <= 'Z') ca += 32;
      if (cb >= 'A' && cb <= 'Z') cb += 32;
      if (ca != cb) return false;
    }
  }
  if (k == n) return a.size() == b.size();
  // Both texts are ASCII up to k, so k is a code point boundary in each. From here the two indexes
  // can drift apart, since matching code points may differ in byte length.
  size_t i = k, j = k;
  while (i < a.size() && j < b.size()) {
    size_t wa, wb;
    char32_t ra = DecodeRune(a, i, wa);
    char32_t rb = DecodeRune(b, j, wb);
    if (ra != rb && SimpleFold(ra) != SimpleFold(rb)) return false;
    i += wa;
    j += wb;
  }
  return i == a.size() && j == b.size();
}

bool IsSpace(char32_t r) {
  switch (r) {
    case '\t': case '\n': case '\v': case '\f': case '\r': case ' ': case 0x85: case 0xA0:
    case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
  }
  return r >= 0x2000 && r <= 0x200A;
}

std::string_view TrimSpaceUnicode(std::string_view s) {
  // start equal to s.size() means that no other character than space was seen yet. For " a b "
  // start becomes 1 and end 4.
  size_t start = s.size(), end = 0;
  for (size_t i = 0; i < s.size();) {
    size_t w;
    char32_t r = DecodeRune(s, i, w);
    if (!IsSpace(r)) {
      if (start == s.size()) start = i;
      end = i + w;
    }
    i += w;
  }
  return start == s.size() ? std::string_view() : s.substr(start, end - start);
}

std::vector<std::string> Fields(std::string_view s) {
  std::vector<std::string> out;
  // npos means that the scan is between two fields.
  size_t start = std::string_view::npos;
  for (size_t i = 0; i < s.size();) {
    size_t w;
    char32_t r = DecodeRune(s, i, w);
    if (IsSpace(r)) {
      if (start != std::string_view::npos) out.emplace_back(s.substr(start, i - start));
      start = std::string_view::npos;
    } else if (start == std::string_view::npos) {
      start = i;
    }
    i += w;
  }
  if (start != std::string_view::npos) out.emplace_back(s.substr(start));
  return out;
}

bool IsPrint(char32_t r) {
  if (r < 0x80) return r >= 0x20 && r < 0x7F;
  // Finds the first range that starts after r. The one before it is the sole candidate to hold r,
  // provided the ranges ascend and don't overlap.
  auto it = std::upper_bound(std::begin(kNotPrintable), std::end(kNotPrintable), r,
                             [](char32_t v, const auto& p) { return v < p.first; });
  if (it == std::begin(kNotPrintable)) return true;
  --it;
  return !(r >= it->first && r <= it->second);
}

}  // namespace vexlar
