#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <string_view>

#include "platform/desktop.h"

namespace vexlar {

// What is known to keep a browser from showing the page, each with what the
// player can do about it.
struct WindowTrouble {
  bool root = false;
  bool noDisplay = false;
};

// The line for a way of showing the page that failed: what failed, the
// known causes with their remedies, and the address to open by hand.
std::string windowFailedLine(std::string_view what, const std::string& address, const WindowTrouble& trouble);

// The browser that shows the window, once one is started: closing the window
// ends it, unless it has ended already.
class BrowserWindow {
 public:
  void Show(std::shared_ptr<ChildProcess> browser);
  void Close();

 private:
  std::mutex mu_;
  std::shared_ptr<ChildProcess> browser_;
};

// How long a way that has ended still has to show the page: a browser that
// hands the address to one already running ends at once, and that one's page
// pings a moment later.
inline constexpr std::chrono::seconds kPageGrace{5};

// Starts each of the platform's browsers in turn as an application window on
// the page, then hands the address to the desktop's default browser, until a
// page has pinged. Every way that ends without a page pinging within the
// grace gets a line on err, and the next way is tried. Returns once a page
// has pinged or every way has failed; a browser that runs on without showing
// the page is waited for.
void openBrowser(const std::string& address, const std::filesystem::path& cache, BrowserWindow& window,
                 const std::function<bool()>& pagePinged, std::ostream& err);

}  // namespace vexlar
