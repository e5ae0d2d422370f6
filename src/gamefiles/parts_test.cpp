/*
 * Checks how part names are normalised and what the three readers take from saves, craft files and
 * part configs. The sample texts mix wanted values with lookalikes in other blocks or at other
 * depths, so a reader that matched on key names alone would fail. Expected positions, orders and
 * line numbers follow from the sample texts, so adding or removing a line in one can change
 * several expectations.
 */
#include "gamefiles/parts.h"

#include <gtest/gtest.h>

namespace vexlar {
namespace {

// A config name has each "_" turned into ".", while a craft name loses only a last "_" followed by
// digits alone. For "double_1_2" the search from the end finds the second "_", and "2" goes;
// "trailing_" has nothing after its "_" and stays whole.
TEST(PartNames, Table) {
  struct Case {
    const char* as;
    std::string text;
    std::string name;
  };
  const Case cases[] = {
      {"config", "solarPanels4", "solarPanels4"},
      {"config", "mk1pod_v2", "mk1pod.v2"},
      {"config", "nfs_panel_curved_1x2", "nfs.panel.curved.1x2"},
      {"config", "already.dotted", "already.dotted"},
      {"craft", "mk1pod.v2_4294704832", "mk1pod.v2"},
      {"craft", "solarPanels4_4293893544", "solarPanels4"},
      {"craft", "nfs.panel.curved.1x2_12", "nfs.panel.curved.1x2"},
      {"craft", "mk1pod.v2", "mk1pod.v2"},           // no instance number
      {"craft", "strange_name", "strange_name"},      // what follows the "_" is no number
      {"craft", "trailing_", "trailing_"},
      {"craft", "double_1_2", "double_1"},            // only the last number goes
  };
  for (const auto& c : cases) {
    // CraftPartName returns a view into the text it is given, so it is copied into a string, which
    // also gives both branches one type.
    std::string got = std::string(c.as) == "config" ? ConfigPartName(c.text) : std::string(CraftPartName(c.text));
    EXPECT_EQ(got, c.name) << c.as << " " << c.text;
  }
}

// A save as the game writes one, shortened: two vessels in flight, a part
// with modules and resources, blocks the reader passes over, and a roster.
const char kSave[] = R"(GAME
{
	version = 1.12.5
	Title = Career (CAREER)
	Mode = CAREER
	PARAMETERS
	{
		FLIGHT
		{
			CanQuickSave = True
		}
	}
	SCENARIO
	{
		name = ResearchAndDevelopment
		Tech
		{
			id = start
			part = mk1pod.v2
		}
	}
	FLIGHTSTATE
	{
		version = 1.12.5
		UT = 5327410.0523
		VESSEL
		{
			pid = 1b9e3d4c5f6a4a0e8d2b7c6a5f4e3d2c
			persistentId = 3011337519
			name = Kerbin Station
			type = Station
			sit = ORBITING
			PART
			{
				name = mk1pod.v2
				cid = 4294704832
				uid = 1652736271
				mid = 3826192837
				persistentId = 1219853021
				position = 0,0,0
				rotation = 0,0,0,1
				MODULE
				{
					name = ModuleCommand
					isEnabled = True
					EVENTS
					{
					}
				}
				RESOURCE
				{
					name = ElectricCharge
					amount = 50
					maxAmount = 50
				}
			}
			PART
			{
				name = nfs.panel.curved.1x2
				cid = 4293893544
			}
			PART
			{
				name = mk1pod.v2
				cid = 4294704999
			}
			ACTIONGROUPS
			{
				name = should not count
			}
		}
		VESSEL
		{
			name = Ast. HSJ-227
			type = SpaceObject
			PART
			{
				name = PotatoRoid
			}
		}
	}
	ROSTER
	{
		KERBAL
		{
			name = Jebediah Kerman
		}
	}
}
)";

// The save holds two lookalikes: the `part` under Tech lies outside FLIGHTSTATE, and ACTIONGROUPS
// has a `name` at the same depth as a part's, so both the path and the depth have to match.
TEST(ReadSave, VesselsAndTheirParts) {
  auto facts = ReadSave(kSave);
  ASSERT_TRUE(facts) << facts.error().message;
  // Parts are numbered as they first appear. The station's second mk1pod.v2 gets position 0 again,
  // so its list 0, 1, 0 is sorted and thinned to 0, 1.
  EXPECT_EQ(facts->parts, (std::vector<std::string>{"mk1pod.v2", "nfs.panel.curved.1x2", "PotatoRoid"}));
  ASSERT_EQ(facts->vessels.size(), 2u);
  EXPECT_EQ(facts->vessels[0], (Vessel{"Kerbin Station", "Station", {0, 1}}));
  EXPECT_EQ(facts->vessels[1], (Vessel{"Ast. HSJ-227", "SpaceObject", {2}}));
  // Each part's users, by position.
  using Users = std::vector<uint32_t>;
  EXPECT_EQ(Users(facts->UsersOf(0).begin(), facts->UsersOf(0).end()), Users{0});
  EXPECT_EQ(Users(facts->UsersOf(2).begin(), facts->UsersOf(2).end()), Users{1});
  // Facts made by hand have no index until IndexUsers builds it, and UsersOf needs it. Here
  // userStart becomes 0, 2, 4 and users 0, 2, 0, 1: part "a" has vessels 0 and 2, part "b" vessels
  // 0 and 1.
  SaveFacts shared{.parts = {"a", "b"}, .vessels = {{"x", "", {0, 1}}, {"y", "", {1}}, {"z", "", {0}}}};
  shared.IndexUsers();
  EXPECT_EQ(Users(shared.UsersOf(0).begin(), shared.UsersOf(0).end()), (Users{0, 2}));
  EXPECT_EQ(Users(shared.UsersOf(1).begin(), shared.UsersOf(1).end()), (Users{0, 1}));
}

TEST(ReadSave, DamagedSavesFailWithTheLine) {
  std::string save = kSave;
  auto cut = ReadSave(save.substr(0, save.find("nfs.panel")));
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error().message, "line 59: the file ends inside \"PART\", opened on line 57");
  auto extra = ReadSave(save + "}\n");
  ASSERT_FALSE(extra);
  EXPECT_EQ(extra.error().message, "line 90: \"}\" closes no block");
}

TEST(ReadSave, NoFlightStateNoVessels) {
  // A VESSEL directly under GAME is at depth 2, where only FLIGHTSTATE is entered, so it is passed
  // over without an error.
  auto facts = ReadSave("GAME\n{\n\tversion = 1.12.5\n\tVESSEL\n\t{\n\t\tname = not in flight\n\t}\n}\n");
  ASSERT_TRUE(facts);
  EXPECT_TRUE(facts->vessels.empty());
}

TEST(ReadCraft, ShipAndParts) {
  // Lines end in "\r\n" here, and the "\r" must not end up in the names. The `link` and the
  // module's own `part` must not count as parts.
  const char craft[] =
      "ship = Duna Relay 1\r\nversion = 1.12.5\r\ndescription = A relay = with equals\r\ntype = VAB\r\n"
      "size = 1.3,3.2,1.3\r\nPART\r\n{\r\n\tpart = probeCoreOcto.v2_4294541222\r\n\tpartName = Part\r\n"
      "\tpos = 0,10,0\r\n\tlink = nfs.panel.curved.1x2_4294539876\r\n\tMODULE\r\n\t{\r\n\t\tname = ModuleCommand\r\n"
      "\t\tpart = not.a.part_1\r\n\t}\r\n}\r\nPART\r\n{\r\n\tpart = nfs.panel.curved.1x2_4294539876\r\n}\r\n"
      "PART\r\n{\r\n\tpart = nfs.panel.curved.1x2_4294539877\r\n}\r\n";
  auto facts = ReadCraft(craft);
  ASSERT_TRUE(facts) << facts.error().message;
  EXPECT_EQ(facts->ship, "Duna Relay 1");
  // Three PART blocks give two names, sorted and not in the file's order.
  EXPECT_EQ(facts->parts, (std::vector<std::string>{"nfs.panel.curved.1x2", "probeCoreOcto.v2"}));
  // The ship and the part are complete, but the missing brace still fails the whole file.
  EXPECT_FALSE(ReadCraft("ship = x\nPART\n{\npart = a_1\n"));
}

TEST(ReadPartConfig, PartsAndWhatPatchesName) {
  struct Case {
    const char* name;
    std::string text;
    ConfigFacts facts;
  };
  // The fields a case leaves out are expected to be empty or false, so each case also checks what
  // must not be found. In the second, `name = added` inside an `@PART` gives nothing, while the
  // same plain key inside `$PART` names the copy. "PARTS" and `@RESOURCE_DEFINITION` are not part
  // blocks, so the names in them are ignored.
  const Case cases[] = {
      {"top-level parts, \"_\" read as \".\", conditions kept; nested and other blocks passed over",
       "PART\n{\n\tname = nfs_panel_curved_1x2\n\tMODULE\n\t{\n\t\tname = ModuleDeployableSolarPanel\n\t}\n}\n"
       "PART:NEEDS[CommunityResourcePack]\n{\n\tname = nfs-tank\n}\nRESOURCE_DEFINITION\n{\n\tname = XenonGas\n}\n"
       "PARTS\n{\n\tname = not.a.part\n}\n",
       {.parts = {"nfs.panel.curved.1x2", "nfs-tank"}}},
      {"copies with a new name; renames; edits of other keys; a copy that keeps its name",
       "+PART[solarPanels4]\n{\n\t@name = solarPanels4_Copy\n\t@title = Copy\n}\n"
       "@PART[oldPanel]:NEEDS[Mod]\n{\n\t%name = newPanel\n}\n@PART[mk1pod_v2]\n{\n\t@mass = 1\n\tname = added\n\t"
       "nameTag = x\n}\n+PART[a]\n{\n\t@title = Same name\n}\n$PART[b]\n{\n\tname = b_copy\n}\n",
       {.patched = {"solarPanels4.Copy", "newPanel", "b.copy"}}},
      {"a name made by a variable", "+PART[x]\n{\n\t@name = #$name$_Copy\n}\n", {.unreadablePatch = true}},
      {"a name edited by a pattern", "@PART[*]\n{\n\t@name ^= :$:_Copy:\n}\n", {.unreadablePatch = true}},
      {"a name edited by index", "@PART[x]\n{\n\t@name,1 = y\n}\n", {.unreadablePatch = true}},
      {"a patch of something else", "@RESOURCE_DEFINITION[XenonGas]\n{\n\t@name = Xenon\n}\n", {}},
  };
  for (const auto& c : cases) {
    auto facts = ReadPartConfig(c.text);
    ASSERT_TRUE(facts) << c.name << ": " << facts.error().message;
    EXPECT_EQ(facts->parts, c.facts.parts) << c.name;
    EXPECT_EQ(facts->patched, c.facts.patched) << c.name;
    EXPECT_EQ(facts->unreadablePatch, c.facts.unreadablePatch) << c.name;
  }
  auto broken = ReadPartConfig("PART\n{\n\tname = a\n}\n}\n");
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().message, "line 5: \"}\" closes no block");
}

}  // namespace
}  // namespace vexlar
