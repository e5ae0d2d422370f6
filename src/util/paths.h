#pragma once

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace vexlar {

// Lexical path cleaning with '/' separators: repeated separators folded, "."
// elements dropped, ".." elements resolved against what precedes them, no
// trailing separator; the empty path becomes ".".
std::string CleanPath(std::string_view path);
// The same cleaning with another separator (Windows paths use '\\').
std::string CleanPathWith(std::string_view path, char sep);
// A Windows path cleaned the same way: '/' and '\\' both separate and '\\'
// joins; a drive ("C:\\"), a share ("\\\\server\\share") or a leading '\\'
// roots it, and ".." never climbs above its root.
std::string CleanWindowsPath(std::string_view path);

// The disk path of a game-relative path (forward slashes) taken from stored
// or downloaded text, or nothing when the text could point outside the game
// folder: empty, absolute, with a backslash, a drive letter or any colon, a
// NUL, or a ".." element.
std::optional<std::filesystem::path> GamePath(const std::filesystem::path& game, std::string_view rel);

// Whether a game-relative path is, or lies in, the folder where a mod
// manager keeps its records: Vexlar's own, Skerrow (its former name, moved to
// Vexlar's on first use) or CKAN (the other manager's). Names are compared as
// the players' file systems may compare them: after lexical cleaning, without
// regard to case (Unicode simple folding), without the trailing dots and
// spaces Windows drops, and up to a colon, where a Windows stream name starts.
bool InRecordsFolder(std::string_view rel);

// Why Windows can't hold a file at this game-relative path, or nothing when
// it can: an element that is a device name (CON, NUL, COM1, ... with or
// without an extension), ends in a dot or a space, or has one of <>:"|?*
// or a control character.
std::optional<std::string> WindowsNameProblem(std::string_view rel);

// Adds every folder above a slash-separated path ("a/b/c" gives "a/b" and "a").
void AddAncestors(std::string_view path, std::set<std::string>& out);

// The last element of a path after cleaning ("/" for the root); a path with
// a drive letter or a share is a Windows one ("C:\\Games\\KSP" gives "KSP").
std::string BaseName(std::string_view path);

}  // namespace vexlar
