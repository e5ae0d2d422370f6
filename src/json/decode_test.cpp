/*
 * Checks the conventions for reading and writing JSON. Sample holds scalars, a list, a map, an
 * optional, a nested record and a time; Decode reaches it through the DecodeJSON overloads below,
 * where ForFields turns each known key into an index and the handler reads the value into the
 * matching member. The last test goes the other way, building objects with ObjectWriter and
 * comparing the exact text.
 */
#include "json/decode.h"

#include <gtest/gtest.h>

#include "json/encode.h"

namespace vexlar::json {
namespace {

struct Inner {
  std::string Label;
  bool operator==(const Inner&) const = default;
};

struct Sample {
  std::string Name;
  std::string Alias;
  int64_t Count = 0;
  double Ratio = 0;
  bool On = false;
  List<std::string> Items;
  std::map<std::string, int64_t> Counts;
  std::optional<Inner> Maybe;
  Inner Plain;
  Time When;
};

constexpr std::string_view kInnerKeys[] = {"label"};
// A key's position here is its case number in DecodeJSON below, so the two must change together.
// The names must be lower case, as MatchKey relies on it.
constexpr std::string_view kSampleKeys[] = {"name", "alias", "count", "ratio", "on",
                                            "items", "counts", "maybe", "plain", "when"};

bool DecodeJSON(od::value v, Inner& in, Ctx& ctx, std::string_view field) {
  return ForFields(v, field, kInnerKeys, ctx, [&](int, od::value val) { return Read(val, in.Label, ctx, "label"); });
}

// The names passed to Read serve only the error messages. The default case takes index 9, "when";
// a key added after it needs a case of its own or it would be read into When.
bool DecodeJSON(od::value v, Sample& s, Ctx& ctx, std::string_view field) {
  return ForFields(v, field, kSampleKeys, ctx, [&](int idx, od::value val) {
    switch (idx) {
      case 0: return Read(val, s.Name, ctx, "name");
      case 1: return Read(val, s.Alias, ctx, "alias");
      case 2: return Read(val, s.Count, ctx, "count");
      case 3: return Read(val, s.Ratio, ctx, "ratio");
      case 4: return Read(val, s.On, ctx, "on");
      case 5: return Read(val, s.Items, ctx, "items");
      case 6: return Read(val, s.Counts, ctx, "counts");
      case 7: return Read(val, s.Maybe, ctx, "maybe");
      case 8: return Read(val, s.Plain, ctx, "plain");
      default: return Read(val, s.When, ctx, "when");
    }
  });
}

TEST(Decode, KeysMatchWithoutRegardToCase) {
  Sample s;
  ASSERT_TRUE(Decode(R"({"ALIAS": "upper", "COUNT": 3, "Ratio": 0.5, "oN": true,
                         "\u0069tems": ["a"], "unknown": {"deep": [1, {"x": null}]}, "\u017f": 1,
                         "n\u212aame": "no"})",
                     s));
  EXPECT_EQ(s.Alias, "upper");
  EXPECT_EQ(s.Count, 3);
  EXPECT_EQ(s.Ratio, 0.5);
  EXPECT_TRUE(s.On);
  EXPECT_EQ(s.Items, (List<std::string>{"a"}));
  EXPECT_EQ(s.Name, "");
  // Simple case folding: the long s is an s.
  ASSERT_TRUE(Decode(R"({"item\u017f": ["z"]})", s));
  // The list is replaced, not added to: the "a" of the first call is gone.
  EXPECT_EQ(s.Items, (List<std::string>{"z"}));
  // A later key for the same field wins, whatever its case.
  ASSERT_TRUE(Decode(R"({"name": "first", "NAME": "second"})", s));
  EXPECT_EQ(s.Name, "second");
  EXPECT_EQ(MatchKey("name", kSampleKeys), 0);
  EXPECT_EQ(MatchKey("Name", kSampleKeys), 0);
  EXPECT_EQ(MatchKey("names", kSampleKeys), -1);
}

TEST(Decode, NullKeepsScalarsAndClearsListsAndMaps) {
  Sample s;
  s.Name = "keep";
  s.Count = 7;
  s.Items = {"x"};
  s.Counts = {{"a", 1}};
  s.Maybe = Inner{"m"};
  ASSERT_TRUE(Decode(R"({"name": null, "count": null, "items": null, "counts": null, "maybe": null})", s));
  EXPECT_EQ(s.Name, "keep");
  EXPECT_EQ(s.Count, 7);
  EXPECT_TRUE(s.Items.IsNull());
  EXPECT_TRUE(s.Counts.empty());
  EXPECT_FALSE(s.Maybe.has_value());
  // A null root is accepted and changes nothing, just like a null field.
  ASSERT_TRUE(Decode("null", s));
  EXPECT_EQ(s.Name, "keep");
}

TEST(Decode, TypeErrorsFailButKeepTheRest) {
  Sample s;
  auto st = Decode(R"({"name": 5, "count": 2, "items": "x", "on": true})", s);
  ASSERT_FALSE(st);
  // The text given for items is a type error too, but the first one is reported. The field on
  // comes after both and is still set.
  EXPECT_EQ(st.error().message, "json: cannot unmarshal number into field name of type string");
  EXPECT_EQ(s.Count, 2);
  EXPECT_TRUE(s.On);
  EXPECT_FALSE(Decode(R"({"count": 1.5})", s));
  // Above the int64_t maximum of 9223372036854775807.
  EXPECT_FALSE(Decode(R"({"count": 99999999999999999999})", s));
  EXPECT_FALSE(Decode(R"({"plain": []})", s));
  // The JSON type is right here, but the text is no time.
  EXPECT_FALSE(Decode(R"({"when": "yesterday"})", s));
  EXPECT_FALSE(Decode(R"([])", s));
  EXPECT_FALSE(Decode(R"(3)", s));
}

TEST(Decode, BrokenDocumentsChangeNothing) {
  // Cut off early, text after the root, nothing at all, invalid UTF-8, and a trailing comma. In
  // several of these the name is read before the break shows, so this passes only because Decode
  // fills a copy and drops it.
  for (const char* text : {R"({"name": "x", "count": )", R"({"name": "x"} junk)", "", "{\"name\": \"a\xff\"}",
                           R"({"name": "x", "count": 1,})"}) {
    Sample s;
    s.Name = "before";
    EXPECT_FALSE(Decode(text, s)) << text;
    EXPECT_EQ(s.Name, "before") << text;
  }
}

TEST(Decode, NestedRecordsMapsAndTimes) {
  Sample s;
  ASSERT_TRUE(Decode(R"({"counts": {"b": 2, "a": 1}, "maybe": {"LABEL": "m"}, "plain": {"label": "p"},
                         "when": "2026-08-22T13:05:07Z", "items": []})",
                     s));
  EXPECT_EQ(s.Counts, (std::map<std::string, int64_t>{{"a", 1}, {"b", 2}}));
  EXPECT_EQ(s.Maybe, Inner{"m"});
  EXPECT_EQ(s.Plain, Inner{"p"});
  EXPECT_FALSE(s.When.IsZero());
  EXPECT_TRUE(s.Items.empty());
  // An empty array gives an empty list that is not null, unlike the null case above; the encoder
  // writes the two differently.
  EXPECT_FALSE(s.Items.IsNull());
}

TEST(Encode, Conventions) {
  List<std::string> never;
  List<std::string> empty = List<std::string>::Empty();
  // Listed out of order on purpose: the map's keys come out ascending, while the object's own
  // fields keep the order of the calls.
  std::map<std::string, int64_t> counts{{"zeta", 1}, {"alpha", 2}};
  // The same empty list appears as [] through Field and vanishes through Omit. A zero time is
  // written by both, so when_kept stays.
  Ordered j = ObjectWriter()
                  .Field("z_first", "declared order wins")
                  .Field("never", never)
                  .Field("empty", empty)
                  .Omit("omitted_text", std::string())
                  .Omit("omitted_zero", int64_t{0})
                  .Omit("omitted_false", false)
                  .Omit("omitted_list", List<std::string>::Empty())
                  .Field("counts", counts)
                  .Field("when", Time{})
                  .Omit("when_kept", Time{})
                  .Done();
  EXPECT_EQ(Compact(j),
            R"({"z_first":"declared order wins","never":null,"empty":[],"counts":{"alpha":2,"zeta":1},)"
            R"("when":"0001-01-01T00:00:00Z","when_kept":"0001-01-01T00:00:00Z"})");
  EXPECT_EQ(Indented(ObjectWriter().Field("a", List<std::string>{"x"}).Done()), "{\n  \"a\": [\n    \"x\"\n  ]\n}");
  // Invalid UTF-8 is replaced, never a failure.
  EXPECT_EQ(Compact(Ordered(std::string("a\xff"))), "\"a\xef\xbf\xbd\"");
}

}  // namespace
}  // namespace vexlar::json
