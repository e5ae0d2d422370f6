#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace vexlar {

// The user's folders as the platform names them; nothing when it can't.
// Linux: $XDG_CONFIG_HOME or ~/.config, $XDG_CACHE_HOME or ~/.cache (a
// relative XDG value is refused); macOS: ~/Library/Application Support and
// ~/Library/Caches; Windows: %AppData% and %LocalAppData%.
std::optional<std::filesystem::path> UserConfigDir();
std::optional<std::filesystem::path> UserCacheDir();
std::optional<std::filesystem::path> HomeDir();

// The system the program was built for: "windows", "darwin" or "linux".
std::string PlatformName();

// An environment variable; empty when unset.
std::string Getenv(const char* name);

}  // namespace vexlar
