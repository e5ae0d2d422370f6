#include "install/archive_copy.h"

#include <gtest/gtest.h>

#include <set>

#include "fetch/fetch.h"
#include "index/index.h"
#include "support/world.h"

namespace vexlar {
namespace {

Module release(const std::string& id, const std::string& version, std::vector<std::string> licences,
               const std::string& sha1) {
  Module m;
  m.Identifier = id;
  m.Version = version;
  m.License = StringList(licences.begin(), licences.end());
  m.Download = StringList{"https://spacedock.info/mod/1/" + id + "/download/" + version};
  if (!sha1.empty()) m.DownloadHash = DownloadHash{.SHA1 = sha1};
  return m;
}

// The archive names a copy by the release's identifier and version, and by
// the start of its SHA-1.
TEST(ArchiveCopy, Address) {
  const std::string sha1 = "a9993e364706816aba3e25717850c26c9cd0d89d";
  const std::string base(DownloadLimits::kFallback);
  struct Case {
    Module m;
    std::string base;
    std::optional<std::string> url;
  };
  const Case cases[] = {
      {release("MechJeb2", "2.14.3.0", {"GPL-3.0"}, sha1), base,
       "https://archive.org/download/MechJeb2-2.14.3.0/A9993E36-MechJeb2-2.14.3.0.zip"},
      {release("Kopernicus", "1:2.0", {"LGPL-3.0"}, sha1), base,
       "https://archive.org/download/Kopernicus-1-2.0/A9993E36-Kopernicus-1-2.0.zip"},
      {release("Mod", "1:2:3-beta", {"MIT"}, "A9993E364706816ABA3E25717850C26C9CD0D89D"), "http://127.0.0.1:8080/ia/",
       "http://127.0.0.1:8080/ia/Mod-1-2-3-beta/A9993E36-Mod-1-2-3-beta.zip"},
      {release("Mod", "1.0+build.2", {"MIT"}, sha1), base,
       "https://archive.org/download/Mod-1.0+build.2/A9993E36-Mod-1.0+build.2.zip"},
      // A version never reaches another path, nor another part of the address.
      {release("Mod", "1.0 beta/../x?y#z", {"MIT"}, sha1), base,
       "https://archive.org/download/Mod-1.0%20beta%2F..%2Fx%3Fy%23z/A9993E36-Mod-1.0%20beta%2F..%2Fx%3Fy%23z.zip"},
      {release("Mod", "1.0", {"MIT"}, sha1), "", std::nullopt},
      {release("Mod", "1.0", {"MIT"}, ""), base, std::nullopt},
      {release("Mod", "1.0", {"MIT"}, "a999"), base, std::nullopt},
      {release("Mod", "1.0", {"MIT"}, "not-hex-at-all"), base, std::nullopt},
      {release("Mod", "1.0", {"restricted"}, sha1), base, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ArchiveCopyURL(c.m, c.base), c.url) << c.m.Version << " " << c.base;
  // A release with only a SHA-256 has no copy there either.
  Module only256 = release("Mod", "1.0", {"MIT"}, "");
  only256.DownloadHash = DownloadHash{.SHA256 = std::string(64, 'a')};
  EXPECT_EQ(ArchiveCopyURL(only256, base), std::nullopt);
}

// Every licence name of the format lets anyone pass the release on but
// "restricted" and "unknown"; so must every licence a release names.
TEST(ArchiveCopy, Licences) {
  struct Case {
    std::vector<std::string> licences;
    bool free;
  };
  const Case cases[] = {
      {{"MIT"}, true},
      {{"GPL-3.0", "CC-BY-SA-4.0"}, true},
      {{"public-domain"}, true},
      {{"open-source"}, true},
      {{"CC-BY-NC-ND-3.0"}, true},
      {{"LPPL-1.3c"}, true},
      {{"GFDL-NIV-1.2"}, true},
      {{"BSD-2-clause"}, true},
      {{"WTFPL"}, true},
      {{"Unlicense"}, true},
      {{"unrestricted"}, true},
      {{"AGPL-3.0"}, true},
      {{"AFL-3.0"}, true},
      {{"restricted"}, false},
      {{"unknown"}, false},
      {{}, false},
      {{"MIT", "restricted"}, false},
      {{"unknown", "MIT"}, false},
      {{"mit"}, false},
      {{"BSD-2-Clause"}, false},
      {{"LPPL-1.3"}, false},
      {{""}, false},
      {{"All rights reserved"}, false},
  };
  for (const auto& c : cases) {
    std::string names;
    for (const auto& l : c.licences) names += l + " ";
    EXPECT_EQ(FreeToPassOn(StringList(c.licences.begin(), c.licences.end())), c.free) << names;
  }
}

// Every licence name the real index uses is one of the format's: each but
// "restricted" and "unknown" lets anyone pass the release on.
TEST(ArchiveCopy, EveryLicenceOfTheRealIndex) {
  auto archive = test::RealIndexArchive();
  if (!archive) GTEST_SKIP() << "real index snapshot not found under " << VEXLAR_DATA_DIR;
  test::TempDir cache;
  fs::create_directories(cache.path() / "repos");
  fs::copy_file(*archive, repoCachePath(cache.path(), "https://main"));
  auto idx = LoadIndex(cache.path(), {"https://main"});
  ASSERT_TRUE(idx) << idx.error().message;
  std::set<std::string> names;
  for (const auto& [id, list] : (*idx)->Modules) {
    for (const Module& m : (*idx)->Releases(id)) names.insert(m.License.begin(), m.License.end());
  }
  ASSERT_GT(names.size(), 30u);
  for (const auto& name : names) {
    bool closed = name == "restricted" || name == "unknown";
    EXPECT_EQ(FreeToPassOn(StringList{name}), !closed) << name;
  }
}

}  // namespace
}  // namespace vexlar
