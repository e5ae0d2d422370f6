#pragma once

// One reusable object of a kind for the calling thread, for work that runs on
// many threads and keeps warm buffers between calls (a JSON parser).
//
// Linux keeps one per thread. MinGW runs the thread-exit destructors of
// thread_local objects after their storage is gone, so on Windows the objects
// are lent from a pool instead (one per thread using one at once), kept for
// the life of the process.
//
// Header only: the parsers use it in builds that link no other part of the
// platform layer.

#ifdef _WIN32
#include <memory>
#include <mutex>
#include <vector>
#endif

namespace vexlar {

template <class T>
class PerThread {
 public:
#ifdef _WIN32
  PerThread() {
    std::lock_guard lock(mu());
    if (!spare().empty()) {
      object_ = std::move(spare().back());
      spare().pop_back();
    } else {
      object_ = std::make_unique<T>();
    }
  }
  ~PerThread() {
    std::lock_guard lock(mu());
    spare().push_back(std::move(object_));
  }
  T& get() { return *object_; }
#else
  PerThread() = default;
  T& get() {
    thread_local T object;
    return object;
  }
#endif
  PerThread(const PerThread&) = delete;
  PerThread& operator=(const PerThread&) = delete;

 private:
#ifdef _WIN32
  // Never destroyed: threads may still hand objects back as the process ends.
  static std::mutex& mu() {
    static auto* m = new std::mutex;
    return *m;
  }
  static std::vector<std::unique_ptr<T>>& spare() {
    static auto* s = new std::vector<std::unique_ptr<T>>;
    return *s;
  }
  std::unique_ptr<T> object_;
#endif
};

}  // namespace vexlar
