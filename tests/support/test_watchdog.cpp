// Windows test builds only: a limit on the time of one test.
//
// Under Wine each suite runs as one process, so a test that hangs would hold
// its whole shard until the runner's limit, with nothing said of which test
// it was. A test that runs for longer than the limit (VEXLAR_TEST_LIMIT
// seconds, 300 unless set) is reported as failed by name, and the shard ends
// at once with a failure status.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

namespace {

// What the watching thread reads. Never freed: the thread is still waiting
// when the program ends and the test framework deletes its listeners.
struct Watched {
  std::mutex mu;
  std::condition_variable wake;
  std::string name;
  std::chrono::steady_clock::time_point started;
  bool running = false;
};

void watch(Watched& w, std::chrono::seconds limit) {
  std::unique_lock lock(w.mu);
  for (;;) {
    // Woken by nothing: it looks once a second.
    w.wake.wait_for(lock, std::chrono::seconds(1));
    if (w.running && std::chrono::steady_clock::now() - w.started > limit) {
      std::printf("\n[  FAILED  ] %s has run for more than %lld s: the shard is stopped\n", w.name.c_str(),
                  static_cast<long long>(limit.count()));
      std::fflush(stdout);
      std::_Exit(1);
    }
  }
}

class Watchdog : public testing::EmptyTestEventListener {
 public:
  explicit Watchdog(std::chrono::seconds limit) : w_(*new Watched) {
    std::thread([&w = w_, limit] { watch(w, limit); }).detach();
  }

  void OnTestStart(const testing::TestInfo& info) override {
    std::lock_guard lock(w_.mu);
    w_.name = std::string(info.test_suite_name()) + "." + info.name();
    w_.started = std::chrono::steady_clock::now();
    w_.running = true;
  }
  void OnTestEnd(const testing::TestInfo&) override {
    std::lock_guard lock(w_.mu);
    w_.running = false;
  }

 private:
  Watched& w_;
};

std::chrono::seconds limitFromEnvironment() {
  const char* text = std::getenv("VEXLAR_TEST_LIMIT");
  long long seconds = text != nullptr ? std::atoll(text) : 0;
  return std::chrono::seconds(seconds > 0 ? seconds : 300);
}

// Registered before main runs the tests; the listener list owns it.
const bool registered = [] {
  testing::UnitTest::GetInstance()->listeners().Append(new Watchdog(limitFromEnvironment()));
  return true;
}();

}  // namespace
