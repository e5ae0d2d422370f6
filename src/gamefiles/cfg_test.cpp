/*
 * Checks the config reader by turning what it hands out into plain lines of text and comparing
 * them with lists written by hand, so that order, line numbers, depths and error messages are
 * tested together. The trace helper drives both ways of reading: it passes over blocks whose names
 * start with SKIP and reads the others item by item. Separate tests cover the nesting limit, which
 * needs generated text, and calls made after reading has stopped.
 */
#include "gamefiles/cfg.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vexlar {
namespace {

using Kind = CfgReader::Kind;

// Everything a reader hands out, one item a line: "3 open PART", "4 name = a",
// "5 close PART"; blocks whose names start with SKIP are passed over with
// SkipBlock ("2 skip SKIP"); the error last.
std::vector<std::string> trace(std::string_view text) {
  std::vector<std::string> out;
  CfgReader r(text);
  CfgReader::Item it;
  while (r.Next(it)) {
    std::string line = std::to_string(it.line) + " ";
    switch (it.kind) {
      case Kind::Open:
        if (it.name.starts_with("SKIP")) {
          bool ok = r.SkipBlock();
          // Written even when the skip failed, and then the block still counts: a text that ends
          // inside SKIP within PART gives "to depth 2", not 1.
          out.push_back(line + "skip " + std::string(it.name) + " to depth " + std::to_string(r.depth()));
          // A break would leave only the switch; the jump leaves the loop too and goes straight to
          // the error.
          if (!ok) goto end;
          // Goes on to the next item without the push below the switch, so a skipped block leaves
          // a single line.
          continue;
        }
        line += "open " + std::string(it.name);
        break;
      case Kind::Value:
        line += std::string(it.name) + " = " + std::string(it.value);
        break;
      case Kind::Close:
        line += "close " + std::string(it.name);
        break;
    }
    // The number after "@" is the depth once the item is read: `PART { }` gives "1 open PART @1"
    // and then "1 close PART @0".
    out.push_back(line + " @" + std::to_string(r.depth()));
  }
end:
  if (r.failed()) out.push_back("error: " + r.error().message);
  return out;
}

struct Case {
  const char* name;
  std::string text;
  std::vector<std::string> items;
};

TEST(CfgReader, Table) {
  const Case cases[] = {
      {"nested blocks, names on their own lines",
       "GAME\n{\n\tversion = 1.12.5\n\tFLIGHTSTATE\n\t{\n\t\tVESSEL\n\t\t{\n\t\t\tname = Kerbin Station\n\t\t}\n\t}\n}\n",
       {"1 open GAME @1", "3 version = 1.12.5 @1", "4 open FLIGHTSTATE @2", "6 open VESSEL @3",
        "8 name = Kerbin Station @3", "9 close VESSEL @2", "10 close FLIGHTSTATE @1", "11 close GAME @0"}},
      {"braces on the name's line, and a whole block on one line",
       "PART {\n\tname = a\n\tMODULE { name = ModuleDeployableSolarPanel }\n}\n",
       {"1 open PART @1", "2 name = a @1", "3 open MODULE @2", "3 name = ModuleDeployableSolarPanel @2",
        "3 close MODULE @1", "4 close PART @0"}},
      {"a value right after the brace, and a close right after a value",
       "PART {name = a\n  RESOURCE { name = ElectricCharge\n amount = 50 } }\n",
       {"1 open PART @1", "1 name = a @1", "2 open RESOURCE @2", "2 name = ElectricCharge @2", "3 amount = 50 @2",
        "3 close RESOURCE @1", "3 close PART @0"}},
      {"comments: whole lines, after values and names, with braces in them; one slash is no comment",
       "// PART { name = hidden }\nPART // the panel\n{\n\tname = a // trailing }\n\t// name = b\n\turl = "
       "Parts/a/model\n}\n",
       {"2 open PART @1", "4 name = a @1", "6 url = Parts/a/model @1", "7 close PART @0"}},
      {"CR LF line ends",
       "PART\r\n{\r\n\tname = a\r\n\ttitle = Solar Panel\r\n}\r\n",
       {"1 open PART @1", "3 name = a @1", "4 title = Solar Panel @1", "5 close PART @0"}},
      {"a byte-order mark before the first name",
       "\xEF\xBB\xBFPART\n{\n\tname = a\n}\n",
       {"1 open PART @1", "3 name = a @1", "4 close PART @0"}},
      {"values holding spaces and \"=\", trimmed at both ends",
       "description =   A panel = power, for probes \t\nequation=a=b\nempty =\n = no key\n",
       {"1 description = A panel = power, for probes @0", "2 equation = a=b @0", "3 empty =  @0",
        "4  = no key @0"}},
      {"blank lines and comments between a name and its brace; a bare word before a value is no name",
       "PART\n\n// the brace comes\n{\n\tlonely\n\tkey = v\n\t{\n\t}\n}\n",
       {"1 open PART @1", "6 key = v @1", "7 open  @2", "8 close  @1", "9 close PART @0"}},
      {"a block with no name, and the last line without a line break",
       "{\n\ta = b\n}\nship = Kerbal X",
       {"1 open  @1", "2 a = b @1", "3 close  @0", "4 ship = Kerbal X @0"}},
      {"nothing but white space and comments", " \n\t\r\n// only a comment\n", {}},
      {"a brace that closes no block",
       "PART\n{\n\tname = a\n}\n}\nPART\n{\n}\n",
       {"1 open PART @1", "3 name = a @1", "4 close PART @0", "error: line 5: \"}\" closes no block"}},
      {"a text cut short inside a block",
       "GAME\n{\n\tFLIGHTSTATE\n\t{\n\t\tVESSEL\n\t\t{\n\t\t\tname = Mun Lander\n",
       {"1 open GAME @1", "3 open FLIGHTSTATE @2", "5 open VESSEL @3", "7 name = Mun Lander @3",
        "error: line 7: the file ends inside \"VESSEL\", opened on line 5"}},
      {"a text cut short right after an opening brace",
       "PART {", {"1 open PART @1", "error: line 1: the file ends inside \"PART\", opened on line 1"}},
      {"passing over a block: nested blocks, braces in comments, the close on a line with more",
       "SKIPPART\n{\n\tname = a\n\tMODULE\n\t{\n\t\tx = // }\n\t\tEVENTS { }\n\t}\n} next = 1\nafter = 2\n",
       {"1 skip SKIPPART to depth 0", "9 next = 1 @0", "10 after = 2 @0"}},
      {"passing over a block closed on its own line, inside another block",
       "VESSEL\n{\n\tSKIP { a = b }\n\tname = v\n\tSKIP\n\t{\n\t\tc = d\r\n\t}\n\ttype = Ship\n}\n",
       {"1 open VESSEL @1", "3 skip SKIP to depth 1", "4 name = v @1", "5 skip SKIP to depth 1", "9 type = Ship @1",
        "10 close VESSEL @0"}},
      {"passing over a block that the text ends inside",
       "PART\n{\n\tSKIP\n\t{\n\t\tMODULE\n\t\t{\n\t\t\tname = x\n",
       {"1 open PART @1", "3 skip SKIP to depth 2", "error: line 7: the file ends inside \"SKIP\", opened on line 3"}},
  };
  // EXPECT rather than ASSERT lets the remaining rows run after one fails, and the row's name
  // tells which it was.
  for (const auto& c : cases) EXPECT_EQ(trace(c.text), c.items) << c.name;
}

TEST(CfgReader, RefusesBlocksNestedTooDeep) {
  std::string deep;
  for (int i = 0; i < kMaxCfgDepth; ++i) deep += "A {\n";
  std::string deeper = deep + "A {\n";
  // As many closing braces as opening ones, 201 of each, so depth is the only thing wrong with the
  // text.
  for (int i = 0; i <= kMaxCfgDepth; ++i) deeper += "}\n";
  auto items = trace(deeper);
  // Calling back() on an empty vector is undefined, so the test has to stop here.
  ASSERT_FALSE(items.empty());
  EXPECT_EQ(items.back(), "error: line 201: blocks nested more than 200 deep");
  // The same when the deep part is passed over.
  items = trace("SKIP {\n" + deeper);
  EXPECT_EQ(items.back(), "error: line 201: blocks nested more than 200 deep");
  // As deep as allowed reads to its end.
  for (int i = 0; i < kMaxCfgDepth; ++i) deep += "}\n";
  items = trace(deep);
  EXPECT_EQ(items.back(), "400 close A @0");
}

TEST(CfgReader, AnswersTheSameAfterTheEndOrAnError) {
  // One text for each way to stop: a proper end, a brace that closes nothing, and an end inside a
  // block.
  for (std::string_view text : {"a = b\n", "}\n", "A {\n"}) {
    CfgReader r(text);
    CfgReader::Item it;
    while (r.Next(it)) {
    }
    bool failed = r.failed();
    EXPECT_FALSE(r.Next(it)) << text;
    // After the proper end no block is open, a state in which SkipBlock otherwise answers true;
    // having finished must count first.
    EXPECT_FALSE(r.SkipBlock()) << text;
    // Asking again must neither turn a proper end into an error nor clear an error.
    EXPECT_EQ(r.failed(), failed) << text;
  }
}

}  // namespace
}  // namespace vexlar
