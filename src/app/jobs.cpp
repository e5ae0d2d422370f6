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

void Job::finish(const Status& result) {
  std::lock_guard lock(mu_);
  view_.Ended = Time::Now();
  if (!result) {
    view_.Status = "failed";
    view_.Error = result.error().message;
    // Only the files-in-the-way error itself carries the list, not one
    // that merely wraps it.
    if (result.error().kind == ErrorKind::InTheWay) {
      view_.NeedOverwrite = List<std::string>(result.error().files.begin(), result.error().files.end());
    }
  } else {
    view_.Status = "done";
    view_.Progress = 1;
  }
}

JobView Job::Snapshot() const {
  std::lock_guard lock(mu_);
  JobView copy = view_;
  copy.Log.filled = true;
  return copy;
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
      .Field("started", v.Started)
      .Field("ended", v.Ended)
      .Done();
}

}  // namespace vexlar
