#pragma once

#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>

#include "instance/config.h"
#include "util/error.h"
#include "util/time.h"
#include "version/game_version.h"

namespace vexlar {

// The one application state of a run. Locks are taken in the order opMu,
// mu, then a job's own mutex.
struct App {
  // Guards everything below that changes after start.
  mutable std::shared_mutex mu;
  // Held for the whole of an index refresh and of applying a plan.
  std::mutex opMu;

  Config cfg;
  std::string cache;
  std::string idxErr;
  std::string game;
  GameVersion version;
  std::string versionSource;
  int64_t jobSeq = 0;
  std::string token;
  Time lastPing;
  Time byeAt;
  bool fromSnapshot = false;

  // Selects a game folder; the caller holds mu for writing (or nothing else runs).
  Status selectInstance(const std::string& path);
  // The same under the write lock.
  Status SelectInstance(const std::string& path);
};

// Builds the state of a run; never fails (failures become state).
std::unique_ptr<App> NewApp();

// 32 lower-case hexadecimal digits from 16 bytes of the system's
// cryptographic random source.
std::string randomToken();

}  // namespace vexlar
