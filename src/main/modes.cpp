#include "main/modes.h"

#include <cerrno>
#include <cstdlib>
#include <iostream>
#include <shared_mutex>
#include <span>
#include <thread>

#include "app/app.h"
#include "cli/cli.h"
#include "main/flags.h"
#include "main/watcher.h"
#include "main/window.h"
#include "platform/desktop.h"
#include "platform/signals.h"
#include "platform/terminal.h"
#include "server/server.h"
#include "util/files.h"
#include "util/unicode.h"

namespace vexlar {

namespace {

// The desktop opens a .ckan file with its path as the first argument (the
// Windows file association, the Linux desktop entry): that opens the window.
// A name that is no file is left to the commands, which call it unknown.
bool namesCkanFile(std::string_view arg) {
  constexpr std::string_view ext = ".ckan";
  if (arg.size() <= ext.size() || !EqualFoldASCII(arg.substr(arg.size() - ext.size()), ext)) return false;
  fs::path path = PathFromUTF8(arg);
  return Exists(path) && StatDir(path) == ENOTDIR;
}

}  // namespace

int Main(const std::vector<std::string>& args) {
  bool opensFile = !args.empty() && namesCkanFile(args[0]);
  if (!args.empty() && !opensFile) {
    const std::string& first = args[0];
    if ((first.empty() || first[0] != '-') && first != "gui" && first != "serve") return runCLI(args);
  }
  bool serve = !args.empty() && args[0] == "serve";
  std::span<const std::string> flagArgs(args);
  if (!args.empty() && (args[0] == "gui" || args[0] == "serve" || opensFile)) flagArgs = flagArgs.subspan(1);
  ServerFlags flags;
  if (auto code = ParseServerFlags(flagArgs, flags, std::cerr)) return *code;

  // Window mode ends on a termination request: it is held back here, before
  // any thread starts, and one thread waits for it.
  if (!serve) {
    BlockTermination();
    LeaveOwnConsole();
  }

  // The window opens at the review of a .ckan file given first, or after
  // gui and its flags.
  std::string opened;
  if (opensFile) {
    opened = args[0];
  } else if (!serve && !args.empty() && args[0] == "gui" && !flags.rest.empty() && namesCkanFile(flags.rest[0])) {
    opened = flags.rest[0];
  }

  App* app = &ProcessApp();
  if (!opened.empty()) {
    fs::path file = PathFromUTF8(opened);
    auto text = ReadFile(file);
    if (!text) {
      std::cerr << text.error().message << "\n";
      return 1;
    }
    app->opening = App::OpenedFile{file.filename().string(), std::move(*text)};
  }
  if (!flags.game.empty()) {
    auto st = app->cfg.AddInstance(flags.game);
    if (st) st = app->SelectInstance(app->cfg.Current);
    if (!st) {
      std::cerr << st.error().message << "\n";
      return 1;
    }
  }
  // The port is opened before the index download starts: a start that ends
  // here leaves no job behind to be cut off by the exit.
  Server server(*app);
  auto port = server.Listen(flags.port);
  if (!port) {
    std::cerr << "Vexlar can't open a local port: " << port.error().message << "\n";
    return 1;
  }
  startIndexDownload(*app);
  std::string address = "http://127.0.0.1:" + std::to_string(*port);
  std::cout << "Vexlar is running at " << address << std::endl;

  if (!serve) {
    static BrowserWindow window;
    std::thread([app, address] {
      auto pagePinged = [app] {
        std::shared_lock lock(app->mu);
        return !app->lastPing.IsZero();
      };
      openBrowser(address, PathFromUTF8(app->cache), window, pagePinged, std::cerr);
    }).detach();
    auto closeWindow = [] { window.Close(); };
    std::thread([app, closeWindow] { exitWhenWindowCloses(*app, closeWindow); }).detach();
    std::thread([closeWindow] {
      WaitForTermination();
      closeWindow();
      std::cout.flush();
      std::_Exit(0);
    }).detach();
  }

  Status served = server.Serve();
  if (!served) std::cerr << served.error().message << "\n";
  // Jobs and request threads may still run: leave without destroying what
  // they use.
  std::cout.flush();
  std::cerr.flush();
  std::_Exit(served ? 0 : 1);
}

}  // namespace vexlar
