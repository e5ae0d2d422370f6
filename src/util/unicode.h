#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vexlar {

inline constexpr char32_t kReplacementChar = 0xFFFD;

// Decodes the UTF-8 sequence at s[i]; sets width to the bytes consumed. An
// invalid or truncated sequence yields kReplacementChar with width 1, as Go does.
char32_t DecodeRune(std::string_view s, size_t i, size_t& width);

void AppendUTF8(std::string& out, char32_t r);

// UTF-16 of UTF-8 text (what Windows takes), invalid bytes as U+FFFD; and
// back, an unpaired surrogate as U+FFFD.
std::u16string ToUTF16(std::string_view s);
std::string FromUTF16(std::u16string_view s);

// Number of code points (invalid bytes count one each).
size_t RuneCount(std::string_view s);

// Unicode simple case folding of one code point.
char32_t SimpleFold(char32_t r);

// Lower case, code point by code point (simple mapping, as Go's
// strings.ToLower); invalid bytes are kept as they are.
std::string ToLower(std::string_view s);
// The same appended to out, for callers that reuse one buffer.
void AppendLower(std::string& out, std::string_view s);

// Simple case folding of every code point: two texts are EqualFold exactly
// when their folded forms are the same.
std::string FoldCase(std::string_view s);

// Equality with ASCII letters compared without regard to case.
bool EqualFoldASCII(std::string_view a, std::string_view b);

// Equality under simple case folding, code point by code point.
bool EqualFold(std::string_view a, std::string_view b);

// White space as Unicode defines it (Go's unicode.IsSpace).
bool IsSpace(char32_t r);

// The text without Unicode white space at either end (Go's strings.TrimSpace).
std::string_view TrimSpaceUnicode(std::string_view s);

// The text split at runs of white space, empty pieces dropped (Go's strings.Fields).
std::vector<std::string> Fields(std::string_view s);

// Letters, marks, numbers, punctuation, symbols and the ASCII space.
bool IsPrint(char32_t r);

}  // namespace vexlar
