/*
 * Pins down the exact output of quoting and formatting, the cause links that Errorf builds, and
 * the Unicode helpers beneath them. Text outside ASCII is mostly spelled as byte escapes, so the
 * expected bytes don't depend on the encoding of the source.
 */
#include "util/format.h"

#include <gtest/gtest.h>

#include "util/unicode.h"

namespace vexlar {
namespace {

TEST(Quote, EscapesAsGoDoes) {
  struct Case {
    std::string in;
    std::string want;
  };
  // The inputs cover each way out of Quote: plain text, named escapes, control bytes, invalid
  // bytes, and unprintable code points below and above U+FFFF. The string with a NUL is given an
  // explicit length, as it would otherwise end at the NUL.
  const Case cases[] = {
      {"plain", "\"plain\""},
      {"", "\"\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"C:\\KSP", "\"C:\\\\KSP\""},
      {"a\tb\nc\r\a\b\f\v", "\"a\\tb\\nc\\r\\a\\b\\f\\v\""},
      {std::string("nul\0x", 5), "\"nul\\x00x\""},
      {"\x7f", "\"\\x7f\""},
      {"caf\xc3\xa9 \xe6\x97\xa5", "\"caf\xc3\xa9 \xe6\x97\xa5\""},
      {"\xff\xfe", "\"\\xff\\xfe\""},
      {"\xc2\xa0", "\"\\u00a0\""},
      {"\xe2\x80\xa8", "\"\\u2028\""},
      {"\xf3\xa0\x80\x81", "\"\\U000e0001\""},
      {"'", "\"'\""},
  };
  for (const auto& c : cases) EXPECT_EQ(Quote(c.in), c.want) << c.in;
}

TEST(Sprintf, Verbs) {
  Error cause("boom");
  EXPECT_EQ(Sprintf("%s %d %q %v %v %%", "a", 42, "b", cause, true), "a 42 \"b\" boom true %");
  // In "%05d" the width includes the sign, so -42 gets two zeros, not three.
  EXPECT_EQ(Sprintf("%5d|%-5d|%05d|%+d|%x|%X", 42, 42, -42, 7, 255, 255), "   42|42   |-0042|+7|ff|FF");
  // 1.25 is exact in binary, so one decimal is a true tie, and it goes to the even digit: 1.2.
  EXPECT_EQ(Sprintf("%.1f %.2f %g %v", 1.25, 2.0, 0.5, 1.5), "1.2 2.00 0.5 1.5");
  EXPECT_EQ(Sprintf("%.3s|%c|%t", "abcdef", 0x263A, false), "abc|\xe2\x98\xba|false");
  // Each "*" takes its width from the argument before the value: 4 for 7, then 3 for x.
  EXPECT_EQ(Sprintf("%*d|%-*s|", 4, 7, 3, "x"), "   7|x  |");
  EXPECT_EQ(Sprintf("%d %d"), "%!d(MISSING) %!d(MISSING)");
  EXPECT_EQ(Sprintf("%d", "x"), "%!d(string=x)");
  EXPECT_EQ(Sprintf("a", 1), "a%!(EXTRA int=1)");
  EXPECT_EQ(Sprintf("%d", static_cast<uint64_t>(18446744073709551615ull)), "18446744073709551615");
  // The one int64 value whose magnitude doesn't fit in int64.
  EXPECT_EQ(Sprintf("%d", INT64_MIN), "-9223372036854775808");
}

TEST(Sprintf, WidthsCountCodePointsAndNeverCut) {
  EXPECT_EQ(Sprintf("[%-6s]", "\xc3\xa9t\xc3\xa9"), "[\xc3\xa9t\xc3\xa9   ]");
  // Two code points in six bytes, so width 6 adds four spaces.
  EXPECT_EQ(Sprintf("[%6s]", "\xe6\x97\xa5\xe6\x9c\xac"), "[    \xe6\x97\xa5\xe6\x9c\xac]");
  EXPECT_EQ(Sprintf("[%3s]", "toolong"), "[toolong]");
  // The quotes count towards the width: three code points leave one space.
  EXPECT_EQ(Sprintf("[%-4q]", "\xc3\xa9"), "[\"\xc3\xa9\" ]");
  EXPECT_EQ(Sprintf("[%.2s]", "\xc3\xa9\xc3\xa9\xc3\xa9"), "[\xc3\xa9\xc3\xa9]");
}

TEST(Errorf, WrapsTheCause) {
  Error inner = Errorf("server answered %s", "404 Not Found");
  Error outer = Errorf("could not download %s: %w", "https://x", inner);
  EXPECT_EQ(outer.message, "could not download https://x: server answered 404 Not Found");
  ASSERT_NE(outer.cause, nullptr);
  EXPECT_EQ(outer.cause->message, "server answered 404 Not Found");
  // %v writes the same message as %w but records no cause.
  EXPECT_EQ(Errorf("plain %v", inner).cause, nullptr);

  Error inTheWay("files in the way");
  inTheWay.kind = ErrorKind::InTheWay;
  Error wrapped = Errorf("step: %w", inTheWay);
  // The kind stays with the cause: the new error is Plain itself, and is() finds InTheWay through
  // the chain.
  EXPECT_EQ(wrapped.kind, ErrorKind::Plain);
  EXPECT_TRUE(wrapped.is(ErrorKind::InTheWay));
}

TEST(Unicode, FoldingAndCounting) {
  EXPECT_TRUE(EqualFold("MechJeb2", "mechjeb2"));
  EXPECT_TRUE(EqualFold("\xe2\x84\xaa", "k"));           // Kelvin sign
  EXPECT_TRUE(EqualFold("\xc3\x9f", "\xe1\xba\x9e"));    // ß and ẞ
  EXPECT_TRUE(EqualFold("\xce\xa3", "\xcf\x82"));        // Σ and final ς
  EXPECT_FALSE(EqualFold("ss", "\xc3\x9f"));             // simple folding only
  EXPECT_FALSE(EqualFold("abc", "abcd"));
  EXPECT_EQ(RuneCount("a\xc3\xa9\xe6\x97\xa5\xf0\x9f\x9a\x80"), 4u);
  // Each invalid byte counts as one, including a lead byte with nothing after it.
  EXPECT_EQ(RuneCount("\xff\xc3"), 2u);
  size_t w;
  EXPECT_EQ(DecodeRune("\xed\xa0\x80", 0, w), kReplacementChar);  // surrogate
  EXPECT_EQ(DecodeRune("\xc0\xaf", 0, w), kReplacementChar);      // overlong
  EXPECT_TRUE(IsPrint(' '));
  EXPECT_FALSE(IsPrint(0x3000));
  EXPECT_TRUE(IsPrint(0x1F680));
}

TEST(Unicode, TrimSpaceUnicode) {
  EXPECT_EQ(TrimSpaceUnicode(" \t My Pack \n"), "My Pack");
  EXPECT_EQ(TrimSpaceUnicode("\xe3\x80\x80pack\xc2\x85"), "pack");  // ideographic space, NEL
  EXPECT_EQ(TrimSpaceUnicode("\xe3\x80\x80 \t"), "");
  EXPECT_EQ(TrimSpaceUnicode("a \xe3\x80\x80 b"), "a \xe3\x80\x80 b");
  // An invalid byte is not white space and must survive trimming.
  EXPECT_EQ(TrimSpaceUnicode("\xff"), "\xff");
}

}  // namespace
}  // namespace vexlar
