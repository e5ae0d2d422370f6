/*
 * Cleans and judges paths as text alone, without asking the disk. The cleaning functions each work
 * out a root and hand what follows it to cleanElements. InRecordsFolder and BaseName clean first
 * and then cut out one element, while GamePath and WindowsNameProblem split the raw text at '/' so
 * that they judge what the caller really gave.
 */
#include "util/paths.h"

#include <algorithm>
#include <vector>

#include "util/files.h"
#include "util/format.h"
#include "util/unicode.h"

namespace vexlar {

namespace {

// The elements of a path, cleaned: empty ones and "." dropped, ".." taken
// back against the element before it (kept at the front of a relative path,
// dropped at a root), joined after prefix with sep.
std::string cleanElements(std::string_view path, char sep, bool rooted, std::string prefix) {
  // Views into path, so the caller's text must live until they are joined below.
  std::vector<std::string_view> parts;
  while (!path.empty()) {
    size_t j = path.find(sep);
    std::string_view el = path.substr(0, j);
    path = j == std::string_view::npos ? std::string_view() : path.substr(j + 1);
    if (el.empty() || el == ".") continue;
    if (el == "..") {
      // A kept ".." can't be taken back by the next one: "a/../../b" gives "../b", and "../../a"
      // stays as it is.
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(el);
      }
      continue;
    }
    parts.push_back(el);
  }
  std::string out = std::move(prefix);
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k > 0) out += sep;
    out += parts[k];
  }
  // Only a path with no prefix can end up empty: "a/.." gives ".", while "/.." gives "/".
  return out.empty() ? "." : out;
}

}  // namespace

std::string CleanPath(std::string_view path) { return CleanPathWith(path, '/'); }

std::string CleanPathWith(std::string_view path, char sep) {
  bool rooted = !path.empty() && path[0] == sep;
  return cleanElements(path, sep, rooted, rooted ? std::string(1, sep) : "");
}

std::string CleanWindowsPath(std::string_view path) {
  std::string p(path);
  for (char& c : p) {
    if (c == '/') c = '\\';
  }
  auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
  std::string root;
  size_t at = 0;
  bool rooted = false;
  if (p.starts_with("\\\\")) {
    // \\server\share: both names belong to the root.
    size_t server = p.find('\\', 2);
    size_t share = server == std::string::npos ? std::string::npos : p.find('\\', server + 1);
    // The root ends before the separator after the share, so ".." can't climb out of it:
    // \\server\share\..\x gives \\server\share\x. With no such separator the whole text is the
    // root.
    at = share == std::string::npos ? p.size() : share;
    root = p.substr(0, at);
    rooted = true;
  } else if (p.size() >= 2 && letter(p[0]) && p[1] == ':') {
    root = p.substr(0, 2);
    at = 2;
    // "C:x" is relative to the drive's current folder, so it gets no separator and keeps a leading
    // "..".
    rooted = p.size() > 2 && p[2] == '\\';
  } else {
    rooted = p.starts_with('\\');
  }
  return cleanElements(std::string_view(p).substr(at), '\\', rooted, root + (rooted ? "\\" : ""));
}

std::optional<std::filesystem::path> GamePath(const std::filesystem::path& game, std::string_view rel) {
  if (rel.empty() || rel.front() == '/') return std::nullopt;
  // The length is given because the NUL in the literal would otherwise end the set early.
  if (rel.find_first_of(std::string_view("\\:\0", 3)) != std::string_view::npos) return std::nullopt;
  size_t i = 0;
  // With <=, the empty element after a trailing slash is visited too; i then passes the size and
  // the loop ends before substr could throw.
  while (i <= rel.size()) {
    size_t j = rel.find('/', i);
    if (j == std::string_view::npos) j = rel.size();
    // Whole elements are compared: "a..b" passes, but "a/../b" is refused even though it stays
    // inside.
    if (rel.substr(i, j - i) == "..") return std::nullopt;
    i = j + 1;
  }
  return game / PathFromUTF8(rel);
}

bool InRecordsFolder(std::string_view rel) {
  std::string p(rel);
  std::replace(p.begin(), p.end(), '\\', '/');
  // Cleaning first finds the folder behind detours such as "x/../CKAN/y".
  std::string clean = CleanPath(p);
  std::string_view first = std::string_view(clean).substr(0, clean.find('/'));
  // On Windows a colon starts a stream name, and dots and spaces at the end of a name are dropped,
  // so "CKAN. " and "CKAN:x" both count as "CKAN".
  first = first.substr(0, first.find(':'));
  while (!first.empty() && (first.back() == '.' || first.back() == ' ')) first.remove_suffix(1);
  for (std::string_view records : {"Vexlar", "Skerrow", "CKAN"}) {
    if (EqualFold(first, records)) return true;
  }
  return false;
}

std::optional<std::string> WindowsNameProblem(std::string_view rel) {
  static const std::set<std::string, std::less<>> devices = {
      "CON",  "PRN",  "AUX",  "NUL",  "CONIN$", "CONOUT$", "COM0", "COM1", "COM2", "COM3", "COM4", "COM5", "COM6",
      "COM7", "COM8", "COM9", "LPT0", "LPT1",   "LPT2",    "LPT3", "LPT4", "LPT5", "LPT6", "LPT7", "LPT8", "LPT9",
      // COM and LPT with superscript digits 1 to 3 are devices too.
      "COM\xC2\xB9", "COM\xC2\xB2", "COM\xC2\xB3", "LPT\xC2\xB9", "LPT\xC2\xB2", "LPT\xC2\xB3"};
  size_t i = 0;
  while (i <= rel.size()) {
    size_t j = rel.find('/', i);
    if (j == std::string_view::npos) j = rel.size();
    std::string_view name = rel.substr(i, j - i);
    i = j + 1;
    for (char c : name) {
      // Without the cast, the bytes of non-ASCII names would be negative where char is signed, and
      // be taken for control characters.
      if (static_cast<unsigned char>(c) < 0x20 || std::string_view("<>:\"|?*\\").find(c) != std::string_view::npos) {
        return "a character Windows doesn't allow in names";
      }
    }
    if (!name.empty() && (name.back() == '.' || name.back() == ' ') && name != "." && name != "..") {
      return "a name ending in a dot or a space";
    }
    // The device names count with any extension, and with spaces before it.
    std::string stem(name.substr(0, name.find('.')));
    while (!stem.empty() && stem.back() == ' ') stem.pop_back();
    // Only ASCII letters are raised, which leaves the superscript bytes intact: "nul .txt" is
    // looked up as "NUL".
    for (char& c : stem) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    if (devices.contains(stem)) return Sprintf("%q, a name Windows keeps for a device", std::string(name));
  }
  return std::nullopt;
}

void AddAncestors(std::string_view path, std::set<std::string>& out) {
  // "a/b/c" adds "a/b" and "a", never the path itself; what out already holds stays.
  for (size_t slash = path.rfind('/'); slash != std::string_view::npos; slash = path.rfind('/')) {
    path = path.substr(0, slash);
    out.emplace(path);
  }
}

std::string BaseName(std::string_view path) {
  bool windows = path.starts_with("\\\\") ||
                 (path.size() >= 2 && path[1] == ':' && ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z')));
  char sep = windows ? '\\' : '/';
  std::string clean = windows ? CleanWindowsPath(path) : CleanPath(path);
  if (clean.empty() || clean.back() == sep) return clean;  // a root
  size_t slash = clean.rfind(sep);
  return slash == std::string::npos ? clean : clean.substr(slash + 1);
}

}  // namespace vexlar
