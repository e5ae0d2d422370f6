// Repository archives in the cache that are damaged, hostile or no files at
// all, met by the real binary: the player keeps an index, and every command
// answers.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <map>
#include <regex>
#include <sstream>

#include "index/index.h"
#include "support/cli_world.h"
#include "util/files.h"

namespace vexlar::test {
namespace {

fs::path cacheFolder(const CliWorld& w) { return w.home.cacheHome() / "Vexlar"; }

// The archive with the CRC-32 of its last gzip member changed: every byte
// of the data inflates, and the trailer refuses it.
std::string withBadChecksum(std::string archive) {
  archive[archive.size() - 6] = static_cast<char>(archive[archive.size() - 6] ^ 0x01);
  return archive;
}

// The world's game folder with these repositories configured.
void configureRepos(const CliWorld& w, const std::vector<std::string>& repos) {
  std::string list;
  for (const auto& url : repos) list += (list.empty() ? "" : ", ") + JsonText(url);
  WriteFile(w.home.configHome() / "Vexlar" / "config.json",
            R"({"instances": [{"name": "KSP", "path": )" + JsonText(w.game.string()) + R"(}], "current": )" +
                JsonText(w.game.string()) + R"(, "repos": [)" + list + "]}");
}

// A cached archive damaged on disk while its validator stays: the next
// command finds it damaged and drops the validator, so the refresh asks for
// the whole file instead of hearing "304 Not Modified" for ever.
TEST(IndexArchive, ADamagedCachedArchiveIsFetchedWholeAgain) {
  CliWorld w;
  w.addMod("M", "1.0", {{"GameData/M/m.cfg", "m"}});
  w.publish();
  w.server.validators("/meta.tar.gz", "\"meta-1\"", "");
  ASSERT_EQ(w.run({"refresh"}).code, 0);
  fs::path archive = repoCachePath(cacheFolder(w), w.repoURL);
  const std::string good = ReadAll(archive);
  WriteFile(archive, withBadChecksum(good));

  auto r = w.run({"refresh"});
  EXPECT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_EQ(r.out, "Downloading mod index from " + w.repoURL + "\nReading mod index\nIndex ready: 1 mods\n");
  EXPECT_EQ(w.server.lastHeader("/meta.tar.gz", "If-None-Match"), "");
  EXPECT_TRUE(ReadAll(archive) == good) << "the archive is not the server's";

  // Whole again, it is asked for only when it changes.
  r = w.run({"refresh"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("Mod index from " + w.repoURL + " is up to date\n"), std::string::npos) << r.out;
  EXPECT_EQ(w.server.lastHeader("/meta.tar.gz", "If-None-Match"), "\"meta-1\"");
}

// A server handing out a damaged copy of one repository under a new
// version: the download is read through before it may replace the last good
// copy, so the refresh warns and every repository's mods stay.
TEST(IndexArchive, ADamagedDownloadLeavesTheLastGoodCopy) {
  CliWorld w;
  w.addMod("First", "1.0", {{"GameData/First/f.cfg", "f"}});
  w.publish();
  const std::string second = w.server.url("/second.tar.gz");
  const std::string good = MakeRepo({CkanText("Second", "1.0")});
  w.server.serve("/second.tar.gz", good);
  w.server.validators("/second.tar.gz", "\"second-1\"", "");
  w.useGame(GameFixture{.readme = "Version 1.12.5\n"});
  configureRepos(w, {w.repoURL, second});
  ASSERT_EQ(w.run({"refresh"}).code, 0);

  w.server.serve("/second.tar.gz", withBadChecksum(good));
  w.server.validators("/second.tar.gz", "\"second-2\"", "");
  auto r = w.run({"refresh"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("Warning: could not download " + second +
                       ": the archive is damaged: gzip: invalid checksum. Using the previous copy.\n"),
            std::string::npos)
      << r.out;
  EXPECT_TRUE(ReadAll(repoCachePath(cacheFolder(w), second)) == good) << "the good copy was replaced";
  EXPECT_FALSE(fs::exists(Suffixed(repoCachePath(cacheFolder(w), second), ".part")));
  auto all = w.run({"list", "--all"});
  ASSERT_EQ(all.code, 0) << all.err;
  EXPECT_NE(all.out.find("First "), std::string::npos) << all.out;
  EXPECT_NE(all.out.find("Second "), std::string::npos) << all.out;

  // The next refresh still asks for the version after the good copy's.
  w.server.serve("/second.tar.gz", good);
  ASSERT_EQ(w.run({"refresh"}).code, 0);
  EXPECT_EQ(w.server.lastHeader("/second.tar.gz", "If-None-Match"), "\"second-1\"");
}

// A few hundred kilobytes that claim 263 MiB of records: refused on download
// as damaged, so the previous copy and its index cache stay, instead of a
// refresh that takes gigabytes of memory and of cache.
TEST(IndexArchive, AnArchiveClaimingHundredsOfMegabytesOfRecordsIsRefused) {
  CliWorld w;
  w.addMod("M", "1.0", {{"GameData/M/m.cfg", "m"}});
  w.publish();
  w.server.validators("/meta.tar.gz", "\"meta-1\"", "");
  w.useGame(GameFixture{.readme = "Version 1.12.5\n"});
  ASSERT_EQ(w.run({"refresh"}).code, 0);
  fs::path archive = repoCachePath(cacheFolder(w), w.repoURL);
  const std::string good = ReadAll(archive);
  auto cacheStamp = StampOf(indexCachePath(cacheFolder(w)));
  ASSERT_TRUE(cacheStamp);

  const std::string hostile = MakeRepoOfLargeRecords(w.ckans, 17, size_t{31} << 19);  // 15.5 MiB each
  ASSERT_LT(hostile.size(), 1u << 20);
  w.server.serve("/meta.tar.gz", hostile);
  w.server.validators("/meta.tar.gz", "\"meta-2\"", "");
  auto r = w.run({"refresh"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("Warning: could not download " + w.repoURL +
                       ": the archive is damaged: its metadata files add up to more than 256 MiB. Using the "
                       "previous copy.\n"),
            std::string::npos)
      << r.out;
  EXPECT_TRUE(ReadAll(archive) == good) << "the good copy was replaced";
  EXPECT_EQ(StampOf(indexCachePath(cacheFolder(w))), cacheStamp);
  auto all = w.run({"list", "--all"});
  ASSERT_EQ(all.code, 0) << all.err;
  // A listing of the refused records would be hundreds of megabytes: its start says enough.
  EXPECT_TRUE(all.out.starts_with("M ")) << all.out.substr(0, 300);
  EXPECT_EQ(all.out.find("Big1"), std::string::npos) << all.out.substr(0, 300);
}

// After each rename that puts a new repository archive in place, with its
// validator written beside it, a power cut must not leave a torn archive
// that the validator vouches for: the archive is flushed before the rename,
// and its folder after it, before the validator is written. Checked on
// every thread's system calls as strace sees them.
TEST(IndexArchive, ANewArchiveIsOnDiskBeforeItsValidator) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows can't flush a folder, and no test can watch a rename written through to disk";
#else
  std::string strace = FindProgram("strace");
  if (strace.empty() || RunProgram(strace, {"-f", "-o", "/dev/null", "/bin/true"}).code != 0) {
    GTEST_SKIP() << "strace is not installed or may not trace here (scripts/setup installs the Debian package strace)";
  }
  CliWorld w;
  w.addMod("M", "1.0", {{"GameData/M/m.cfg", "m"}});
  w.publish();
  w.server.validators("/meta.tar.gz", "\"meta-1\"", "");
  TempDir traces;
  auto env = w.home.env();
  env["ASAN_OPTIONS"] = "detect_leaks=0";
  auto r = RunProgram(strace,
                      {"-ff", "-e", "trace=openat,close,rename,renameat,renameat2,fsync,fdatasync", "-o",
                       (traces.path() / "t").string(), VEXLAR_BIN, "refresh"},
                      env);
  ASSERT_EQ(r.code, 0) << r.err;

  const std::string archive = repoCachePath(cacheFolder(w), w.repoURL).string();
  const std::string part = archive + ".part", validator = archive + ".validator";
  const std::string folder = fs::path(archive).parent_path().string();
  const std::regex openRe(R"re(^openat\(AT_FDCWD, "([^"]+)", [^)]*\)\s+= (\d+))re");
  const std::regex renameRe(R"re(^rename(?:at2?)?\((?:AT_FDCWD, )?"([^"]+)", (?:AT_FDCWD, )?"([^"]+)"(?:, \w+)?\)\s+= 0)re");
  const std::regex syncRe(R"re(^f(?:data)?sync\((\d+)\)\s+= 0)re");
  const std::regex closeRe(R"re(^close\((\d+)\)\s+= 0)re");
  int renamed = 0, flushedBefore = 0, validators = 0, folderFlushedBefore = 0;
  for (const auto& name : ListTree(traces.path())) {
    std::istringstream in(ReadAll(traces.path() / name));
    std::map<std::string, std::string> fds;  // open descriptor: its path
    bool partFlushed = false;                // since the part file was opened
    bool folderFlushed = false;              // since the archive took its name
    for (std::string line; std::getline(in, line);) {
      std::smatch m;
      if (std::regex_search(line, m, openRe)) {
        fds[m[2].str()] = m[1].str();
        if (m[1].str() == part) partFlushed = false;
      } else if (std::regex_search(line, m, closeRe)) {
        fds.erase(m[1].str());
      } else if (std::regex_search(line, m, syncRe)) {
        const std::string& path = fds[m[1].str()];
        if (path == part) partFlushed = true;
        if (path == folder) folderFlushed = true;
      } else if (std::regex_search(line, m, renameRe)) {
        if (m[1].str() == part && m[2].str() == archive) {
          ++renamed;
          flushedBefore += partFlushed ? 1 : 0;
          folderFlushed = false;
        } else if (m[2].str() == validator) {
          ++validators;
          folderFlushedBefore += folderFlushed ? 1 : 0;
        }
      }
    }
  }
  EXPECT_EQ(renamed, 1);
  EXPECT_EQ(flushedBefore, 1) << "the archive was not flushed before its rename";
  EXPECT_EQ(validators, 1);
  EXPECT_EQ(folderFlushedBefore, 1) << "the archive's folder was not flushed before its validator was written";
#endif
}

// A FIFO where the index cache or a repository archive should be: passed
// over as a file that can't be read, never waited on. The archive's
// validator goes with it, so the first download fetches it whole.
TEST(IndexArchive, AFifoInPlaceOfACacheFileIsPassedOver) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows' file system has no FIFOs (there the mapping refuses any handle that is no disk file)";
#else
  std::string timeout = FindProgram("timeout");
  ASSERT_FALSE(timeout.empty()) << "coreutils' timeout is missing";
  struct Case {
    const char* name;
    std::function<fs::path(const CliWorld&)> file;
  };
  const Case cases[] = {
      {"index cache", [](const CliWorld& w) { return indexCachePath(cacheFolder(w)); }},
      {"repository archive", [](const CliWorld& w) { return repoCachePath(cacheFolder(w), w.repoURL); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CliWorld w;
    w.addMod("M", "1.0", {{"GameData/M/m.cfg", "m"}});
    w.publish();
    w.server.validators("/meta.tar.gz", "\"meta-1\"", "");
    w.useGame(GameFixture{.readme = "Version 1.12.5\n"});
    ASSERT_EQ(w.run({"refresh"}).code, 0);
    fs::path file = c.file(w);
    fs::remove(file);
    ASSERT_EQ(::mkfifo(file.c_str(), 0644), 0);
    // Far longer than any start takes: a process still waiting then waits on the FIFO.
    auto r = RunProgram(timeout, {"120", VEXLAR_BIN, "list", "--all"}, w.home.env());
    if (r.code == 124) {
      ADD_FAILURE() << "the command waited on the FIFO";
      continue;
    }
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_NE(("\n" + r.out).find("\nM "), std::string::npos) << r.out;
    EXPECT_TRUE(fs::is_regular_file(file));  // written anew
  }
#endif
}

}  // namespace
}  // namespace vexlar::test
