#include "app/app.h"

#include <openssl/rand.h>

#include <cstdio>
#include <cstdlib>

#include "instance/gamedir.h"
#include "util/format.h"

namespace vexlar {

std::string randomToken() {
  unsigned char bytes[16];
  if (RAND_bytes(bytes, sizeof bytes) != 1) {
    // Without a random source the API could not be guarded at all.
    std::fputs("Vexlar can't read the system's random source\n", stderr);
    std::abort();
  }
  static const char hex[] = "0123456789abcdef";
  std::string token;
  for (unsigned char b : bytes) {
    token += hex[b >> 4];
    token += hex[b & 0xF];
  }
  return token;
}

std::unique_ptr<App> NewApp() {
  auto app = std::make_unique<App>();
  app->cfg = LoadConfig();
  app->cache = cacheDir().string();
  app->token = randomToken();
  if (!app->cfg.Current.empty()) {
    if (!app->selectInstance(app->cfg.Current)) app->cfg.Current.clear();
  }
  return app;
}

Status App::selectInstance(const std::string& path) {
  if (!IsKSPDir(path)) return Failf("%s does not look like a KSP folder (no GameData/Squad inside)", path);
  game = path;
  cfg.Current = path;
  return cfg.Save();
}

Status App::SelectInstance(const std::string& path) {
  std::unique_lock lock(mu);
  return selectInstance(path);
}

}  // namespace vexlar
