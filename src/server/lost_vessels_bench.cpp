// What the check of the vessels a change would lose adds to a plan, on an
// unchanged folder: a plan made on the real index for a folder of 30 mods,
// with its check of what it loses (App::LostVesselsOf), in a folder with
// 30 MB of saves (after their first read, which the memo remembers) and in
// the same folder with no saves. A plan two ways: the plan API as the page
// asks for it (a request over loopback HTTP to this program's server, running
// here on the folder's state; its answer carries the check), and the
// resolver followed by the check, as the console plans before it prints. The plans:
// removing a mod whose parts the saves' vessels use (the check finds what is
// lost, and looks for the same parts in the other mods' configs), and
// installing a mod (nothing goes, nothing is looked at). Medians of repeated
// runs in this process.
//
//   lost_vessels_bench [archive] [rounds]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/app.h"
#include "floor.h"
#include "game_saves.h"
#include "resolve/resolve.h"
#include "server/server.h"

#include <httplib.h>
#include <thread>
#include "util/files.h"
#include "util/format.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

const std::string kURL = "https://github.com/KSP-CKAN/CKAN-meta/archive/master.tar.gz";
constexpr int kMods = 30, kPartsPerMod = 10;

std::string partName(const std::string& id, int k) { return id + ".part" + std::to_string(k); }

struct Folder {
  vexlar::App app;
  std::vector<std::string> parts;  // every part name: stock, then the mods'
};

// A game folder of the mods, with their part configs and the stock ones;
// with saves, a 30 MB career whose vessels use them all.
void makeFolder(Folder& f, const fs::path& game, const fs::path& cache, std::shared_ptr<const vexlar::Index> idx,
                const vexlar::Registry& reg, bool saves) {
  using vexlar::bench::WriteOld;
  WriteOld(game / "readme.txt", "Kerbal Space Program\nVersion 1.12.5\n");
  for (int k = 0; k < 20; ++k) {
    std::string name = "stock.part" + std::to_string(k);
    WriteOld(game / "GameData/Squad/Parts" / (std::to_string(k) + ".cfg"), vexlar::bench::PartConfig(name));
    f.parts.push_back(name);
  }
  for (const auto& [id, e] : reg.Installed) {
    for (int k = 0; k < kPartsPerMod; ++k) {
      WriteOld(game / e.Files[k], vexlar::bench::PartConfig(partName(id, k)));
      f.parts.push_back(partName(id, k));
    }
  }
  if (saves) WriteOld(game / "saves/Career/persistent.sfs", vexlar::bench::MakeSave(2000, 40, f.parts));
  f.app.game = game.string();
  f.app.cache = cache.string();
  f.app.idx = std::move(idx);
  f.app.reg = reg;
  f.app.version = vexlar::ParseGameVersion("1.12.5");
}

// The console's way: the resolver, then, with check, the check of what the
// plan would lose.
size_t resolveAndCheck(const vexlar::App& app, const vexlar::Request& req, bool check) {
  vexlar::Plan plan = vexlar::resolveWith(*app.idx, *app.reg, app.reg->Criteria(app.version),
                                          [&app](const vexlar::Module& m) { return app.IsCached(m); }, false, req);
  if (!check) return plan.Items.size();
  size_t lost = 0;
  for (const auto& l : app.LostVesselsOf(plan).losses) lost += l.vessels.size();
  return lost;
}

// A folder's state served as the page finds it.
struct Served {
  vexlar::Server server;
  std::thread thread;
  std::unique_ptr<httplib::Client> client;

  explicit Served(vexlar::App& app) : server(app) {
    app.token = "bench-token";
    auto port = server.Listen(0);
    if (!port) {
      std::printf("the server can't listen: %s\n", port.error().message.c_str());
      std::exit(1);
    }
    thread = std::thread([this] { (void)server.Serve(); });
    client = std::make_unique<httplib::Client>("127.0.0.1", *port);
    client->set_keep_alive(false);
    client->set_tcp_nodelay(true);  // as browsers do
  }
  ~Served() {
    server.Stop();
    thread.join();
  }

  // The plan API's answer to a request (its JSON).
  std::string plan(const std::string& body) {
    auto res = client->Post("/api/plan", httplib::Headers{{"X-Vexlar-Token", "bench-token"}}, body, "application/json");
    if (!res || res->status != 200) {
      std::printf("the plan API failed\n");
      std::exit(1);
    }
    return res->body;
  }
};

// The plan API's answer for the request (body: its JSON), which carries the
// check of what the plan would lose.
size_t answer(Served& served, const std::string& body) { return served.plan(body).size(); }

double seconds(const std::function<void()>& fn) {
  auto start = Clock::now();
  fn();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  fs::path archive = argc > 1 && *argv[1] != '\0' ? fs::path(argv[1])
                                                  : fs::path(VEXLAR_DATA_DIR) / "ckan-meta-2026-08-22.tar.gz";
  int rounds = argc > 2 ? std::atoi(argv[2]) : 21;
  if (!fs::exists(archive)) {
    std::printf("lost vessels benchmark skipped: no index archive at %s\n", archive.string().c_str());
    return 0;
  }
  fs::path root = fs::temp_directory_path() / "vexlar-lost-vessels-bench";
  fs::remove_all(root);
  fs::path cache = root / "cache";
  fs::create_directories(vexlar::repoCachePath(cache, kURL).parent_path());
  fs::copy_file(archive, vexlar::repoCachePath(cache, kURL));
  auto loaded = vexlar::LoadIndex(cache, {kURL});
  if (!loaded) {
    std::printf("LoadIndex failed: %s\n", loaded.error().message.c_str());
    return 1;
  }
  std::shared_ptr<const vexlar::Index> idx = std::move(*loaded);

  // Thirty real mods with a release for 1.12.5, spread over the index.
  vexlar::Criteria criteria{vexlar::ParseGameVersion("1.12.5")};
  std::vector<const vexlar::Module*> latest;
  for (const auto& [id, releases] : idx->Modules) {
    if (const vexlar::Module* m = idx->Latest(id, criteria); m != nullptr && m->Kind.empty()) latest.push_back(m);
  }
  vexlar::Registry reg;
  for (int i = 0; i < kMods; ++i) {
    const vexlar::Module* m = latest[latest.size() * i / kMods];
    vexlar::Installed e;
    e.Module = *m;
    for (int k = 0; k < kPartsPerMod; ++k) e.Files.push_back("GameData/" + m->Identifier + "/Parts/p" + std::to_string(k) + ".cfg");
    e.InstalledAt = vexlar::Time::Now();
    reg.Installed[m->Identifier] = std::move(e);
  }
  std::string removed = reg.Installed.begin()->first;
  std::string installed;
  for (const vexlar::Module* m : latest) {
    if (!reg.Installed.contains(m->Identifier) && m->Depends.empty()) {
      installed = m->Identifier;
      break;
    }
  }

  Folder with, without;
  makeFolder(with, root / "KSP", cache, idx, reg, true);
  makeFolder(without, root / "KSP without saves", cache, idx, reg, false);
  vexlar::Request removal, install;
  removal.Remove.push_back(removed);
  install.Install.push_back({installed, ""});

  const std::string removalBody = R"({"remove": [")" + removed + R"("]})";
  const std::string installBody = R"({"install": [{"id": ")" + installed + R"("}]})";

  // The first look reads every file; later ones the memo answers.
  double firstRead = seconds([&] { (void)resolveAndCheck(with.app, removal, true); });
  (void)resolveAndCheck(without.app, removal, true);
  size_t lost = resolveAndCheck(with.app, removal, true);
  Served servedWith(with.app), servedWithout(without.app);
  if (lost == 0 || servedWith.plan(removalBody).find("\"lost_vessels\"") == std::string::npos) {
    std::printf("removing %s lost no vessel: the benchmark measures nothing\n", removed.c_str());
    return 1;
  }
  size_t readsBefore = with.app.memo ? with.app.memo->reads() : 0;

  struct Case {
    std::string name;
    std::function<size_t(const Folder&, bool)> run;
    std::vector<double> plan, withSaves, noSaves;
    bool apart = true;  // the plan can be timed without its check
  } cases[] = {
      {"plan API, remove " + removed,
       [&](const Folder& f, bool) { return answer(&f == &with ? servedWith : servedWithout, removalBody); }, {}, {}, {},
       false},
      {"plan API, install " + installed,
       [&](const Folder& f, bool) { return answer(&f == &with ? servedWith : servedWithout, installBody); }, {}, {}, {},
       false},
      {"resolver, remove " + removed, [&](const Folder& f, bool check) { return resolveAndCheck(f.app, removal, check); }},
      {"resolver, install " + installed,
       [&](const Folder& f, bool check) { return resolveAndCheck(f.app, install, check); }},
  };
  const int reps = 5;  // runs per timing, so that each is well above the clock's grain
  auto timed = [&](const Folder& f, const Case& c, bool check) {
    return seconds([&] {
             for (int i = 0; i < reps; ++i) (void)c.run(f, check);
           }) /
           reps;
  };
  for (int r = 0; r < rounds; ++r) {
    for (Case& c : cases) {
      if (c.apart) c.plan.push_back(timed(with, c, false));
      c.withSaves.push_back(timed(with, c, true));
      c.noSaves.push_back(timed(without, c, true));
    }
  }
  size_t reads = (with.app.memo ? with.app.memo->reads() : 0) - readsBefore;
  fs::remove_all(root);

  using vexlar::bench::Median;
  std::printf("a plan and its check of lost vessels, real index, %d mods of %d parts, on an unchanged folder;\n"
              "%d rounds, medians; the saves: one career of 2000 vessels of 40 parts (%zu vessels lost by the removal)\n",
              kMods, kPartsPerMod, rounds, lost);
  std::printf("  %-44s %9s %11s %11s %7s\n", "plan", "plan ms", "with saves", "no saves", "ratio");
  for (const Case& c : cases) {
    double w = Median(c.withSaves), n = Median(c.noSaves);
    std::string plan = c.apart ? vexlar::Sprintf("%.3f", Median(c.plan) * 1000) : "-";
    std::printf("  %-44s %9s %11.3f %11.3f %6.2fx\n", c.name.c_str(), plan.c_str(), w * 1000, n * 1000, w / n);
  }
  std::printf("  the first look, reading the 30 MB of saves and every config: %.1f ms; files read by the later looks: %zu\n",
              firstRead * 1000, reads);
  std::printf("  with saves, no saves: the plan and its check, ms (the plan API's answer carries the check, so its\n"
              "  plan is not timed apart); ratio: with saves / no saves; target <= 1.50x for the plan API\n");
  return 0;
}
