// The HTTP API through the real binary in serve mode: the frame's guards and
// envelope, state and listings, planning and applying, game folders and
// settings.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "install/journal.h"
#include "platform/dirs.h"
#include "support/cli_world.h"
#include "support/raw_connection.h"
#include "support/served.h"

namespace vexlar::test {
namespace {

using nlohmann::json;

// Waits until no job runs (the start-up index download, for one).
json settled(Served& s) {
  // 1200 rounds of 50 ms give the jobs about a minute.
  for (int i = 0; i < 1200; ++i) {
    json st = s.api("state");
    if (st["jobs"].empty()) return st;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // ADD_FAILURE marks the test as failed but doesn't stop it, so the caller still gets a state to
  // work with.
  ADD_FAILURE() << "jobs still running";
  return s.api("state");
}

// The server's own reports of memory or thread faults end up on its error stream.
void expectCleanExit(Served& s) {
  // Tests call this last, so that the error stream covers all the requests they made.
  EXPECT_EQ(s.process().err().find("Sanitizer"), std::string::npos) << s.process().err();
}

TEST(Api, FrameGuardsAndEnvelope) {
  TempHome home;
  home.writeOfflineConfig();
  Served s(home.env());

  // The page carries the token whatever token header came with it.
  for (const std::string& token : {std::string(), std::string("wrong")}) {
    Answer page = s.get("/", {{"X-Vexlar-Token", token}});
    EXPECT_EQ(page.status, 200);
    EXPECT_EQ(page.contentType, "text/html; charset=utf-8");
    EXPECT_NE(page.body.find("content=\"" + s.token() + "\""), std::string::npos);
    EXPECT_EQ(page.body.find("__TOKEN__"), std::string::npos);
  }
  EXPECT_EQ(s.token().size(), 32u);

  // No other site may frame the page, nor may the page load anything but its
  // own files: every answer says so, refusals included.
  for (const auto& [path, headers] : std::vector<std::pair<std::string, std::map<std::string, std::string>>>{
           {"/", {}}, {"/app.js", {}}, {"/api/state", {}}, {"/api/state", {{"X-Vexlar-Token", "wrong"}}}}) {
    Answer a = s.get(path, headers);
    EXPECT_EQ(a.header("X-Frame-Options"), "DENY") << path;
    std::string policy = a.header("Content-Security-Policy");
    EXPECT_NE(policy.find("frame-ancestors 'none'"), std::string::npos) << path << ": " << policy;
    EXPECT_NE(policy.find("default-src 'self'"), std::string::npos) << path << ": " << policy;
    EXPECT_EQ(policy.find("unsafe"), std::string::npos) << path << ": " << policy;
  }

  struct Refused {
    std::string path;
    std::map<std::string, std::string> headers;
  };
  const std::string port = std::to_string(s.port());
  const Refused refused[] = {
      {"/api/state", {{"X-Vexlar-Token", ""}}},
      {"/api/state", {{"X-Vexlar-Token", "wrong"}}},
      {"/api/state", {{"X-Vexlar-Token", s.token() + "0"}}},
      {"/api/state", {{"Host", "attacker.example:" + port}}},
      {"/", {{"Host", "attacker.example:" + port}}},
      {"/", {{"Host", "127.0.0.1:1"}}},
      {"/api/ping", {{"Host", "127.0.0.1"}}},
  };
  for (const auto& r : refused) {
    Answer a = s.get(r.path, r.headers);
    EXPECT_EQ(a.status, 403) << r.path;
    EXPECT_EQ(a.body, "forbidden\n") << r.path;
  }
  EXPECT_EQ(s.get("/api/ping", {{"Host", "localhost:" + port}}).status, 200);

  for (const std::string path : {"/index.html", "/api/saves/", "/api/nope", "/api", "/fonts/none.woff2", "/ui/index.html",
                                 "/nope.js", "/fonts/app.js", "/ui/app.js", "/app.js/", "/style.css/x"}) {
    Answer a = s.get(path);
    EXPECT_EQ(a.status, 404) << path;
    EXPECT_EQ(a.body, "404 page not found\n") << path;
  }

  Answer getPlan = s.get("/api/plan");
  EXPECT_EQ(getPlan.status, 400);
  EXPECT_EQ(getPlan.contentType, "application/json");
  EXPECT_EQ(getPlan.body, "{\"error\":\"POST required\"}\n");
  EXPECT_EQ(s.request("PUT", "/api/plan", "{}", {}).json(), json({{"error", "POST required"}}));
  EXPECT_EQ(s.get("/api/cache/clear").json(), json({{"error", "POST required"}}));
  EXPECT_EQ(s.post("/api/ping", "").body, "{\"ok\":true}\n");
  EXPECT_EQ(s.request("DELETE", "/api/bye", "", {}).json(), json({{"ok", true}}));
  EXPECT_EQ(s.api("job?id=job999"), json({{"error", "no such job"}}));

  // Bodies: broken JSON fails with the reader's text; only the first value
  // counts; a value that runs past 16 MiB is cut there and fails.
  Answer empty = s.post("/api/instance/add", "");
  EXPECT_EQ(empty.status, 400);
  EXPECT_FALSE(empty.json()["error"].get<std::string>().empty());
  EXPECT_EQ(s.post("/api/instance/add", "{\"path\": 7}").status, 400);
  // A folder from the root (on Windows the root of a drive), as it is shown.
  const bool windows = PlatformName() == "windows";
  const std::string nowhere = windows ? "C:/nowhere" : "/nowhere", shown = windows ? "C:\\nowhere" : "/nowhere";
  const json notAGame = {{"error", shown + " does not look like a KSP folder (no GameData/Squad inside)"}};
  EXPECT_EQ(s.post("/api/instance/add", R"({"PATH": " )" + nowhere + R"( "} trailing words)").json(), notAGame);
  const size_t limit = 16 * 1024 * 1024;
  std::string padded = R"({"path": ")" + nowhere + R"("})" + std::string(limit, ' ');
  EXPECT_EQ(s.post("/api/instance/add", padded).json(), notAGame);
  std::string huge = R"({"path": ")" + std::string(limit, 'a') + R"("})";
  Answer cut = s.post("/api/instance/add", huge);
  EXPECT_EQ(cut.status, 400);
  EXPECT_EQ(cut.json()["error"].get<std::string>().find("does not look like"), std::string::npos);

  // Without a folder or an index.
  json st = s.api("state");
#ifdef _WIN32
  EXPECT_EQ(st["platform"], "windows");
#else
  EXPECT_EQ(st["platform"], "linux");
#endif
  EXPECT_EQ(st["instances"], json::array());
  EXPECT_TRUE(st["current"].is_null());
  EXPECT_EQ(st["detected"], json::array());
  EXPECT_EQ(st["index"]["loaded"], false);
  EXPECT_FALSE(st["index"]["error"].get<std::string>().empty());
  EXPECT_TRUE(st["settings"]["criteria"].is_null());
  EXPECT_EQ(st["settings"]["same_patch"], false);
  EXPECT_EQ(st["settings"]["known_versions"], json::array());
  EXPECT_EQ(st["counts"], json({{"installed", 0}, {"updates", 0}, {"mods", 0}, {"compatible", 0}}));
  EXPECT_EQ(s.api("mods"), json::array());
  EXPECT_EQ(s.api("mod?id=x"), json({{"error", "no mod index loaded"}}));
  EXPECT_EQ(s.api("plan", json::object()), json({{"error", "pick a game folder and load the mod index first"}}));
  for (const std::string what : {"game", "cache", "mod"}) {
    EXPECT_EQ(s.api("open", {{"what", what}}), json({{"error", "no game folder selected"}})) << what;
  }
  EXPECT_EQ(s.api("launch"), json({{"error", "no game folder selected"}}));
  expectCleanExit(s);
}

#ifdef __linux__
// A line of the server's /proc status, such as "VmHWM", in KiB; -1 when it
// can't be read.
long memoryLine(int pid, const std::string& name) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(f, line);) {
    if (line.starts_with(name + ":")) return std::stol(line.substr(name.size() + 1));
  }
  return -1;
}
#endif

// Heads past the limits (a request line or a header line longer than 8 KiB,
// more than 100 headers, more than 64 KiB in all) are answered 414 or 431 and
// their connections closed, however much more comes, and the server keeps
// none of it; heads at the limits are answered. A body must come with its
// length: a chunk size line could go on without end as well.
TEST(Api, HeadsPastTheLimitsAreRefusedAndClosed) {
  TempHome home;
  home.writeOfflineConfig();
  Served s(home.env());
  const std::string host = "Host: 127.0.0.1:" + std::to_string(s.port()) + "\r\n";
  const std::string token = "X-Vexlar-Token: " + s.token() + "\r\n";
  const std::string ping = "GET /api/ping HTTP/1.1\r\n" + host + token;
  const std::string close = "Connection: close\r\n\r\n";
  auto repeat = [](size_t n, const std::string& text) {
    std::string out;
    for (size_t i = 0; i < n; ++i) out += text;
    return out;
  };
  // A header line of the size given, its line end included.
  auto header = [](size_t size) { return "X-Pad: " + std::string(size - 9, 'p') + "\r\n"; };
  // A request line of the size given, its line end included.
  auto requestLine = [](size_t size) { return "GET /api/ping?p=" + std::string(size - 27, 'p') + " HTTP/1.1\r\n"; };
  const size_t endless = size_t(256) << 20;
  struct Case {
    std::string what;
    std::string head;      // sent first
    std::string repeated;  // then this over and over, until `bytes` in all have gone
    size_t bytes;
    std::string status;
  };
  // ping's head padded to 64 KiB in all, with its end (close).
  std::string fill = ping;
  size_t left = 65536 - ping.size() - close.size();
  while (left >= 2 * 8000) {
    fill += header(8000);
    left -= 8000;
  }
  fill += header(left / 2) + header(left - left / 2);
  const Case cases[] = {
      {"a request line without end", "GET /", "a", endless, "HTTP/1.1 414 "},
      {"a request line longer than 8 KiB", requestLine(8193) + host + close, "", 0, "HTTP/1.1 414 "},
      {"a header line without end", ping + "X-Long: ", "a", endless, "HTTP/1.1 431 "},
      {"a header line longer than 8 KiB", ping + header(8193) + close, "", 0, "HTTP/1.1 431 "},
      {"header lines without end", ping, "A: b\r\n", size_t(16) << 20, "HTTP/1.1 431 "},
      {"101 headers", ping + repeat(98, "A: b\r\n") + close, "", 0, "HTTP/1.1 431 "},
      {"more than 64 KiB of head", fill + "A: b\r\n" + close, "", 0, "HTTP/1.1 431 "},
      {"a chunk size line without end",
       "POST /api/ping HTTP/1.1\r\n" + host + token + "Transfer-Encoding: chunked\r\n\r\n", "1", endless,
       "HTTP/1.1 411 "},
      // At the limits.
      {"a request line of 8 KiB", requestLine(8192) + host + token + close, "", 0, "HTTP/1.1 200 "},
      {"a header line of 8 KiB", ping + header(8192) + close, "", 0, "HTTP/1.1 200 "},
      {"100 headers", ping + repeat(97, "A: b\r\n") + close, "", 0, "HTTP/1.1 200 "},
      {"64 KiB of head", fill + close, "", 0, "HTTP/1.1 200 "},
  };
#ifndef __linux__
  std::printf("the server's memory is not measured here: it is read from Linux's /proc\n");
#endif
  for (const auto& c : cases) {
#ifdef __linux__
    // The peak is brought down to what is resident now.
    std::ofstream("/proc/" + std::to_string(s.process().pid()) + "/clear_refs") << "5";
    long before = memoryLine(s.process().pid(), "VmRSS");
#endif
    RawConnection conn(s.port());
    std::thread sender([&] {
      if (!conn.send(c.head) || c.repeated.empty()) return;
      std::string block = repeat((size_t(1) << 20) / c.repeated.size(), c.repeated);
      for (size_t sent = c.head.size(); sent < c.bytes; sent += block.size()) {
        if (!conn.send(block)) return;
      }
    });
    bool closed = conn.readUntilClosed(120);
    sender.join();
    EXPECT_TRUE(conn.statusLine().starts_with(c.status)) << c.what << ": " << conn.received().substr(0, 300);
    EXPECT_TRUE(closed) << c.what << ": the connection stayed open";
#ifdef __linux__
    long peak = memoryLine(s.process().pid(), "VmHWM");
    std::printf("%s: resident %ld KiB before, peak %ld KiB\n", c.what.c_str(), before, peak);
    // What the server keeps of a head is a few dozen KiB; a server that kept
    // what came would grow by hundreds of MiB.
    EXPECT_LT(peak - before, 64 * 1024) << c.what << ": the server grew from " << before << " KiB to " << peak
                                         << " KiB";
#endif
  }
  EXPECT_EQ(s.get("/api/ping").status, 200);
  expectCleanExit(s);
}

// ModX needs Lib and recommends Rec; Big is a larger mod.
struct ApiWorld : CliWorld {
  ApiWorld() {
    addMod("ModX", "1.0", {{"GameData/ModX/ModX.dll", "x1"}, {"GameData/ModX/Parts/a.cfg", "a1"}},
           R"(, "depends": [{"name": "Lib"}], "recommends": [{"name": "Rec"}], "description": "Does X.",
               "license": "MIT", "resources": {"homepage": "https://x.example", "repository": "HTTPS://y.example",
               "bugtracker": 5}, "ksp_version": "1.12")");
    addMod("Lib", "1.0", {{"GameData/Lib/Lib.dll", "lib"}});
    addMod("Lib", "1.1", {{"GameData/Lib/Lib.dll", "lib11"}}, R"(, "ksp_version": "1.8")");
    addMod("Rec", "1.0", {{"GameData/Rec/r.cfg", "rec"}});
    addMod("Clash", "1.0", {{"GameData/Clash/c.cfg", "clash"}}, R"(, "conflicts": [{"name": "Lib"}])");
    publish();
#ifdef _WIN32
    useGame(GameFixture{.readme = "Version 1.12.5\n", .executables = {"KSP_x64.exe"}});
#else
    useGame(GameFixture{.readme = "Version 1.12.5\n", .executables = {"KSP.x86_64"}});
#endif
  }
};

TEST(Api, StateListingsPlanAndApply) {
  ApiWorld w;
  Served s(w.home.env());
  json st = settled(s);
  ASSERT_EQ(st["index"]["loaded"], true) << st.dump();
  EXPECT_EQ(st["index"]["mods"], 4);
  EXPECT_EQ(st["index"]["versions"], 5);
  EXPECT_TRUE(st["detected"].is_null());
  EXPECT_EQ(st["current"]["path"], w.game.string());
  EXPECT_EQ(st["current"]["name"], "KSP");
  EXPECT_EQ(st["current"]["version"], "1.12.5");
  EXPECT_EQ(st["current"]["version_source"], "readme.txt");
  EXPECT_EQ(st["current"]["dlcs"], json::array());
  EXPECT_EQ(st["current"]["damaged"], json::array());
  EXPECT_EQ(st["current"]["can_launch"], true);
  EXPECT_EQ(st["settings"]["same_patch"], true);
  EXPECT_EQ(st["settings"]["criteria"].front(), "1.12.5");
  EXPECT_EQ(st["counts"]["compatible"], 4);
  EXPECT_EQ(st["settings"]["repos"], json::array({w.repoURL}));

  json rows = s.api("mods");
  ASSERT_EQ(rows.size(), 4u);
  std::vector<std::string> names;
  for (const auto& r : rows) names.push_back(r["name"]);
  EXPECT_EQ(names, (std::vector<std::string>{"Clash", "Lib", "ModX", "Rec"}));
  EXPECT_EQ(rows[1]["latest"], "1.0");
  EXPECT_EQ(rows[1]["latest_any"], "1.1");

  json detail = s.api("mod?id=ModX");
  EXPECT_EQ(detail["id"], "ModX");
  EXPECT_EQ(detail["description"], "Does X.");
  EXPECT_EQ(detail["license"], json::array({"MIT"}));
  EXPECT_EQ(detail["links"], json({{"homepage", "https://x.example"}}));
  EXPECT_EQ(detail["depends"], json::array({{{"label", "Lib"}, {"id", "Lib"}, {"status", "available"}}}));
  EXPECT_EQ(detail["versions"].size(), 1u);
  EXPECT_EQ(detail["files"], json::array());
  EXPECT_FALSE(detail.contains("installed_info"));
  EXPECT_EQ(s.api("mod?id=Nope"), json({{"error", "no mod called Nope"}}));

  json planned = s.api("plan", {{"install", {{{"id", "ModX"}}}}});
  ASSERT_EQ(planned["ready"], true) << planned.dump();
  EXPECT_EQ(planned["items"].size(), 3u);
  // Each download names its link's host for the review to show.
  EXPECT_EQ(planned["items"][0]["host"], "127.0.0.1") << planned.dump();

  // Files in the way fail the job with their list; overwrite moves them aside.
  WriteFile(w.game / "GameData" / "Lib" / "Lib.dll", "mine");
  json job = s.api("apply", {{"install", {{{"id", "ModX"}}}}});
  EXPECT_EQ(job["title"], "Applying changes");
  json failed = s.waitJob(job["id"]);
  EXPECT_EQ(failed["status"], "failed");
  EXPECT_EQ(failed["need_overwrite"], json::array({"GameData/Lib/Lib.dll"}));
  EXPECT_FALSE(w.registry().Installed.contains("ModX"));
  json done = s.waitJob(s.api("apply", {{"install", {{{"id", "ModX"}}}}, {"overwrite", true}})["id"]);
  ASSERT_EQ(done["status"], "done") << done.dump();
  EXPECT_EQ(ReadAll(w.game / "GameData" / "Lib" / "Lib.dll"), "lib");

  Registry reg = w.registry();
  EXPECT_EQ(reg.ManagedIDs(), (std::vector<std::string>{"Lib", "ModX", "Rec"}));
  st = s.api("state");
  EXPECT_EQ(st["counts"]["installed"], 3);
  json installed = s.api("mod?id=ModX&installed=1");
  EXPECT_EQ(installed["installed_info"]["version"], "1.0");
  EXPECT_EQ(installed["installed_info"]["kind"], "");
  EXPECT_EQ(installed["files"], json::array({"GameData/ModX/ModX.dll", "GameData/ModX/Parts/a.cfg"}));
  EXPECT_EQ(installed["depends"][0]["status"], "installed");

  // A refresh started by GET; the open operation's errors.
  EXPECT_EQ(s.waitJob(s.api("refresh")["id"])["status"], "done");
  EXPECT_EQ(s.api("open", {{"what", "mod"}, {"id", "Clash"}}), json({{"error", "that mod has no files on disk"}}));
  expectCleanExit(s);
}

// Answers go out as they are, whatever encodings the browser accepts:
// compressing the listing costs seconds on a connection where bytes cost
// nothing. The page's script modules are served beside app.js.
TEST(Api, AnswersGoOutUncompressed) {
  ApiWorld w;
  Served s(w.home.env());
  // Waits for the start-up jobs first, so that the listing can't change between the two requests
  // for a path.
  settled(s);
  for (const std::string path : {"/", "/app.js", "/list.js", "/review.js", "/style.css", "/api/mods", "/api/state", "/api/nope",
                                 "/nope.js"}) {
    Answer plain = s.get(path);
    // The same request as a browser would send it. Comparing it with the plain one covers status
    // and body, so a compressed body without its header would be caught too.
    Answer offered = s.get(path, {{"Accept-Encoding", "gzip, deflate, br, zstd"}});
    EXPECT_EQ(offered.header("Content-Encoding"), "") << path;
    EXPECT_EQ(offered.status, plain.status) << path;
    if (path.starts_with("/api/state")) continue;  // its job list may change between the two
    EXPECT_EQ(offered.body, plain.body) << path;
  }
  Answer module = s.get("/list.js");
  EXPECT_EQ(module.status, 200);
  // Browsers refuse to run a module script that isn't served with a JavaScript type.
  EXPECT_EQ(module.contentType, "text/javascript; charset=utf-8");
  EXPECT_NE(module.body.find("export function renderList"), std::string::npos);
  // Makes sure that the listing compared above held some rows and wasn't just an empty array.
  EXPECT_GT(s.get("/api/mods").body.size(), 100u);
  expectCleanExit(s);
}

// "Open folder" shows the folder that holds a mod, never a file: opening a
// mod's program file would start it.
TEST(Api, OpenFolderOpensAFolder) {
  CliWorld w;
  w.addMod("Loose", "1.0", {{"GameData/Loose.dll", "dll"}},
           R"(, "install": [{"file": "GameData/Loose.dll", "install_to": "GameData"}])");
  w.addMod("Deep", "1.0", {{"GameData/Deep/Plugins/Deep.dll", "dll"}});
  w.publish();
  w.useGame(GameFixture{.readme = "Version 1.12.5\n"});
  auto install = w.run({"install", "Loose", "Deep", "-y"});
  ASSERT_EQ(install.code, 0) << install.out << install.err;
  // A stand-in for the desktop's opener, first on PATH, notes what it is given.
  TempDir bin;
  auto env = w.home.env();
#ifdef _WIN32
  fs::copy_file(VEXLAR_STAND_IN, bin.path() / "explorer.exe");
  fs::path opened = bin.path() / "explorer.exe.log";
  env["PATH"] = bin.path().string();
#else
  fs::path opened = bin.path() / "opened";
  WriteFile(bin.path() / "xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + opened.string() + "'\n");
  fs::permissions(bin.path() / "xdg-open", fs::perms::owner_all);
  env["PATH"] = bin.path().string() + ":" + std::getenv("PATH");
#endif
  Served s(env);
  settled(s);
  for (const char* id : {"Loose", "Deep"}) EXPECT_EQ(s.api("open", {{"what", "mod"}, {"id", id}}), json({{"ok", true}})) << id;
  std::string got;
  for (int i = 0; i < 200 && std::count(got.begin(), got.end(), '\n') < 2; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    got = fs::exists(opened) ? ReadAll(opened) : "";
  }
  std::set<std::string> folders;
  std::istringstream lines(got);
  for (std::string line; std::getline(lines, line);) folders.insert(line);
  EXPECT_EQ(folders, (std::set<std::string>{(w.game / "GameData").string(), (w.game / "GameData" / "Deep").string()}));
  expectCleanExit(s);
}

// Works with two game folders of different versions, so each step can tell from the path or the
// version which of them is current.
TEST(Api, SettingsAndGameFolders) {
  ApiWorld w;
  fs::path second = MakeGame(w.home.home() / "Second KSP", GameFixture{.readme = "Version 1.8.1\n"});
  Served s(w.home.env());
  settled(s);

  EXPECT_EQ(s.api("settings", {{"same_patch", false}, {"compat_versions", {"1.11"}}}),
            json({{"ok", true}, {"repos_changed", false}}));
  // Read back from disk: these two settings are kept in the game folder's registry, not just in
  // the server's memory.
  Registry reg = w.registry();
  // The optional tells a stored false from a setting never made.
  EXPECT_EQ(reg.SamePatchLine, std::optional<bool>(false));
  EXPECT_EQ(reg.CompatVersions, (List<std::string>{"1.11"}));
  json st = s.api("state");
  EXPECT_EQ(st["settings"]["same_patch"], false);
  EXPECT_EQ(st["settings"]["compat_versions"], json::array({"1.11"}));
  // Absent and null leave the settings alone.
  s.api("settings", {{"same_patch", nullptr}});
  EXPECT_EQ(w.registry().SamePatchLine, std::optional<bool>(false));

  // After trimming and dropping the blank entry the list equals the current one, so nothing has
  // changed.
  EXPECT_EQ(s.api("settings", {{"repos", {" " + w.repoURL + " ", ""}}})["repos_changed"], false);
  EXPECT_EQ(s.api("settings", {{"repos", {"https://mirror.example/meta.tar.gz"}}})["repos_changed"], true);
  // Sending the same list a second time is no change either.
  EXPECT_EQ(s.api("settings", {{"repos", {"https://mirror.example/meta.tar.gz"}}})["repos_changed"], false);
  // Only blank entries leave an empty list, which falls back to the first known repository. That
  // differs from the mirror set before, hence the change.
  json defaults = s.api("settings", {{"repos", {" ", ""}}});
  EXPECT_EQ(defaults["repos_changed"], true);
  st = s.api("state");
  EXPECT_EQ(st["settings"]["repos"], json::array({st["settings"]["known_repos"][0]["uri"]}));
  // The fallback is written out to the configuration file by name.
  EXPECT_NE(ReadAll(w.home.configHome() / "Vexlar" / "config.json").find(st["settings"]["known_repos"][0]["uri"]),
            std::string::npos);

  // Folders: add (trimmed), select, remove the selected one.
  EXPECT_EQ(s.api("instance/add", {{"path", "  " + second.string() + "\n"}}), json({{"ok", true}}));
  st = s.api("state");
  // Adding a folder also selects it.
  EXPECT_EQ(st["current"]["path"], second.string());
  EXPECT_EQ(st["current"]["version"], "1.8.1");
  EXPECT_EQ(st["instances"].size(), 2u);
  EXPECT_EQ(s.api("instance/select", {{"path", w.game.string()}}), json({{"ok", true}}));
  EXPECT_EQ(s.api("state")["current"]["path"], w.game.string());
  EXPECT_EQ(s.api("instance/remove", {{"path", w.game.string()}}), json({{"ok", true}}));
  st = s.api("state");
  // With the selected folder removed, the remaining one takes its place.
  EXPECT_EQ(st["current"]["path"], second.string());
  EXPECT_EQ(st["instances"].size(), 1u);
  EXPECT_EQ(s.api("instance/remove", {{"path", second.string()}}), json({{"ok", true}}));
  st = s.api("state");
  // The last folder is gone, so the answers return to those of a start without any: no current
  // folder, an empty detected list instead of null, and no mods.
  EXPECT_TRUE(st["current"].is_null());
  EXPECT_EQ(st["detected"], json::array());
  EXPECT_EQ(st["settings"]["same_patch"], false);
  EXPECT_EQ(s.api("mods"), json::array());
  expectCleanExit(s);
}

// Covers three ways to carry a set of mods around: the built-in sets, saves kept by name, and
// modpack files. The first saves call needs an empty folder and the later ones an installed ModX,
// so the apply in between must stay where it is.
TEST(Api, SavesSetsAndModpackFiles) {
  ApiWorld w;
  Served s(w.home.env());
  settled(s);

  json sets = s.api("presets");
  ASSERT_EQ(sets.size(), 5u);
  EXPECT_EQ(sets[0]["id"], "essentials");
  EXPECT_EQ(sets[0]["names"][0], sets[0]["mods"][0]);  // the test index has none of them
  json essentials = s.api("presets/plan", {{"id", "essentials"}});
  EXPECT_EQ(essentials["category"], "Essentials");
  EXPECT_EQ(essentials["name"], "Essentials");
  // A list without entries may arrive as null or as an empty array, and both are accepted.
  EXPECT_TRUE(essentials["request"]["install"].is_null() || essentials["request"]["install"].empty());
  EXPECT_NE(essentials["plan"]["warnings"][0].get<std::string>().find("isn't in the mod index"), std::string::npos);
  std::vector<std::string> keys;
  for (const auto& [k, v] : essentials.items()) keys.push_back(k);
  // nlohmann's json keeps object keys sorted, so this checks which keys there are and not the
  // order in which they were sent.
  EXPECT_EQ(keys, (std::vector<std::string>{"category", "name", "plan", "request"}));
  // Sets are found by id, with case counting; the display name doesn't do.
  EXPECT_EQ(s.api("presets/plan", {{"id", "Essentials"}}), json({{"error", "no such set"}}));

  EXPECT_EQ(s.api("saves"), json::array());
  EXPECT_EQ(s.api("saves/create", {{"name", "My Pack"}}),
            json({{"error", "nothing to save: no mods are installed by Vexlar in this game folder"}}));
  ASSERT_EQ(s.waitJob(s.api("apply", {{"install", {{{"id", "ModX"}}}}})["id"])["status"], "done");

  json saved = s.api("saves/create", {{"name", "My Pack"}});
  EXPECT_EQ(saved["id"], "my-pack");
  EXPECT_EQ(saved["name"], "My Pack");
  // Three mods are installed, but only ModX was asked for. Lib and Rec came along with it and
  // aren't counted.
  EXPECT_EQ(saved["mods"], 1);
  EXPECT_EQ(s.api("saves").size(), 1u);
  json file = s.api("saves/get?id=my-pack");
  EXPECT_EQ(file["identifier"], "Vexlar-my-pack");
  EXPECT_EQ(file["depends"], json::array({{{"name", "ModX"}, {"version", "1.0"}}}));
  json again = s.api("saves/plan", {{"id", "my-pack"}});
  EXPECT_EQ(again["name"], "My Pack");
  // The mod in the save is already installed at that version, so there is nothing left to request.
  EXPECT_TRUE(again["request"]["install"].is_null() || again["request"]["install"].empty()) << again.dump();
  // A save too is found by its id and not by its name.
  EXPECT_EQ(s.api("saves/plan", {{"id", "My Pack"}}), json({{"error", "no such save"}}));
  EXPECT_EQ(s.api("saves/delete", {{"id", "my-pack"}}), json({{"ok", true}}));
  EXPECT_EQ(s.api("saves/get?id=my-pack"), json({{"error", "no such save"}}));
  // Deleting twice reports an error instead of passing quietly.
  EXPECT_EQ(s.api("saves/delete", {{"id", "my-pack"}}), json({{"error", "no such save"}}));

  // Exported files: dependencies only with all=1; an import plans what the file lists.
  json exported = s.api("modpack/export");
  EXPECT_EQ(exported["depends"], json::array({{{"name", "ModX"}, {"version", "1.0"}}}));
  // Only the value 1 switches the dependencies on; "true" is treated as if it weren't there.
  EXPECT_EQ(s.api("modpack/export?all=true")["depends"].size(), 1u);
  EXPECT_EQ(s.api("modpack/export?all=1")["depends"].size(), 3u);
  // An exported file can be read back in as a save. With an empty name given, the id doesn't come
  // from the request.
  json imported = s.api("saves/import", {{"text", exported.dump()}, {"name", ""}});
  EXPECT_EQ(imported["id"], "ksp-modpack");
  EXPECT_EQ(imported["mods"], 1);

  EXPECT_EQ(s.api("modpack/import", {{"text", "not json"}}),
            json({{"error", "that file isn't a modpack Vexlar can read (expected a .ckan metapackage)"}}));
  // A minimal hand-written pack: one dependency and no version, so the resulting request names
  // just the id.
  json pack = {{"identifier", "p"}, {"name", "Clash pack"}, {"kind", "metapackage"}, {"depends", {{{"name", "Clash"}}}}};
  json plan = s.api("modpack/import", {{"text", pack.dump()}});
  EXPECT_EQ(plan["name"], "Clash pack");
  EXPECT_EQ(plan["request"]["install"], json::array({{{"id", "Clash"}}}));
  EXPECT_EQ(plan["plan"]["ready"], false);  // Clash conflicts with the installed Lib
  expectCleanExit(s);
}

// The folder's history, and the plan back to a change with its request,
// which apply carries out as a change of its own.
TEST(Api, HistoryAndGoingBack) {
  ApiWorld w;
  Served s(w.home.env());
  settled(s);
  EXPECT_EQ(s.api("history"), json({{"records", json::array()}, {"notes", json::array()}}));
  ASSERT_EQ(s.waitJob(s.api("apply", {{"install", {{{"id", "ModX"}}}}, {"optional", {{"Rec", false}}}})["id"])["status"],
            "done");
  ASSERT_EQ(s.waitJob(s.api("apply", {{"install", {{{"id", "Rec"}}}}})["id"])["status"], "done");

  json list = s.api("history");
  ASSERT_EQ(list["records"].size(), 2u) << list.dump();
  json newest = list["records"][0];
  EXPECT_EQ(newest["number"], 2);
  EXPECT_EQ(newest["changed"], "+Rec 1.0");
  EXPECT_EQ(newest["asked"], "install Rec");
  EXPECT_EQ(newest["when"], newest["at"].get<std::string>().substr(0, 10) + " " +
                                newest["at"].get<std::string>().substr(11, 5));
  EXPECT_EQ(list["records"][1]["mods"], json::array({{{"id", "Lib"}, {"version", "1.0"}, {"auto", true}},
                                                     {{"id", "ModX"}, {"version", "1.0"}}}));

  json back = s.api("history/plan", {{"number", 1}});
  EXPECT_EQ(back["name"], "change 1");
  EXPECT_EQ(back["request"]["remove"], json::array({"Rec"}));
  EXPECT_EQ(back["request"]["remove_unneeded"], false);
  EXPECT_EQ(back["request"]["asked"], "go back to change 1");
  EXPECT_EQ(back["plan"]["ready"], true);
  EXPECT_EQ(s.api("history/plan", {{"number", 7}}), json({{"error", "there is no change 7 in this folder's history"}}));
  EXPECT_EQ(s.api("history/plan", {{"number", "1"}})["error"].is_string(), true);

  ASSERT_EQ(s.waitJob(s.api("apply", back["request"])["id"])["status"], "done");
  EXPECT_FALSE(w.registry().Installed.contains("Rec"));
  json after = s.api("history")["records"][0];
  EXPECT_EQ(after["number"], 3);
  EXPECT_EQ(after["changed"], "-Rec 1.0");
  EXPECT_EQ(after["asked"], "go back to change 1");
  expectCleanExit(s);
}

// A change cut short before the server started is put right when the folder
// is selected; the next state answer says so, once.
TEST(Api, StateCarriesTheRecoveryLineOnce) {
  // Sets up the leftovers of an interrupted install by hand: a half-written file and a journal
  // that names it. Both must be in place before the server starts, as the recovery runs when the
  // folder is selected.
  ApiWorld w;
  WriteFile(w.game / "GameData" / "Half" / "a.cfg", "half written");
  Journal journal;
  journal.Started = Time::Now();
  JournalStep step;
  step.ID = "Half";
  step.Name = "Half";
  step.Action = "install";
  step.Version = "1.0";
  // The path is the file written above, which lets the recovery find and remove it.
  step.Files = List<std::string>{"GameData/Half/a.cfg"};
  step.Staging = "Vexlar/staging/1-Half";
  journal.Steps = List<JournalStep>{step};
  ASSERT_TRUE(saveJournal(w.game, journal).has_value());

  Served s(w.home.env());
  // Doesn't call settled() first, because that reads the state itself and would use up the message
  // that is given only once.
  json first = s.api("state");
  ASSERT_TRUE(first.contains("recovered")) << first.dump();
  EXPECT_NE(first["recovered"].get<std::string>().find("Half 1.0"), std::string::npos) << first["recovered"];
  EXPECT_FALSE(s.api("state").contains("recovered"));
  // The unfinished install is undone, not completed, and its journal goes too, so the next start
  // has nothing to recover.
  EXPECT_FALSE(fs::exists(w.game / "GameData" / "Half" / "a.cfg"));
  EXPECT_FALSE(fs::exists(journalPath(w.game)));
  expectCleanExit(s);
}

// A registry entry listing a file in a mod manager's records: the state
// names it whenever it is asked, and applying its removal fails with the
// same sentence, deleting nothing.
TEST(Api, StateNamesADamagedEntryAndItsRemovalDeletesNothing) {
  CliWorld w;
  w.publish();
  GameFixture g{.readme = "Version 1.12.5\n", .files = {"GameData/Evil/e.cfg"}};
  g.registry = R"({"installed": {"Evil": {"module": {"identifier": "Evil", "version": "1.0", "name": "Evil"},
      "files": ["GameData/Evil/e.cfg", "vexlar/registry.json"], "installed_at": "2024-01-01T00:00:00Z", "auto": false}}})";
  w.useGame(g);
  const std::string damage =
      "the registry entry of Evil is damaged: its files include \"vexlar/registry.json\", in a mod manager's own "
      "records; Vexlar leaves the mod and its files alone";
  Served s(w.home.env());
  json st = settled(s);
  EXPECT_EQ(st["current"]["damaged"], json::array({damage})) << st.dump();
  EXPECT_EQ(st["counts"]["installed"], 0);
  json failed = s.waitJob(s.api("apply", {{"remove", {"Evil"}}})["id"]);
  EXPECT_EQ(failed["status"], "failed");
  EXPECT_EQ(failed["error"], damage);
  EXPECT_TRUE(fs::exists(w.game / "GameData" / "Evil" / "e.cfg"));
  EXPECT_EQ(s.api("state")["current"]["damaged"], json::array({damage}));
  expectCleanExit(s);
}

// The page can switch the game folder while an apply downloads: the apply
// must notice before it touches either folder, and fail with a clear message.
TEST(Api, AFolderSwitchDuringADownloadStopsTheApply) {
  // The order is what is tested: the download has begun, the folder is switched, the download goes
  // on, and the apply has to notice. The gate makes that order certain instead of leaving it to
  // timing.
  ApiWorld w;
  fs::path second = MakeGame(w.home.home() / "Second KSP", GameFixture{.readme = "Version 1.12.5\n"});
  std::string noise(64 * 1024, ' ');
  uint32_t x = 1;
  // Pseudo-random bytes, the same in each run, that deflate can hardly shrink. Repeated text could
  // compress to less than one 4096-byte piece, and the download would be over before it could be
  // held. The unsigned arithmetic wraps around by definition.
  for (char& c : noise) c = static_cast<char>((x = x * 1664525 + 1013904223) >> 24);
  std::string zip = MakeZip({{"GameData/Slow/slow.cfg", noise, false}});
  // Shared with the server's threads, which may still be pacing the
  // answer after the test has ended.
  struct Gate {
    std::mutex mu;
    std::condition_variable cv;
    bool started = false, released = false;
  };
  auto gate = std::make_shared<Gate>();
  w.addMod("Slow", "1.0", {{"GameData/Slow/slow.cfg", "placeholder"}});
  w.publish();
  // Returns at once while sent is 0. After that it reports the start and holds the download until
  // it is released, or for 60 seconds, so a failed test can't block the server for good. Capturing
  // the shared pointer by value keeps the gate alive for as long as the hook is.
  w.server.paced("/mods/Slow-1.0.zip", zip, 4096, [gate](size_t sent) {
    std::unique_lock lock(gate->mu);
    if (sent > 0) {
      gate->started = true;
      gate->cv.notify_all();
      // Waiting gives up the mutex, which lets the test take it to set released. Once that is
      // true, later pieces pass without waiting.
      gate->cv.wait_for(lock, std::chrono::seconds(60), [&] { return gate->released; });
    }
    return true;
  });
  Served s(w.home.env());
  settled(s);
  // Taken before the apply, to show afterwards that the first folder's registry lists the same
  // mods.
  Registry before = w.registry();

  json job = s.api("apply", {{"install", {{{"id", "Slow"}}}}});
  {
    std::unique_lock lock(gate->mu);
    // The predicate covers a download that began before this wait. If the time runs out, the job's
    // own report is printed to show where it got stuck.
    ASSERT_TRUE(gate->cv.wait_for(lock, std::chrono::seconds(60), [&] { return gate->started; }))
        << s.api("job?id=" + job["id"].get<std::string>()).dump();
  }
  // The switch itself is allowed while a job is running; it is the apply that must give way.
  EXPECT_EQ(s.api("instance/select", {{"path", second.string()}}), json({{"ok", true}}));
  {
    // The flag is changed under the mutex, so the hook can't miss it between testing and going to
    // sleep.
    std::lock_guard lock(gate->mu);
    gate->released = true;
  }
  gate->cv.notify_all();
  json done = s.waitJob(job["id"]);
  EXPECT_EQ(done["status"], "failed");
  EXPECT_EQ(done["error"], "the game folder changed while Vexlar was working on it");
  // Neither folder may have received files, the one the apply began with or the one now selected.
  EXPECT_FALSE(fs::exists(w.game / "GameData" / "Slow"));
  EXPECT_FALSE(fs::exists(second / "GameData" / "Slow"));
  EXPECT_EQ(w.registry().ManagedIDs(), before.ManagedIDs());
  // The second folder's registry is read directly, as w.registry() has been reading the first
  // one's.
  auto secondReg = LoadRegistry(second);
  ASSERT_TRUE(secondReg.has_value());
  EXPECT_TRUE(secondReg->ManagedIDs().empty());
  expectCleanExit(s);
}

}  // namespace
}  // namespace vexlar::test
