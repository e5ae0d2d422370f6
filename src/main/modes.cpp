#include "main/modes.h"

#include <chrono>
#include <iostream>
#include <span>
#include <thread>

#include "app/app.h"
#include "cli/cli.h"
#include "main/flags.h"

namespace vexlar {

int Main(const std::vector<std::string>& args) {
  if (!args.empty()) {
    const std::string& first = args[0];
    if ((first.empty() || first[0] != '-') && first != "gui" && first != "serve") return runCLI(args);
  }
  bool serve = !args.empty() && args[0] == "serve";
  std::span<const std::string> flagArgs(args);
  if (!args.empty() && (args[0] == "gui" || args[0] == "serve")) flagArgs = flagArgs.subspan(1);
  ServerFlags flags;
  if (auto code = ParseServerFlags(flagArgs, flags, std::cerr)) return *code;

  App* app = &ProcessApp();
  if (!flags.game.empty()) {
    auto st = app->cfg.AddInstance(flags.game);
    if (st) st = app->SelectInstance(app->cfg.Current);
    if (!st) {
      std::cerr << st.error().message << "\n";
      return 1;
    }
  }
  if (auto job = startIndexDownload(*app)) {
    // Until the app can be served, at least leave a fresh index in the cache.
    while (job->Snapshot().Status == "running") std::this_thread::sleep_for(std::chrono::milliseconds(150));
  }
  std::cerr << (serve ? "Vexlar can't serve the app from this build: the local web server is still to come; "
                        "use the console commands (vexlar help).\n"
                      : "Vexlar can't open its window from this build: the local web server is still to come; "
                        "use the console commands (vexlar help).\n");
  return 1;
}

}  // namespace vexlar
