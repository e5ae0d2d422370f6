// The cache command: cache import, which adds archives the player already
// downloaded to the download cache.
#include <iostream>

#include "app/app.h"
#include "cli/cli.h"
#include "util/files.h"
#include "util/format.h"
#include "version/version.h"

namespace vexlar {

namespace {

// The noun follows the count: 1 gives "1 archive", while 0 and 2 give "0 archives" and "2
// archives".
std::string archives(int64_t n) { return Sprintf("%d %s", n, n == 1 ? "archive" : "archives"); }

}  // namespace

int cmdCache(App& app, const std::vector<std::string>& args) {
  // args[0] is the command word, so three entries mean at least one path. Checked before
  // requireIndex, so that a mistyped command doesn't start an index download.
  if (args.size() < 3 || args[1] != "import") {
    return reportError(Error("usage: vexlar cache import <file or folder>..."));
  }
  if (int code = requireIndex(app); code != 0) return code;
  std::vector<fs::path> paths;
  for (size_t i = 2; i < args.size(); ++i) paths.push_back(PathFromUTF8(args[i]));
  std::vector<fs::path> skipped;
  auto imported = app.ImportArchives(paths, skipped);
  if (!imported) return reportError(imported.error());
  std::string out;
  for (const auto& m : imported->matched) {
    // A match that added nothing gets no line of its own, but still counts in the total below.
    if (m.added == 0) continue;
    // Relies on each match holding at least one release; of several, the first is named.
    const Module& r = m.releases.front();
    out += Sprintf("Added %s %s (%s)\n", r.Name.empty() ? r.Identifier : r.Name, dispVer(r.Version),
                   m.file.filename().string());
  }
  int64_t matched = static_cast<int64_t>(imported->matched.size());
  out += Sprintf("%s matched a release of the index, %s matched none.\n", archives(matched),
                 archives(imported->unmatched));
  std::cout << out;
  std::cout.flush();
  // Skipped files and problems are warnings only: the exit code stays 0.
  for (const auto& f : skipped) std::cerr << Sprintf("Warning: %s is no zip archive; skipped\n", f.string());
  for (const auto& p : imported->problems) std::cerr << "Warning: " << p << "\n";
  return 0;
}

}  // namespace vexlar
