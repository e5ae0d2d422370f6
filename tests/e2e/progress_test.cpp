// The live progress line: the real binary under a pseudo-terminal, with
// bodies the loopback server sends slowly; output to a pipe stays as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "support/archives.h"
#include "support/cli_world.h"
#include "util/format.h"

namespace vexlar::test {
namespace {

using namespace std::chrono_literals;

constexpr size_t kPieces = 8;

std::string item(const std::string& name, const std::string& version) {
  return Sprintf("%s %-8s %-32s %-12s %s %s\n", "   ", "install", name, version, "requested",
                 "(127.0.0.1, size unknown)");
}

// Bytes that do not compress, so the zip is as big as its file.
std::string noise(size_t n) {
  std::string s(n, '\0');
  uint32_t x = 12345;
  for (auto& c : s) {
    x = x * 1664525u + 1013904223u;
    c = static_cast<char>(x >> 24);
  }
  return s;
}

// Every piece of terminal output between carriage returns and line feeds,
// "erase to end of line" taken out: the log lines and each redraw.
std::vector<std::string> pieces(const std::string& raw) {
  std::vector<std::string> out;
  std::string cur;
  for (size_t i = 0; i < raw.size(); ++i) {
    if (raw.compare(i, 3, "\x1b[K") == 0) {
      i += 2;
    } else if (raw[i] == '\r' || raw[i] == '\n') {
      if (!cur.empty()) out.push_back(cur);
      cur.clear();
    } else {
      cur += raw[i];
    }
  }
  if (!cur.empty()) out.push_back(cur);
  return out;
}

// The percentage a redraw such as "[####....]  48%  ..." shows, or -1.
int percentOf(const std::string& piece) {
  size_t close = piece.find(']');
  if (!piece.starts_with('[') || close == std::string::npos) return -1;
  size_t i = piece.find_first_not_of(' ', close + 1);
  if (i == std::string::npos) return -1;
  size_t j = piece.find_first_not_of("0123456789", i);
  if (j == i || j == std::string::npos || piece[j] != '%') return -1;
  return std::stoi(piece.substr(i, j - i));
}

// What the terminal shows once everything is written. Only text, carriage
// return, line feed and "erase to end of line" are expected; anything else
// (a colour, say) fails the test.
std::string screen(const std::string& raw) {
  std::vector<std::string> lines(1);
  size_t row = 0, col = 0;
  for (size_t i = 0; i < raw.size(); ++i) {
    char c = raw[i];
    std::string& line = lines[row];
    if (raw.compare(i, 3, "\x1b[K") == 0) {
      if (line.size() > col) line.resize(col);
      i += 2;
    } else if (c == '\r') {
      col = 0;
    } else if (c == '\n') {
      if (++row == lines.size()) lines.emplace_back();
    } else if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
      ADD_FAILURE() << "unexpected control byte " << static_cast<int>(c) << " in " << Quote(raw);
    } else {
      if (line.size() <= col) line.resize(col + 1, ' ');
      line[col++] = c;
    }
  }
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) out += (i ? "\n" : "") + lines[i];
  return out;
}

// Hands out the pieces of a paced body: the next one only once the terminal
// has shown one more percentage, so that the pieces get redraws of their own
// however slow the machine is. A redraw that never comes opens the gate after
// a while: the checks then fail instead of the test hanging.
class RedrawGate {
 public:
  void shown(size_t distinct) {
    std::lock_guard lock(mu_);
    shown_ = distinct;
    cv_.notify_all();
  }
  void waitFor(size_t distinct) {
    std::unique_lock lock(mu_);
    if (!cv_.wait_for(lock, 20s, [&] { return open_ || shown_ >= distinct; })) open_ = true;
  }
  void open() {
    std::lock_guard lock(mu_);
    open_ = true;
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  size_t shown_ = 0;
  bool open_ = false;
};

struct TermRun {
  int code = -1;
  std::string raw;
};

// Runs vexlar under a terminal cols wide while the server sends path's body
// in kPieces pieces, or drops the connection after cutAfter of them. Gated,
// each piece waits for a redraw of the ones before; otherwise each waits
// 100 ms, which still spans several polls of the job.
TermRun runPaced(CliWorld& w, const std::string& path, const std::string& body, const std::vector<std::string>& args,
                 const std::map<std::string, std::string>& env, int cols, bool gated, size_t cutAfter = kPieces) {
  auto gate = std::make_shared<RedrawGate>();
  size_t piece = (body.size() + kPieces - 1) / kPieces;
  w.server.paced(path, body, piece, [gate, piece, gated, cutAfter](size_t sent) {
    if (gated) {
      gate->waitFor(sent / piece);
    } else {
      std::this_thread::sleep_for(100ms);
    }
    return sent / piece < cutAfter;
  });
  TermRun r;
  TerminalProcess p(VEXLAR_BIN, args, env, cols);
  std::set<int> seen;
  while (p.read(r.raw, 50ms)) {
    for (const auto& s : pieces(r.raw)) {
      if (int pc = percentOf(s); pc >= 0) seen.insert(pc);
    }
    gate->shown(seen.size());
  }
  gate->open();
  r.code = p.wait(r.raw);
  return r;
}

struct Case {
  int cols;
  std::map<std::string, std::string> env;
  bool redraws;
};

// What the terminal got for a command that gave `pipe` with its output to
// pipes; its body came in `shown` pieces that each had to be drawn.
void checkTerminal(const TermRun& t, const RunResult& pipe, const Case& c, size_t shown) {
  // Both streams go to the one terminal, standard error last.
  const std::string pipeOut = pipe.out + pipe.err;
  EXPECT_EQ(t.code, pipe.code) << t.raw;
  // The line is gone at the end: the screen holds the log as a pipe gets it.
  EXPECT_EQ(screen(t.raw), pipeOut) << Quote(t.raw);
  if (!c.redraws) {
    std::string plain = t.raw;
    for (size_t at; (at = plain.find("\r\n")) != std::string::npos;) plain.erase(at, 1);
    EXPECT_EQ(plain, pipeOut) << Quote(t.raw);
    return;
  }
  std::set<std::string> logLines;
  for (const auto& s : pieces(pipeOut)) logLines.insert(s);
  std::vector<int> percents;
  bool bytes = false, speed = false;
  for (const auto& s : pieces(t.raw)) {
    if (logLines.contains(s)) continue;
    EXPECT_TRUE(s.starts_with("[")) << Quote(s);
    EXPECT_LT(s.size(), static_cast<size_t>(c.cols)) << Quote(s);  // so it never wraps
    if (int pc = percentOf(s); pc >= 0) percents.push_back(pc);
    bytes = bytes || s.find(" of ") != std::string::npos;
    speed = speed || s.ends_with("/s");
  }
  size_t redraws = 0;
  for (size_t at = 0; (at = t.raw.find("\r[", at)) != std::string::npos; ++at) ++redraws;
  EXPECT_GE(redraws, shown) << Quote(t.raw);
  EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end())) << Quote(t.raw);
  EXPECT_GE(std::set<int>(percents.begin(), percents.end()).size(), shown) << Quote(t.raw);
  EXPECT_TRUE(bytes) << Quote(t.raw);
  // Seven polls apart at least, the later redraws know the speed; a narrow
  // terminal drops it first.
  if (c.cols >= 80 && shown >= kPieces - 1) {
    EXPECT_TRUE(speed) << Quote(t.raw);
  }
}

// One mod, Big, whose archive is a few hundred KB.
struct BigWorld : CliWorld {
  std::string zip;
  BigWorld() {
    std::string data = noise(300000);
    addMod("Big", "1.0", {{"GameData/Big/big.bin", data}});
    zip = MakeZip({{"GameData/Big/big.bin", data, false}});
    publish();
    useGame(GameFixture{.readme = "Version 1.12.5\n"});
  }
};

const std::string kInstallOut =
    item("Big", "1.0") + "Downloading Big 1.0 (size unknown)\nInstalling Big 1.0 (1 files)\nDone\n";

TEST(ProgressLine, PipesGetExactlyTheLog) {
  BigWorld w;
  auto refresh = w.run({"refresh"});
  ASSERT_EQ(refresh.code, 0) << refresh.err;
  EXPECT_EQ(refresh.out, "Downloading mod index from " + w.repoURL + "\nReading mod index\nIndex ready: 1 mods\n");
  w.server.paced("/mods/Big-1.0.zip", w.zip, w.zip.size() / kPieces, [](size_t) {
    std::this_thread::sleep_for(100ms);  // several polls of the job
    return true;
  });
  auto install = w.run({"install", "Big", "-y"});
  ASSERT_EQ(install.code, 0) << install.err;
  EXPECT_EQ(install.out, kInstallOut);
  EXPECT_EQ(install.err, "");
}

TEST(ProgressLine, RedrawsOnATerminalAndLeavesOnlyTheLog) {
  const std::map<std::string, std::string> xterm{{"TERM", "xterm-256color"}};
  const Case cases[] = {
      {80, xterm, true},
      {40, xterm, true},
      {80, {{"TERM", "xterm-256color"}, {"NO_COLOR", "1"}}, true},
      {80, {{"TERM", "dumb"}}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Sprintf("%d columns, TERM=%s, NO_COLOR=%s", c.cols, c.env.at("TERM"),
                         c.env.contains("NO_COLOR") ? c.env.at("NO_COLOR") : ""));
    BigWorld w;
    std::map<std::string, std::string> env = w.home.env();
    env.insert(c.env.begin(), c.env.end());
    auto pipeRefresh = w.run({"refresh"});
    ASSERT_EQ(pipeRefresh.code, 0) << pipeRefresh.err;

    // A refresh reports no progress of its own: the line follows the download.
    TermRun refresh = runPaced(w, "/meta.tar.gz", MakeRepo(w.ckans, w.counts), {"refresh"}, env, c.cols, c.redraws);
    checkTerminal(refresh, pipeRefresh, c, kPieces - 1);

    TermRun install = runPaced(w, "/mods/Big-1.0.zip", w.zip, {"install", "Big", "-y"}, env, c.cols, c.redraws);
    checkTerminal(install, {0, kInstallOut, ""}, c, kPieces - 1);
    EXPECT_EQ(ReadAll(w.game / "GameData" / "Big" / "big.bin").size(), 300000u);

    // A first download cut off half-way fails with no log line after the
    // redraws: the line still goes before the error.
    CliWorld fresh;
    std::string repo = MakeRepo(fresh.ckans, fresh.counts);
    size_t piece = (repo.size() + kPieces - 1) / kPieces;
    fresh.server.paced("/meta.tar.gz", repo, piece, [piece](size_t sent) { return sent / piece < kPieces / 2; });
    env = fresh.home.env();
    env.insert(c.env.begin(), c.env.end());
    auto pipeCut = fresh.run({"refresh"});
    ASSERT_EQ(pipeCut.code, 1);
    ASSERT_TRUE(pipeCut.err.ends_with(". Check your internet connection and try again\n")) << pipeCut.err;
    TermRun cut = runPaced(fresh, "/meta.tar.gz", repo, {"refresh"}, env, c.cols, c.redraws, kPieces / 2);
    checkTerminal(cut, pipeCut, c, kPieces / 2);
  }
}

}  // namespace
}  // namespace vexlar::test
