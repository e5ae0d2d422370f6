// The server under load while it installs a large mod: every answer arrives
// whole, none fails, and the apply finishes with the registry matching the
// disk. Bounded in count; times are reported, never judged.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "support/cli_world.h"
#include "support/served.h"

namespace vexlar::test {
namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

// Runs 8 client threads against a served process while its apply job for Big is under way, then
// checks the result on disk. The job is started before the threads and waited for only after they
// are joined, so requests and install can overlap. The registry is read last, once the job reports
// done.
TEST(ApiLoad, ListingsWhileALargeModInstalls) {
  CliWorld w;
  std::map<std::string, std::string> files;
  for (int i = 0; i < 2000; ++i) {
    // File 1234, for example, goes to Part12 and holds 512 times 'm', since 1234 % 26 is 12.
    files["GameData/Big/Part" + std::to_string(i / 100) + "/file" + std::to_string(i) + ".cfg"] =
        std::string(512, static_cast<char>('a' + i % 26));
  }
  w.addMod("Big", "1.0", files);
  for (int i = 0; i < 50; ++i) w.addMod("Small" + std::to_string(i), "1.0", {{"GameData/S/" + std::to_string(i), "s"}});
  w.publish();
  w.useGame(GameFixture{.readme = "Version 1.12.5\n"});
  Served s(w.home.env());
  // Waits for start-up jobs to drain, sleeping at most 1200 x 50 ms, or 60 s; the assertion after
  // it catches an index that didn't load.
  for (int i = 0; i < 1200 && !s.api("state")["jobs"].empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_EQ(s.api("state")["index"]["loaded"], true);

  json job = s.api("apply", {{"install", {{{"id", "Big"}}}}});
  constexpr int kThreads = 8, kEach = 125;
  std::atomic<int> failures{0}, answered{0};
  // Each thread writes only its own slot, so these need no lock; they are read after the join.
  std::vector<double> slowest(kThreads, 0);
  std::vector<std::string> firstFailure(kThreads);
  auto start = Clock::now();
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        // Neighbouring threads start on opposite endpoints, so both kinds of request are mixed.
        bool state = (i + t) % 2 == 0;
        auto t0 = Clock::now();
        try {
          Answer a = s.get(state ? "/api/state" : "/api/mods");
          json j = a.json();
          // 51 mods are Big plus the 50 small ones.
          bool whole = a.status == 200 && (state ? j.contains("counts") : j.is_array() && j.size() == 51);
          if (!whole) {
            ++failures;
            if (firstFailure[t].empty()) firstFailure[t] = a.body.substr(0, 200);
          }
        } catch (const std::exception& e) {
          // An exception leaving a thread would terminate the whole test program, so it is counted
          // here instead.
          ++failures;
          if (firstFailure[t].empty()) firstFailure[t] = e.what();
        }
        slowest[t] = std::max(slowest[t], std::chrono::duration<double>(Clock::now() - t0).count());
        ++answered;
      }
    });
  }
  for (auto& th : threads) th.join();
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  double worst = *std::max_element(slowest.begin(), slowest.end());
  std::string failure;
  for (const auto& f : firstFailure) {
    if (!f.empty()) failure = f;
  }
  EXPECT_EQ(failures.load(), 0) << failure;
  EXPECT_EQ(answered.load(), kThreads * kEach);
  std::printf("load: %d answers in %.2f s (%.0f per second), slowest %.1f ms\n", answered.load(), seconds,
              answered.load() / seconds, worst * 1000);
  RecordProperty("answers_per_second", static_cast<int>(answered.load() / seconds));
  RecordProperty("slowest_ms", static_cast<int>(worst * 1000));

  json done = s.waitJob(job["id"]);
  ASSERT_EQ(done["status"], "done") << done.dump();
  Registry reg = w.registry();
  ASSERT_TRUE(reg.Installed.contains("Big"));
  const auto& recorded = reg.Installed.at("Big").Files;
  EXPECT_EQ(recorded.size(), files.size());
  // With equal sizes, finding each of the 2000 distinct paths also rules out extra or repeated
  // entries.
  for (const auto& [path, data] : files) {
    EXPECT_TRUE(std::find(recorded.begin(), recorded.end(), path) != recorded.end()) << path;
    EXPECT_EQ(ReadAll(w.game / path), data);
  }
  EXPECT_EQ(s.process().err().find("Sanitizer"), std::string::npos) << s.process().err();
}

}  // namespace
}  // namespace vexlar::test
