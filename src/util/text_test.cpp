#include "util/text.h"

#include <gtest/gtest.h>

namespace vexlar {
namespace {

TEST(LinkHost, TheHostAsWrittenInLowerCase) {
  const std::pair<const char*, const char*> cases[] = {
      {"https://spacedock.info/mod/123/Mod/download/1.0", "spacedock.info"},
      {"https://github.com/a/b/releases/download/v1/b.zip", "github.com"},
      {"https://www.dropbox.com/s/x/m.zip?dl=1", "www.dropbox.com"},
      {"HTTPS://SpaceDock.Info/mod/1", "spacedock.info"},
      {"http://127.0.0.1:8080/mods/a.zip", "127.0.0.1"},
      {"http://user:secret@example.org:81/a.zip", "example.org"},
      {"http://[::1]:8080/a.zip", "[::1]"},
      {"https://example.org", "example.org"},
      {"https://example.org?x=1", "example.org"},
      {"https://example.org#top", "example.org"},
      {"not a link", ""},
      {"", ""},
  };
  for (const auto& [url, want] : cases) EXPECT_EQ(LinkHost(url), want) << url;
}

}  // namespace
}  // namespace vexlar
