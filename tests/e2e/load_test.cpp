// The server under load: while it installs a large mod, every answer arrives
// whole, none fails, and the apply finishes with the registry matching the
// disk; connections that wait, or send slowly, hold up no other request.
// Bounded in count; times are reported, never judged.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "support/cli_world.h"
#include "support/raw_connection.h"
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

// The head of a ping with the token, without its end.
std::string pingHead(Served& s, const std::string& method = "GET") {
  return method + " /api/ping HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(s.port()) +
         "\r\nX-Vexlar-Token: " + s.token() + "\r\n";
}

// Connections that send nothing, or had an answer and are kept alive, hold up
// no request on another connection: it is answered while they are all open.
// (Each is closed after 5 s of silence: an answer that needs one of them gone
// comes after that.) In the end they are closed.
TEST(ApiLoad, IdleConnectionsHoldUpNoRequest) {
  TempHome home;
  home.writeOfflineConfig();
  Served s(home.env());
  std::vector<RawConnection> idle;
  for (int i = 0; i < 40; ++i) {
    idle.emplace_back(s.port());
    if (i < 20) {
      ASSERT_TRUE(idle.back().send(pingHead(s) + "\r\n"));
      ASSERT_TRUE(idle.back().readAnswer(30)) << i << ": " << idle.back().received();
    }
  }
  RawConnection other(s.port());
  ASSERT_TRUE(other.send(pingHead(s) + "Connection: close\r\n\r\n"));
  bool answered = other.readAnswer(30);
  int closedFirst = 0;
  for (auto& c : idle) closedFirst += c.closedByPeer();
  EXPECT_TRUE(answered && other.statusLine() == "HTTP/1.1 200 OK")
      << "no answer in 30 s while 40 idle connections are open: " << other.received();
  EXPECT_EQ(closedFirst, 0) << "the answer came after idle connections were closed: it waited for them";

  auto deadline = Clock::now() + std::chrono::seconds(60);
  size_t open = idle.size();
  while (open > 0 && Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    open = std::count_if(idle.begin(), idle.end(), [](RawConnection& c) { return !c.closedByPeer(); });
  }
  EXPECT_EQ(open, 0u) << "idle connections still open after 60 s";
  EXPECT_EQ(s.process().err().find("Sanitizer"), std::string::npos) << s.process().err();
}

// The server watches at most 256 connections between requests (a browser
// keeps six): with more, the ones that have waited longest are closed, so
// that waiting connections never use up what the system lets it hold open,
// and a new request is answered.
TEST(ApiLoad, TooManyIdleConnectionsLoseTheOldest) {
  TempHome home;
  home.writeOfflineConfig();
  Served s(home.env());
  std::vector<RawConnection> idle;
  for (int i = 0; i < 300; ++i) idle.emplace_back(s.port());
  RawConnection other(s.port());
  ASSERT_TRUE(other.send(pingHead(s) + "Connection: close\r\n\r\n"));
  bool answered = other.readAnswer(30);
  std::vector<bool> closed;
  for (auto& c : idle) closed.push_back(c.closedByPeer());
  EXPECT_TRUE(answered && other.statusLine() == "HTTP/1.1 200 OK")
      << "no answer in 30 s while 300 idle connections are open: " << other.received();
  size_t first = std::find(closed.begin(), closed.end(), false) - closed.begin();
  EXPECT_GE(first, 300u - 256u) << "closed: the first " << first;
  EXPECT_EQ(std::count(closed.begin() + first, closed.end(), true), 0) << "closed after the first " << first;
  EXPECT_EQ(s.process().err().find("Sanitizer"), std::string::npos) << s.process().err();
}

// Connections that send their head, or their body, a byte every 2 s hold up
// no request on another connection: it is answered while they all trickle.
// Each is answered 408 and closed once its request has taken 10 s.
TEST(ApiLoad, SlowSendersHoldUpNoRequestAndAreClosed) {
  TempHome home;
  home.writeOfflineConfig();
  Served s(home.env());
  struct Slow {
    RawConnection conn;
    std::string text;  // sent a byte at a time, after what went at once
    size_t sent;
    bool body;
    bool closed = false;
  };
  std::vector<Slow> slow;
  for (int i = 0; i < 40; ++i) {
    bool body = i % 2 == 1;
    std::string head = pingHead(s, "POST") + "Content-Length: 100\r\n\r\n";
    std::string text = body ? head + std::string(100, ' ') : pingHead(s) + "X-Slow: " + std::string(100, 's');
    size_t first = body ? head.size() + 1 : 1;
    slow.push_back(Slow{RawConnection(s.port()), text, first, body});
    ASSERT_TRUE(slow.back().conn.send(text.substr(0, first)));
  }
  std::mutex mu;
  bool answered = false;
  int closedFirst = 0;
  std::thread trickle([&] {
    for (int round = 0; round < 20; ++round) {
      std::this_thread::sleep_for(std::chrono::seconds(2));
      bool any = false;
      for (auto& t : slow) {
        if (t.closed) continue;
        if (t.conn.closedByPeer()) {
          t.closed = true;
          std::lock_guard lock(mu);
          if (!answered) ++closedFirst;
          continue;
        }
        any = true;
        t.conn.send(t.text.substr(t.sent++, 1));
      }
      if (!any) break;
    }
  });
  RawConnection other(s.port());
  bool ok = other.send(pingHead(s) + "Connection: close\r\n\r\n") && other.readAnswer(30);
  {
    std::lock_guard lock(mu);
    answered = true;
  }
  trickle.join();
  EXPECT_TRUE(ok && other.statusLine() == "HTTP/1.1 200 OK")
      << "no answer in 30 s while 40 connections trickle: " << other.received();
  EXPECT_EQ(closedFirst, 0) << "the answer came after trickling connections were closed: it waited for them";
  for (bool body : {false, true}) {
    int open = 0, answered408 = 0, of = 0;
    std::string other;
    for (auto& t : slow) {
      if (t.body != body) continue;
      ++of;
      open += !t.closed;
      if (t.conn.statusLine() == "HTTP/1.1 408 Request Timeout") {
        ++answered408;
      } else {
        other = t.conn.statusLine();
      }
    }
    const char* kind = body ? "trickling bodies" : "trickling heads";
    EXPECT_EQ(open, 0) << kind << " still open after 40 s";
    EXPECT_EQ(answered408, of) << kind << " not answered 408; one answer: \"" << other << "\"";
  }
  EXPECT_EQ(s.get("/api/ping").status, 200);
  EXPECT_EQ(s.process().err().find("Sanitizer"), std::string::npos) << s.process().err();
}

// Every accepted connection sends each write at once: an answer goes out as
// its head and then its body, and on a kept-alive connection the body would
// otherwise wait for the page's acknowledgement of the head, 40 ms a request.
// Watched with strace attached to the running server.
TEST(ApiLoad, AcceptedConnectionsSendAtOnce) {
#ifdef _WIN32
  GTEST_SKIP() << "strace watches Linux processes only";
#else
  std::string strace = FindProgram("strace");
  if (strace.empty()) GTEST_SKIP() << "strace is not installed (scripts/setup installs the Debian package strace)";
  CliWorld w;
  Served s(w.home.env());
  TempDir traces;
  fs::path trace = traces.path() / "setsockopt";
  {
    Child tracer(strace, {"-f", "-e", "trace=setsockopt", "-o", trace.string(), "-p", std::to_string(s.process().pid())},
                 w.home.env());
    std::string attached = tracer.waitForErrLines(1, 30);
    if (attached.find("attached") == std::string::npos) GTEST_SKIP() << "strace may not attach here: " << attached;
    RawConnection c(s.port());
    ASSERT_TRUE(c.send("GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(s.port()) + "\r\n\r\n"));
    ASSERT_TRUE(c.readAnswer(30)) << c.received();
    tracer.signal(SIGINT);  // detaches; the server goes on
    tracer.wait(30);
  }
  std::string text = ReadAll(trace);
  EXPECT_NE(text.find("TCP_NODELAY, [1]"), std::string::npos) << text;
  EXPECT_EQ(s.api("state").contains("index"), true);
#endif
}

}  // namespace
}  // namespace vexlar::test
