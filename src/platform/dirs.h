#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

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

// An environment variable; empty when unset.
std::string Getenv(const char* name);

}  // namespace vexlar
