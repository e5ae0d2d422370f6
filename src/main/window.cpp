/*
 * Opens the page in a browser and finds out whether it really appeared. openBrowser starts one
 * candidate after another and waits in pageShown until the page pings or the started process has
 * been over for the grace period. Each browser goes into the BrowserWindow, through which other
 * threads can end it; a mutex guards that shared pointer.
 */
#include "main/window.h"

#include <thread>

#include "platform/dirs.h"

namespace vexlar {

namespace {

using Clock = std::chrono::steady_clock;

// True once a page has pinged; false when the process has ended and the
// grace has passed without a ping.
bool pageShown(const ChildProcess& way, const std::function<bool()>& pagePinged) {
  std::optional<Clock::time_point> endedAt;
  for (;;) {
    if (pagePinged()) return true;
    // Set only once, at the first round that sees the end, so the grace runs from there and later
    // rounds don't extend it.
    if (!endedAt && way.ended()) endedAt = Clock::now();
    // Asks once more, since a ping may have arrived after the check at the top of this round.
    if (endedAt && Clock::now() - *endedAt > kPageGrace) return pagePinged();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

}  // namespace

std::string windowFailedLine(std::string_view what, const std::string& address, const WindowTrouble& trouble) {
  std::string line = "Vexlar could not open its window: " + std::string(what) + ".";
  if (trouble.root) line += " Vexlar runs as root, where Chromium-family browsers refuse to start: run Vexlar as your own user.";
  if (trouble.noDisplay) {
    line += " There is no display (neither DISPLAY nor WAYLAND_DISPLAY is set): start it from your desktop session.";
  }
  return line + " Open " + address + " in a browser yourself.";
}

void BrowserWindow::Show(std::shared_ptr<ChildProcess> browser) {
  std::lock_guard lock(mu_);
  browser_ = std::move(browser);
}

void BrowserWindow::Close() {
  std::lock_guard lock(mu_);
  // Before the first Show there is no browser and nothing to stop.
  if (browser_) browser_->Stop();
}

void openBrowser(const std::string& address, const std::filesystem::path& cache, BrowserWindow& window,
                 const std::function<bool()>& pagePinged, std::ostream& err) {
  const WindowTrouble trouble{runsAsRoot(), displayMissing(PlatformName(), [](const char* v) { return Getenv(v); })};
  auto failed = [&](std::string_view what) { err << windowFailedLine(what, address, trouble) << std::endl; };
  bool started = false;
  for (const auto& program : browserCandidates()) {
    Command cmd{{program}, ""};
    std::vector<std::string> args = browserArgs(address, cache);
    cmd.argv.insert(cmd.argv.end(), args.begin(), args.end());
    auto browser = StartChild(cmd);
    if (!browser) continue;  // a candidate that isn't there fails to start
    started = true;
    // The browser shown before has already ended when the loop gets here again, so replacing it
    // loses no running process.
    window.Show(*browser);
    if (pageShown(**browser, pagePinged)) return;
    // ended() holds a value here: pageShown returns false only after it has seen the end recorded.
    failed(program + " ended with " + (*browser)->ended()->text() + " before showing the page");
  }
  if (!started) failed("no Chromium-family browser (Chromium, Chrome, Edge or Brave) could be started");
  // The default browser shows the page in an ordinary tab; what the desktop
  // started for it is not ours to end.
  Command open = openCommand(address, PlatformName());
  auto opener = StartChild(open);
  if (!opener) {
    failed(opener.error().message);
    return;
  }
  if (pageShown(**opener, pagePinged)) return;
  failed("the default browser (" + open.argv[0] + ") ended with " + (*opener)->ended()->text() +
         " before showing the page");
}

}  // namespace vexlar
