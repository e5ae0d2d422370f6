/*
 * Decides whether a release may be fetched from a public archive's copy, and builds that copy's
 * address from the release's metadata alone, with no network access. ArchiveCopyURL first puts the
 * release's licences through FreeToPassOn, which looks each one up in a fixed table, then checks
 * the hash. Only then does it assemble the address, with identifier and version escaped by
 * pathPart. A release that fails a check yields nullopt rather than an error.
 */
#include "install/archive_copy.h"

#include <algorithm>
#include <cctype>
#include <iterator>

#include "util/format.h"

namespace vexlar {

namespace {

// The licence names of the metadata format but "restricted" and "unknown"
// (the last three are among those the real index uses).
constexpr std::string_view kFree[] = {
    "Apache",          "Apache-1.0",      "Apache-2.0",      "Artistic",        "Artistic-1.0",
    "Artistic-2.0",    "BSD-2-clause",    "BSD-3-clause",    "BSD-4-clause",    "ISC",
    "CC-BY",           "CC-BY-1.0",       "CC-BY-2.0",       "CC-BY-2.5",       "CC-BY-3.0",
    "CC-BY-4.0",       "CC-BY-SA",        "CC-BY-SA-1.0",    "CC-BY-SA-2.0",    "CC-BY-SA-2.5",
    "CC-BY-SA-3.0",    "CC-BY-SA-4.0",    "CC-BY-NC",        "CC-BY-NC-1.0",    "CC-BY-NC-2.0",
    "CC-BY-NC-2.5",    "CC-BY-NC-3.0",    "CC-BY-NC-4.0",    "CC-BY-NC-SA",     "CC-BY-NC-SA-1.0",
    "CC-BY-NC-SA-2.0", "CC-BY-NC-SA-2.5", "CC-BY-NC-SA-3.0", "CC-BY-NC-SA-4.0", "CC-BY-NC-ND",
    "CC-BY-NC-ND-1.0", "CC-BY-NC-ND-2.0", "CC-BY-NC-ND-2.5", "CC-BY-NC-ND-3.0", "CC-BY-NC-ND-4.0",
    "CC-BY-ND",        "CC-BY-ND-1.0",    "CC-BY-ND-2.0",    "CC-BY-ND-2.5",    "CC-BY-ND-3.0",
    "CC-BY-ND-4.0",    "CC0",             "CDDL",            "CPL",             "EFL-1.0",
    "EFL-2.0",         "Expat",           "MIT",             "GPL-1.0",         "GPL-2.0",
    "GPL-3.0",         "LGPL-2.0",        "LGPL-2.1",        "LGPL-3.0",        "GFDL-1.0",
    "GFDL-1.1",        "GFDL-1.2",        "GFDL-1.3",        "GFDL-NIV-1.0",    "GFDL-NIV-1.1",
    "GFDL-NIV-1.2",    "GFDL-NIV-1.3",    "LPPL-1.0",        "LPPL-1.1",        "LPPL-1.2",
    "LPPL-1.3c",       "MPL-1.1",         "MPL-2.0",         "OFL-1.1",         "Python-2.0",
    "QPL-1.0",         "W3C",             "Zlib",            "Zope",            "WTFPL",
    "Unlicense",       "public-domain",   "open-source",     "AFL-3.0",         "AGPL-3.0",
    "unrestricted",
};

// The match is exact and case-sensitive: "MIT" is found, "mit" is not.
bool free(std::string_view licence) { return std::find(std::begin(kFree), std::end(kFree), licence) != std::end(kFree); }

// The text as one part of an address's path: anything but letters, digits
// and "._~+-" is escaped, so that no version can reach another path.
std::string pathPart(std::string_view text) {
  std::string out;
  // Unsigned, because isalnum is undefined for negative values and a sign-extended byte would
  // print as more than two hex digits.
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '.' || c == '_' || c == '~' || c == '+' || c == '-') {
      out += static_cast<char>(c);
    } else {
      // A "/" becomes "%2F" and a space "%20".
      out += Sprintf("%%%02X", static_cast<unsigned>(c));
    }
  }
  return out;
}

}  // namespace

bool FreeToPassOn(const StringList& licences) {
  // all_of is true for an empty list, so that case is ruled out first.
  return !licences.empty() && std::all_of(licences.begin(), licences.end(), [](const std::string& l) { return free(l); });
}

std::optional<std::string> ArchiveCopyURL(const Module& m, std::string_view base) {
  while (base.ends_with('/')) base.remove_suffix(1);
  // A base of slashes alone is empty by now. The hash must be known to exist before it is
  // dereferenced below.
  if (base.empty() || !FreeToPassOn(m.License) || !m.DownloadHash) return std::nullopt;
  const std::string& sha1 = m.DownloadHash->SHA1;
  // The length test comes first, since begin() + 8 would run past a shorter string.
  if (sha1.size() < 8 || !std::all_of(sha1.begin(), sha1.begin() + 8, [](unsigned char c) { return std::isxdigit(c); })) {
    return std::nullopt;
  }
  std::string prefix = sha1.substr(0, 8);
  for (char& c : prefix) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  std::string version = m.Version;
  // Done before escaping, which would turn ":" into "%3A": version "1:2.0" gives "1-2.0".
  std::replace(version.begin(), version.end(), ':', '-');
  std::string item = pathPart(m.Identifier + "-" + version);
  return std::string(base) + "/" + item + "/" + prefix + "-" + item + ".zip";
}

}  // namespace vexlar
