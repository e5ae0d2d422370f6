/*
 * Works out where the user's home, settings, cache and Steam folders are from environment
 * variables and fixed names below the home folder. An unset and an empty variable count the same,
 * since Getenv gives an empty string for both. The macOS and Linux folders rest on HomeDir unless
 * an XDG variable names one; Windows reads a separate variable for settings and for cache. Paths
 * are only put together here: no folder is created.
 */
#include "platform/dirs.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <pwd.h>
#include <unistd.h>
#endif

#include <cstdlib>

#include "util/files.h"
#include "util/paths.h"
#include "util/unicode.h"

namespace vexlar {

namespace fs = std::filesystem;

std::string Getenv(const char* name) {
#ifdef _WIN32
  // The wide environment: the narrow one is in the ANSI code page.
  std::u16string wide = ToUTF16(name);
  // wchar_t has 16 bits on Windows, so the casts here and below change the type and not the units.
  const wchar_t* v = _wgetenv(reinterpret_cast<const wchar_t*>(wide.c_str()));
  return v ? FromUTF16(reinterpret_cast<const char16_t*>(v)) : std::string();
#else
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
#endif
}

std::string PlatformName() {
#if defined(_WIN32)
  return "windows";
#elif defined(__APPLE__)
  return "darwin";
#else
  return "linux";
#endif
}

std::string CleanFolder(std::string_view path) {
  return PlatformName() == "windows" ? CleanWindowsPath(path) : CleanPath(path);
}

bool SameFolderName(std::string_view a, std::string_view b) {
  return PlatformName() == "windows" ? EqualFold(a, b) : a == b;
}

std::optional<fs::path> HomeDir() {
#ifdef _WIN32
  std::string home = Getenv("USERPROFILE");
#else
  std::string home = Getenv("HOME");
  if (home.empty()) {
    // A process started without HOME still gets a folder, from the user database entry of its real
    // user id.
    if (const passwd* pw = getpwuid(getuid()); pw != nullptr && pw->pw_dir != nullptr) home = pw->pw_dir;
  }
#endif
  if (home.empty()) return std::nullopt;
  return PathFromUTF8(home);
}

namespace {

[[maybe_unused]] std::optional<fs::path> xdgDir(const char* var, const char* fallback) {
  std::string dir = Getenv(var);
  if (!dir.empty()) {
    fs::path p = PathFromUTF8(dir);
    // A relative value ends the search: XDG_CONFIG_HOME=conf gives nothing, not ~/.config.
    if (!p.is_absolute()) return std::nullopt;
    return p;
  }
  auto home = HomeDir();
  if (!home) return std::nullopt;
  return *home / fallback;
}

}  // namespace

#ifdef _WIN32
namespace {

// An application-data folder; a relative one is refused, as a relative XDG
// folder is on Linux: it would mean another folder wherever the program starts.
std::optional<fs::path> appDataDir(const char* var) {
  fs::path p = PathFromUTF8(Getenv(var));
  if (p.empty() || !p.is_absolute()) return std::nullopt;
  return p;
}

}  // namespace
#endif

std::optional<fs::path> UserConfigDir() {
#if defined(_WIN32)
  return appDataDir("AppData");
#elif defined(__APPLE__)
  auto home = HomeDir();
  if (!home) return std::nullopt;
  return *home / "Library" / "Application Support";
#else
  return xdgDir("XDG_CONFIG_HOME", ".config");
#endif
}

std::optional<fs::path> UserCacheDir() {
#if defined(_WIN32)
  return appDataDir("LocalAppData");
#elif defined(__APPLE__)
  auto home = HomeDir();
  if (!home) return std::nullopt;
  return *home / "Library" / "Caches";
#else
  return xdgDir("XDG_CACHE_HOME", ".cache");
#endif
}

std::vector<std::string> windowsSteamRoots(const std::function<std::string(const char*)>& getenv) {
  std::vector<std::string> roots;
  for (const char* var : {"ProgramFiles(x86)", "ProgramFiles"}) {
    std::string v = getenv(var);
    if (!v.empty()) roots.push_back(windowsJoin({v, "Steam"}));
  }
  // When ProgramFiles(x86) already holds C:\Program Files (x86), this repeats the first root, so
  // the list may name a folder twice; it is never empty.
  roots.push_back(windowsJoin({"C:\\Program Files (x86)", "Steam"}));
  return roots;
}

std::string windowsJoin(const std::vector<std::string>& parts) {
  std::string joined;
  for (const auto& p : parts) {
    if (p.empty()) continue;
    // The separator goes only between parts: {"", "Steam"} gives Steam and not \Steam, which would
    // start at the drive's root.
    if (!joined.empty()) joined += '\\';
    joined += p;
  }
  if (joined.empty()) return "";
  return CleanWindowsPath(joined);
}

SteamPlaces SteamFolders() {
  SteamPlaces s;
#if defined(_WIN32)
  s.roots = windowsSteamRoots([](const char* v) { return Getenv(v); });
  s.join = windowsJoin;
#else
  auto home = HomeDir();
  // Without a home, join and sameFolder stay empty too, and calling an empty std::function throws,
  // so look at roots first.
  if (!home) return s;
#if defined(__APPLE__)
  s.roots = {(*home / "Library" / "Application Support" / "Steam").string()};
#else
  s.roots = {(*home / ".steam" / "steam").string(), (*home / ".local" / "share" / "Steam").string(),
             (*home / ".var" / "app" / "com.valvesoftware.Steam" / ".local" / "share" / "Steam").string()};
#endif
  s.join = [](const std::vector<std::string>& parts) {
    std::filesystem::path p;
    // An absolute part replaces what came before it: {"/a", "/b"} gives /b.
    for (const auto& part : parts) p /= part;
    return p.lexically_normal().string();
  };
  // ~/.steam/steam is usually a link to one of the other roots.
  s.sameFolder = [](const std::string& a, const std::string& b) {
    std::error_code ec;
    // With ec, a folder that can't be reached compares as different instead of throwing.
    return std::filesystem::equivalent(a, b, ec);
  };
#endif
  return s;
}

}  // namespace vexlar
