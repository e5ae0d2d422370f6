// The manual page against the program: every mode and command word and every
// flag of the usage text is documented, and nothing the program doesn't take.
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <sstream>

#include "build_info.h"
#include "cli/cli.h"
#include "support/process.h"
#include "support/world.h"

namespace vexlar::test {
namespace {

// The page's text with roff's dashes and font changes made plain.
std::string plain(std::string text) {
  text = std::regex_replace(text, std::regex(R"(\\-)"), "-");
  return std::regex_replace(text, std::regex(R"(\\f[BIRP])"), "");
}

// The words tagged ".TP" then ".B word" (or .BI, .BR) in the named sections.
std::set<std::string> taggedWords(const std::string& page, const std::set<std::string>& sections) {
  std::set<std::string> out;
  std::istringstream in(page);
  std::string line, section;
  bool tag = false;
  static const std::regex word(R"(^\.B[IR]? "?([a-z]+)\b)");
  while (std::getline(in, line)) {
    if (line.starts_with(".SH ")) section = line.substr(4);
    std::smatch m;
    if (tag && sections.contains(section) && std::regex_search(line, m, word)) out.insert(m[1]);
    tag = line == ".TP";
  }
  return out;
}

std::set<std::string> flags(const std::string& text) {
  std::set<std::string> out;
  static const std::regex flag(R"((^|[\s\[(|])(--?[a-z][a-z-]*))");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), flag); it != std::sregex_iterator(); ++it) {
    out.insert((*it)[2]);
  }
  return out;
}

TEST(ManPage, DocumentsTheModesCommandsAndFlagsTheProgramTakes) {
  std::string page = ReadAll(VEXLAR_MAN_PAGE);
  ASSERT_FALSE(page.empty());
  TempHome home;
  auto help = RunVexlar({"help"}, home.env());
  ASSERT_EQ(help.code, 0);

  std::set<std::string> documented = taggedWords(page, {"MODES", "COMMANDS"});
  std::set<std::string> taken{"gui", "serve"};
  for (auto w : CommandWords()) taken.emplace(w);
  EXPECT_EQ(documented, taken);

  // Each command line of the usage text starts with its word.
  std::istringstream usage(help.out);
  std::string line;
  int commandLines = 0;
  while (std::getline(usage, line)) {
    std::smatch m;
    if (!std::regex_search(line, m, std::regex(R"(^  ([a-z]+)\b)"))) continue;
    ++commandLines;
    EXPECT_TRUE(documented.contains(m[1])) << m[1] << " is in the usage text but not on the manual page";
  }
  EXPECT_GE(commandLines, 15);

  std::set<std::string> pageFlags = flags(plain(page));
  std::set<std::string> usageFlags = flags(help.out);
  EXPECT_TRUE(usageFlags.contains("--no-recommends"));
  for (const auto& f : usageFlags) EXPECT_TRUE(pageFlags.contains(f)) << f << " is not on the manual page";
  for (const char* f : {"--yes", "-game", "--packs"}) EXPECT_TRUE(pageFlags.contains(f)) << f;

  EXPECT_NE(page.find(std::string("\"Vexlar ") + kProgramVersion + "\""), std::string::npos);
}

}  // namespace
}  // namespace vexlar::test
