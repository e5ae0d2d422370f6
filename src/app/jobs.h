#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "json/encode.h"
#include "platform/clock.h"
#include "util/error.h"
#include "util/format.h"
#include "util/list.h"

namespace vexlar {

// The downloads a job is running, for progress displays: bytes over all
// of its transfers, and how many of its files are done.
struct JobDownload {
  int64_t Done = 0;    // bytes received so far
  int64_t Total = -1;  // the size the servers announced (or the index gave); -1 when unknown
  int64_t Speed = 0;   // bytes per second over the last few seconds; 0 until measured
  int64_t Files = 0;      // files to download; 0 when the job doesn't count them
  int64_t FilesDone = 0;  // of those, the ones in place

  bool operator==(const JobDownload&) const = default;
};

json::Ordered ToJSON(const JobDownload& d);

// A job's public view; also its JSON form.
struct JobView {
  std::string ID;
  std::string Title;
  std::string Status;  // "running", then "done" or "failed"
  double Progress = 0;
  List<std::string> Log;
  std::string Error;
  List<std::string> NeedOverwrite;
  // An apply stopped because it would lose vessels the player did not
  // accept losing: every sentence of what it would lose.
  List<std::string> LostVessels;
  Time Started;
  Time Ended;
  std::optional<JobDownload> Download;  // while a download runs
};

json::Ordered ToJSON(const JobView& v);

// The rate of a growing byte count over a sliding window of its recent
// values, measured against the time asked about, so that a stalled transfer
// slows down instead of keeping its last speed.
class ByteRate {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr Clock::duration kWindow = std::chrono::seconds(3);
  // Too short a span gives wild figures from the first chunks.
  static constexpr Clock::duration kMinSpan = std::chrono::milliseconds(500);

  void add(Clock::time_point at, int64_t total);
  // Bytes per second; 0 until the samples span kMinSpan.
  int64_t perSecond(Clock::time_point now) const;
  void clear() { samples_.clear(); }

 private:
  std::deque<std::pair<Clock::time_point, int64_t>> samples_;
};

// A long operation running on its own thread; readers take Snapshot copies.
class Job {
 public:
  Job(std::string id, std::string title);

  template <class... A>
  void logf(std::string_view format, const A&... args) {
    appendLog(Sprintf(format, args...));
  }
  // Raises the progress; a lower or equal value is ignored.
  void progress(double fraction);
  // The running downloads' bytes so far and the size announced (-1 when
  // unknown), with how many of how many files are done; a count below the
  // last one starts a new download.
  void transferred(int64_t done, int64_t total, int64_t files = 0, int64_t filesDone = 0);
  // The download shown has ended, well or not.
  void transferEnded();
  // Ends the job; called once, by the job's own thread.
  void finish(const Status& result);
  JobView Snapshot() const;
  // Waits until the job has ended or the time has passed; true when it has
  // ended. A reader that polls waits here, so that it sees the end at once.
  bool waitEnded(std::chrono::milliseconds timeout) const;

 private:
  void appendLog(std::string line);

  mutable std::mutex mu_;
  mutable std::condition_variable ended_;
  JobView view_;
  ByteRate rate_;
};

using JobWork = std::function<Status(Job&)>;

}  // namespace vexlar
