/*
 * Compares windowFailedLine's whole output for the four combinations of root and missing display,
 * so wording, order and spacing are all checked.
 */
#include "main/window.h"

#include <gtest/gtest.h>

namespace vexlar {
namespace {

TEST(Window, TheFailureLineNamesTheKnownCausesAndTheAddress) {
  const std::string what = "/usr/bin/chromium ended with status 1 before showing the page";
  const std::string head = "Vexlar could not open its window: " + what + ".";
  // Each optional part brings its own leading space, because the function joins the parts without
  // a separator.
  const std::string root = " Vexlar runs as root, where Chromium-family browsers refuse to start: run Vexlar as your own user.";
  const std::string display =
      " There is no display (neither DISPLAY nor WAYLAND_DISPLAY is set): start it from your desktop session.";
  const std::string tail = " Open http://127.0.0.1:4242 in a browser yourself.";
  struct Case {
    WindowTrouble trouble;
    std::string want;
  };
  // With both causes set, the root sentence must come before the display one.
  const Case cases[] = {
      {{false, false}, head + tail},
      {{true, false}, head + root + tail},
      {{false, true}, head + display + tail},
      {{true, true}, head + root + display + tail},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(windowFailedLine(what, "http://127.0.0.1:4242", c.trouble), c.want);
  }
}

}  // namespace
}  // namespace vexlar
