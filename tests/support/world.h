#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vexlar::test {

namespace fs = std::filesystem;

// Text as a JSON string, quotes included: a Windows path's backslashes
// escaped.
std::string JsonText(const std::string& text);

// The path with text added to its last name ("a.zip" and ".part" give
// "a.zip.part"): never through a std::string, which Windows would read in
// another encoding than UTF-8.
fs::path Suffixed(const fs::path& path, const std::string& suffix);

// A fresh folder under the system's temporary folder, removed at the end.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// A temporary home for one test: HOME, XDG_CONFIG_HOME and XDG_CACHE_HOME
// point inside it for as long as it lives (the old values come back after);
// on Windows USERPROFILE, APPDATA, LOCALAPPDATA and the two program folders.
class TempHome {
 public:
  TempHome();
  ~TempHome();
  const fs::path& home() const { return dir_.path(); }
  fs::path configHome() const { return home() / ".config"; }
  fs::path cacheHome() const { return home() / ".cache"; }
  // A config.json whose only repository is a closed loopback port, so that
  // nothing reaches the network and the built-in snapshot stays out of it.
  static std::string OfflineConfig();
  void writeOfflineConfig(const std::string& folder = "Vexlar") const;
  // The environment a child process needs to see the same home.
  std::map<std::string, std::string> env() const;

 private:
  TempDir dir_;
  std::map<std::string, std::optional<std::string>> saved_;
};

// Writes a file, creating its folders.
void WriteFile(const fs::path& path, const std::string& data);
std::string ReadAll(const fs::path& path);

// Makes a minimal game folder: GameData/Squad and, when given, readme.txt.
fs::path MakeGameFolder(const fs::path& dir, const std::string& readme = "");

// A fuller game folder for end-to-end tests.
struct GameFixture {
  std::string readme;     // readme.txt, when not empty
  std::string buildID64;  // buildID64.txt, when not empty
  std::string buildID;    // buildID.txt, when not empty
  std::vector<std::string> executables;
  std::map<std::string, std::string> dlcs;  // GameData/SquadExpansion/<folder> and its readme.txt
  std::vector<std::string> files;           // game-relative files, such as hand-installed DLLs
  std::string registry;                     // Vexlar/registry.json, when not empty
};
fs::path MakeGame(const fs::path& dir, const GameFixture& f);

// Makes link a link to the folder target: a symbolic link on Linux, a
// junction on Windows (the link players make without rights of an
// administrator). Wine makes no junctions: under it the host makes a
// symbolic link, which Wine shows as a reparse point as Windows shows a
// junction. False when neither can be made.
bool MakeFolderLink(const fs::path& target, const fs::path& link);
// Makes link a symbolic link to the file target. False when none can be
// made, or when the system shows the one made as the file itself rather than
// as a link (Windows without the right to make links; Wine, where the host
// makes it).
bool MakeFileLink(const fs::path& target, const fs::path& link);
// Whether this is a Windows program running under Wine.
bool UnderWine();

#ifdef _WIN32
// While it lives, the file is held open as the running game holds its files:
// others may read it but neither replace nor delete it (Windows' sharing
// modes). Windows has no per-process limit on file sizes; a save that
// can't replace its file is what fails there.
class HeldOpen {
 public:
  explicit HeldOpen(const fs::path& file);
  ~HeldOpen();
  HeldOpen(const HeldOpen&) = delete;
  HeldOpen& operator=(const HeldOpen&) = delete;

 private:
  void* handle_;
};
#else
// While it lives, this process can't write a file beyond the given size: a
// write past it fails with "file too large", as a full disk makes writes fail.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(uint64_t bytes);
  ~FileSizeLimit();
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  uint64_t soft_ = 0, hard_ = 0;
  void (*signal_)(int) = nullptr;
};
#endif

// While it lives, a file system of its own of about the given size (a
// tmpfs) is mounted on the folder, which must exist and be empty: a disk the
// test can fill. Linux: mount(2), which needs the right to mount; Wine: the
// host's mount. mounted() says whether that worked, why() why not.
class SmallDisk {
 public:
  SmallDisk(const fs::path& at, uint64_t bytes);
  ~SmallDisk();
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;
  bool mounted() const { return mounted_; }
  const std::string& why() const { return why_; }

 private:
  fs::path at_;
  bool mounted_ = false;
  std::string why_;
};

// Every file and folder under root, as sorted relative paths.
std::vector<std::string> ListTree(const fs::path& root);

// The real metadata snapshot, or nothing when it is absent.
std::optional<fs::path> RealIndexArchive();

}  // namespace vexlar::test
