#pragma once

#include <memory>
#include <string>

#include "util/error.h"

namespace vexlar {

struct App;

// The local HTTP server of the window and serve modes, on 127.0.0.1 only:
// the page with the access token written into it, its static files, and the
// JSON API under /api/, guarded by the token header. Requests whose Host
// header is not our own loopback address are refused before anything else.
class Server {
 public:
  explicit Server(App& app);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Opens the listener on 127.0.0.1 at the port (0: any free port); returns
  // the port it got.
  Result<int> Listen(int port);
  // Serves connections on the listener until Stop; an error when serving fails.
  Status Serve();
  void Stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace vexlar
