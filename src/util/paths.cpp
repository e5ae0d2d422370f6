/*
 * Works on paths as text, without asking the disk whether anything exists. Cleaning splits a path
 * into elements and joins the kept ones again, and BaseName builds on it. GamePath instead refuses
 * unwanted text and passes the rest on uncleaned.
 */
#include "util/paths.h"

#include <vector>

namespace vexlar {

std::string CleanPath(std::string_view path) { return CleanPathWith(path, '/'); }

std::string CleanPathWith(std::string_view path, char sep) {
  if (path.empty()) return ".";
  bool rooted = path[0] == sep;
  std::vector<std::string_view> parts;
  size_t i = 0;
  while (i < path.size()) {
    size_t j = path.find(sep, i);
    if (j == std::string_view::npos) j = path.size();
    std::string_view el = path.substr(i, j - i);
    i = j + 1;
    if (el.empty() || el == ".") continue;
    if (el == "..") {
      // A ".." removes the element before it, unless that is itself a kept "..". With nothing to
      // remove it is dropped at the root and kept otherwise: "/../a" gives "/a", "../a" stays.
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(el);
      }
      continue;
    }
    parts.push_back(el);
  }
  std::string out = rooted ? std::string(1, sep) : "";
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k > 0) out += sep;
    out += parts[k];
  }
  if (out.empty()) return ".";
  return out;
}

std::optional<std::filesystem::path> GamePath(const std::filesystem::path& game, std::string_view rel) {
  if (rel.empty() || rel.front() == '/') return std::nullopt;
  // The length 3 is needed to include the NUL in the search set.
  if (rel.find_first_of(std::string_view("\\:\0", 3)) != std::string_view::npos) return std::nullopt;
  size_t i = 0;
  while (i <= rel.size()) {
    size_t j = rel.find('/', i);
    if (j == std::string_view::npos) j = rel.size();
    // Whole elements are compared, so "..hidden" and "a..b" pass.
    if (rel.substr(i, j - i) == "..") return std::nullopt;
    i = j + 1;
  }
  return game / std::filesystem::path(std::string(rel));
}

void AddAncestors(std::string_view path, std::set<std::string>& out) {
  for (size_t slash = path.rfind('/'); slash != std::string_view::npos; slash = path.rfind('/')) {
    path = path.substr(0, slash);
    out.emplace(path);
  }
}

std::string BaseName(std::string_view path) {
  std::string clean = CleanPath(path);
  // Cutting after the last slash would leave the root empty.
  if (clean == "/") return clean;
  size_t slash = clean.rfind('/');
  return slash == std::string::npos ? clean : clean.substr(slash + 1);
}

}  // namespace vexlar
