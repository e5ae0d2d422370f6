/*
 * Tests jobs both through App, which runs the work and hands out ids, and as a bare Job driven by
 * the test itself. Where a test must see a job while it is running, the work blocks on a condition
 * variable until the test sets a flag; elsewhere WaitForJob gives the view after the end. The last
 * test feeds ByteRate made-up times, so it measures many seconds without sleeping.
 */
#include "app/jobs.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "app/app.h"
#include "support/jobs.h"

namespace vexlar {
namespace {


// Checks the limit twice: with ids counted from 1, and across the step from two to three digits.
TEST(Jobs, IdsCountUpAndOnlyTheNewestTwentyAreKept) {
  App app;
  std::vector<std::shared_ptr<Job>> started;
  for (int i = 0; i < 25; ++i) started.push_back(app.RunJob("t", [](Job&) { return Status{}; }));
  EXPECT_EQ(started[0]->Snapshot().ID, "job1");
  EXPECT_EQ(started[24]->Snapshot().ID, "job25");
  for (int i = 1; i <= 25; ++i) {
    // With 25 started and 20 kept, job1 to job5 are gone and job6 is the oldest still found.
    EXPECT_EQ(app.Job("job" + std::to_string(i)) != nullptr, i >= 6) << i;
  }
  EXPECT_EQ(app.Job("nope"), nullptr);
  // The test's own pointers keep the dropped jobs alive, so those can be waited for too.
  for (auto& j : started) test::WaitForJob(j);

  App later;
  // The next twenty ids are job80 to job99 and the one after is job100. As text job100 sorts
  // before job80, so dropping by the order of the strings would remove the newest job instead of
  // the oldest.
  later.jobSeq = 79;
  for (int i = 0; i < 20; ++i) test::WaitForJob(later.RunJob("t", [](Job&) { return Status{}; }));
  ASSERT_NE(later.Job("job80"), nullptr);
  test::WaitForJob(later.RunJob("t", [](Job&) { return Status{}; }));
  EXPECT_EQ(later.Job("job80"), nullptr);
  EXPECT_NE(later.Job("job81"), nullptr);
  EXPECT_NE(later.Job("job100"), nullptr);
  EXPECT_EQ(later.jobs.size(), 20u);
}

TEST(Jobs, AFreshJobsViewAndItsJSON) {
  App app;
  // A lock and a condition, not std::latch: the Windows toolchain's latch can
  // miss its wake-up (libstdc++ 12 waits without futexes there).
  std::mutex mu;
  std::condition_variable cv;
  bool released = false;
  auto job = app.RunJob("Downloading mod index", [&](Job&) {
    // Holds the job in its running state until the first view has been checked; without this it
    // could end before the snapshot.
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return released; });
    return Status{};
  });
  JobView v = job->Snapshot();
  EXPECT_EQ(v.Status, "running");
  EXPECT_EQ(v.Progress, 0);
  EXPECT_TRUE(v.Ended.IsZero());
  EXPECT_FALSE(v.Started.IsZero());
  std::string text = json::Compact(ToJSON(v));
  EXPECT_NE(text.find(R"("log":[])"), std::string::npos) << text;
  // A time that was never set is still written, as the first instant of year 1, while an empty
  // error or need_overwrite is left out.
  EXPECT_NE(text.find(R"("ended":"0001-01-01T00:00:00Z")"), std::string::npos) << text;
  EXPECT_EQ(text.find("error"), std::string::npos) << text;
  EXPECT_EQ(text.find("need_overwrite"), std::string::npos) << text;
  EXPECT_TRUE(text.starts_with(R"({"id":"job1","title":"Downloading mod index","status":"running","progress":0)"))
      << text;
  {
    // The flag changes under the lock, so the job cannot test it, miss the notification and then
    // sleep for good.
    std::lock_guard lock(mu);
    released = true;
  }
  cv.notify_all();
  JobView done = test::WaitForJob(job);
  EXPECT_EQ(done.Status, "done");
  EXPECT_EQ(done.Progress, 1);  // even without any progress report
  EXPECT_FALSE(done.Ended.IsZero());
}

TEST(Jobs, ProgressNeverGoesDownAndLogKeepsOrder) {
  App app;
  auto job = app.RunJob("t", [](Job& j) {
    j.progress(0.5);
    j.progress(0.3);
    j.logf("step %d of %d", 1, 2);
    // The text goes in as an argument because its own percent sign would otherwise be read as part
    // of the format.
    j.logf("%s", "100% done");
    return Failf("stopped at %.1f", 0.5);
  });
  JobView v = test::WaitForJob(job);
  EXPECT_EQ(v.Status, "failed");
  EXPECT_EQ(v.Progress, 0.5);  // a failed job keeps where it was
  EXPECT_EQ(v.Log, (List<std::string>{"step 1 of 2", "100% done"}));
  EXPECT_EQ(v.Error, "stopped at 0.5");
}

// A reader waiting for the end wakes when the job ends, however long it
// offered to wait: a job that ends at once keeps nobody waiting.
TEST(Jobs, WaitingForTheEndWakesWhenTheJobEnds) {
  App app;
  std::mutex mu;
  std::condition_variable cv;
  bool go = false;
  auto job = app.RunJob("t", [&](Job& j) {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return go; });
    j.logf("%s", "moved");
    return Status{};
  });
  // The job is still blocked on go, so this wait can only run out of time.
  EXPECT_FALSE(job->waitEnded(std::chrono::milliseconds(1)));
  EXPECT_EQ(job->Snapshot().Status, "running");
  {
    std::lock_guard lock(mu);
    go = true;
  }
  cv.notify_all();
  // The hour is just an upper bound: the call returns as soon as finish notifies, and a lost
  // wake-up would show as a test that hangs.
  ASSERT_TRUE(job->waitEnded(std::chrono::hours(1)));
  EXPECT_EQ(job->Snapshot().Status, "done");
  EXPECT_EQ(job->Snapshot().Log, (List<std::string>{"moved"}));
  EXPECT_TRUE(job->waitEnded(std::chrono::milliseconds(0)));  // ended stays ended
}

TEST(Jobs, FailuresAndFilesInTheWay) {
  App app;
  Error inTheWay("2 files are in the way");
  inTheWay.kind = ErrorKind::InTheWay;
  inTheWay.files = {"GameData/A.dll", "GameData/B.cfg"};

  // Returned as it is, the error keeps its kind, so finish copies its files into the view.
  JobView direct = test::WaitForJob(app.RunJob("t", [&](Job&) { return Status(Fail(inTheWay)); }));
  EXPECT_EQ(direct.Status, "failed");
  EXPECT_EQ(direct.Error, "2 files are in the way");
  EXPECT_EQ(direct.NeedOverwrite, (List<std::string>{"GameData/A.dll", "GameData/B.cfg"}));

  // Wrapping keeps the message but not the kind at the top level, so the list stays empty.
  JobView wrapped = test::WaitForJob(app.RunJob("t", [&](Job&) { return Status(Failf("apply: %w", inTheWay)); }));
  EXPECT_EQ(wrapped.Error, "apply: 2 files are in the way");
  EXPECT_TRUE(wrapped.NeedOverwrite.empty());

  // An exception from the work ends the job as failed, with its text behind a fixed prefix.
  JobView thrown = test::WaitForJob(app.RunJob("t", [](Job&) -> Status { throw std::runtime_error("disk on fire"); }));
  EXPECT_EQ(thrown.Status, "failed");
  EXPECT_EQ(thrown.Error, "unexpected error: disk on fire");

  // An int carries no message, so only the prefix is checked.
  JobView odd = test::WaitForJob(app.RunJob("t", [](Job&) -> Status { throw 42; }));
  EXPECT_TRUE(odd.Error.starts_with("unexpected error: ")) << odd.Error;
}

TEST(Jobs, TheRunningDownloadIsInTheViewOnlyWhileItRuns) {
  // Built without App or a thread, so each call below takes effect before the next check.
  Job job("job1", "Applying changes");
  auto json = [&] { return nlohmann::json::parse(json::Compact(ToJSON(job.Snapshot()))); };
  EXPECT_FALSE(job.Snapshot().Download);
  EXPECT_FALSE(json().contains("download"));

  job.transferred(100, 1000);
  job.transferred(300, 1000);
  JobView v = job.Snapshot();
  ASSERT_TRUE(v.Download);
  EXPECT_EQ(v.Download->Done, 300);
  EXPECT_EQ(v.Download->Total, 1000);
  EXPECT_EQ(json()["download"]["done"], 300);
  EXPECT_EQ(json()["download"]["total"], 1000);
  // No file counts were passed, so they default to 0 and are left out.
  EXPECT_FALSE(json()["download"].contains("files"));

  // Several files at once: how many of them are done.
  job.transferred(400, 1000, 16, 3);
  EXPECT_EQ(json()["download"]["files"], 16);
  EXPECT_EQ(json()["download"]["files_done"], 3);

  // A lower count is the next download; an unknown size is left out.
  job.transferred(50, -1);
  EXPECT_EQ(job.Snapshot().Download->Done, 50);
  EXPECT_EQ(job.Snapshot().Download->Total, -1);
  EXPECT_FALSE(json()["download"].contains("total"));

  job.transferEnded();
  EXPECT_FALSE(job.Snapshot().Download);
  EXPECT_FALSE(json().contains("download"));

  // Here transferEnded is not called: finish has to remove the download by itself.
  job.transferred(10, 10);
  job.finish({});
  EXPECT_FALSE(job.Snapshot().Download);
}

TEST(ByteRate, MeasuresTheLastSecondsAndSlowsDownWhenStalled) {
  using namespace std::chrono;
  // An arbitrary starting point; only the distances from it matter.
  const ByteRate::Clock::time_point t0{hours(1)};
  ByteRate rate;
  EXPECT_EQ(rate.perSecond(t0), 0);
  rate.add(t0, 0);
  EXPECT_EQ(rate.perSecond(t0 + milliseconds(400)), 0);  // too short to tell

  // 1 MB/s for ten seconds, reported every millisecond, then 2 MB/s for five.
  int64_t bytes = 0;
  auto t = t0;
  // 1000 bytes each millisecond make 1,000,000 bytes a second.
  for (int i = 0; i < 10000; ++i) rate.add(t += milliseconds(1), bytes += 1000);
  EXPECT_NEAR(rate.perSecond(t), 1000000, 1);
  for (int i = 0; i < 5000; ++i) rate.add(t += milliseconds(1), bytes += 2000);
  EXPECT_NEAR(rate.perSecond(t), 2000000, 1);  // the older, slower seconds have left the window

  // Nothing arrives for three seconds: the figure falls instead of staying.
  EXPECT_LT(rate.perSecond(t + seconds(3)), 1100000);
  // The window still holds about 3 seconds at 2 MB/s, so some 6 MB are now spread over 6 seconds,
  // which gives about 1 MB/s.
  EXPECT_GT(rate.perSecond(t + seconds(3)), 900000);

  rate.clear();
  EXPECT_EQ(rate.perSecond(t + seconds(4)), 0);
}

}  // namespace
}  // namespace vexlar
