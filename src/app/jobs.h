#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "json/encode.h"
#include "util/error.h"
#include "util/format.h"
#include "util/list.h"
#include "util/time.h"

namespace vexlar {

// A job's public view; also its JSON form.
struct JobView {
  std::string ID;
  std::string Title;
  std::string Status;  // "running", then "done" or "failed"
  double Progress = 0;
  List<std::string> Log;
  std::string Error;
  List<std::string> NeedOverwrite;
  Time Started;
  Time Ended;
};

json::Ordered ToJSON(const JobView& v);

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
  // Ends the job; called once, by the job's own thread.
  void finish(const Status& result);
  JobView Snapshot() const;

 private:
  void appendLog(std::string line);

  mutable std::mutex mu_;
  JobView view_;
};

using JobWork = std::function<Status(Job&)>;

}  // namespace vexlar
