#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vexlar {

// The user's folders as the platform names them; nothing when it can't.
// Linux: $XDG_CONFIG_HOME or ~/.config, $XDG_CACHE_HOME or ~/.cache (a
// relative XDG value is refused); macOS: ~/Library/Application Support and
// ~/Library/Caches; Windows: %AppData% and %LocalAppData% (a relative value
// refused too).
std::optional<std::filesystem::path> UserConfigDir();
std::optional<std::filesystem::path> UserCacheDir();
std::optional<std::filesystem::path> HomeDir();

// The system the program was built for: "windows", "darwin" or "linux".
std::string PlatformName();

// A folder of this computer as typed or given by a dialog, cleaned as its
// platform writes paths (CleanWindowsPath on Windows, CleanPath elsewhere).
std::string CleanFolder(std::string_view path);
// Whether two cleaned folders name the same one: Windows compares names
// without regard to letter case.
bool SameFolderName(std::string_view a, std::string_view b);

// Where this system's Steam keeps its own folder, in the order to look; how
// paths are joined there (and cleaned); whether two found folders are one
// reached twice (exact text when not given).
struct SteamPlaces {
  std::vector<std::string> roots;
  std::function<std::string(const std::vector<std::string>&)> join;
  std::function<bool(const std::string&, const std::string&)> sameFolder;
};
// Windows: windowsSteamRoots; macOS: ~/Library/Application Support/Steam;
// Linux: ~/.steam/steam, ~/.local/share/Steam and the Flatpak's. Empty roots
// when there is no home folder.
SteamPlaces SteamFolders();

// The Steam folders of Windows: %ProgramFiles(x86)%\Steam, %ProgramFiles%\Steam
// (each when the variable is set) and C:\Program Files (x86)\Steam.
std::vector<std::string> windowsSteamRoots(const std::function<std::string(const char*)>& getenv);
// Go's filepath.Join on Windows: backslashes, doubled separators and "." and
// ".." elements cleaned, letter case kept.
std::string windowsJoin(const std::vector<std::string>& parts);

// An environment variable; empty when unset.
std::string Getenv(const char* name);

}  // namespace vexlar
