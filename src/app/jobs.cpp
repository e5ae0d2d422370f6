/*
 * Holds the state of one long operation and turns it into JSON. The working side changes the view
 * through the job's methods while readers copy it with Snapshot, and one mutex guards both the
 * view and the rate samples. Byte counts given to transferred feed ByteRate, which is asked for a
 * speed only when a snapshot is taken. finish sets the final status, which is what waitEnded waits
 * for.
 */
#include "app/jobs.h"

namespace vexlar {

Job::Job(std::string id, std::string title) {
  view_.ID = std::move(id);
  view_.Title = std::move(title);
  view_.Status = "running";
  view_.Started = Time::Now();
}

void Job::appendLog(std::string line) {
  std::lock_guard lock(mu_);
  view_.Log.push_back(std::move(line));
}

void Job::progress(double fraction) {
  std::lock_guard lock(mu_);
  if (fraction > view_.Progress) view_.Progress = fraction;
}

void Job::transferred(int64_t done, int64_t total, int64_t files, int64_t filesDone) {
  auto now = ByteRate::Clock::now();
  std::lock_guard lock(mu_);
  // Samples of the previous download would make the byte difference negative, so they are dropped
  // when the count falls, as from 300 to 50.
  if (!view_.Download || done < view_.Download->Done) {
    view_.Download = JobDownload{};
    rate_.clear();
  }
  view_.Download->Done = done;
  view_.Download->Total = total;
  view_.Download->Files = files;
  view_.Download->FilesDone = filesDone;
  rate_.add(now, done);
}

void Job::transferEnded() {
  std::lock_guard lock(mu_);
  view_.Download.reset();
  rate_.clear();
}

void Job::finish(const Status& result) {
  std::lock_guard lock(mu_);
  // A waiter woken here must take mu_ before it tests the status, and mu_ is held until this
  // method returns, so it sees the final one.
  ended_.notify_all();
  view_.Ended = Time::Now();
  view_.Download.reset();
  if (!result) {
    view_.Status = "failed";
    view_.Error = result.error().message;
    // Only the files-in-the-way error itself carries the list, not one
    // that merely wraps it.
    if (result.error().kind == ErrorKind::InTheWay) {
      view_.NeedOverwrite = List<std::string>(result.error().files.begin(), result.error().files.end());
    }
    if (result.error().kind == ErrorKind::LostVessels) {
      view_.LostVessels = List<std::string>(result.error().files.begin(), result.error().files.end());
    }
  } else {
    view_.Status = "done";
    view_.Progress = 1;
  }
}

bool Job::waitEnded(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mu_);
  return ended_.wait_for(lock, timeout, [this] { return view_.Status != "running"; });
}

JobView Job::Snapshot() const {
  std::lock_guard lock(mu_);
  JobView copy = view_;
  // Makes an empty log come out as [] in the JSON.
  copy.Log.filled = true;
  // Measured at the time of the snapshot, so a stalled download's speed falls without a new
  // report.
  if (copy.Download) copy.Download->Speed = rate_.perSecond(ByteRate::Clock::now());
  return copy;
}

void ByteRate::add(Clock::time_point at, int64_t total) {
  // A fast transfer reports thousands of chunks a second; a tenth of a
  // second between kept samples is fine enough.
  if (samples_.size() >= 2 && at - samples_[samples_.size() - 2].first < std::chrono::milliseconds(100)) {
    // The newest sample is overwritten while the incoming one is within 100 ms of the sample
    // before it: after 0 and 40 ms, one at 90 replaces the second and one at 100 is appended.
    samples_.back() = {at, total};
    return;
  }
  samples_.emplace_back(at, total);
  // Keep one sample at or before the window's start, so the window is full.
  while (samples_.size() >= 2 && samples_[1].first <= at - kWindow) samples_.pop_front();
}

int64_t ByteRate::perSecond(Clock::time_point now) const {
  if (samples_.empty() || now - samples_.front().first < kMinSpan) return 0;
  double seconds = std::chrono::duration<double>(now - samples_.front().first).count();
  return static_cast<int64_t>(static_cast<double>(samples_.back().second - samples_.front().second) / seconds);
}

// A total of -1 is passed as 0, which Omit leaves out, so an unknown size has no field.
json::Ordered ToJSON(const JobDownload& d) {
  return json::ObjectWriter()
      .Field("done", d.Done)
      .Omit("total", d.Total < 0 ? 0 : d.Total)
      .Omit("speed", d.Speed)
      .Omit("files", d.Files)
      .Omit("files_done", d.FilesDone)
      .Done();
}

json::Ordered ToJSON(const JobView& v) {
  return json::ObjectWriter()
      .Field("id", v.ID)
      .Field("title", v.Title)
      .Field("status", v.Status)
      .Field("progress", v.Progress)
      .Field("log", v.Log)
      .Omit("error", v.Error)
      .Omit("need_overwrite", v.NeedOverwrite)
      .Omit("lost_vessels", v.LostVessels)
      .Field("started", v.Started)
      .Field("ended", v.Ended)
      .Omit("download", v.Download)
      .Done();
}

}  // namespace vexlar
