// A port another program holds ends serve mode's start with a line that says
// so, on every system; a server already there goes on serving.
#include <gtest/gtest.h>

#include <string>

#include "support/listener.h"
#include "support/process.h"
#include "support/served.h"
#include "support/world.h"

namespace vexlar::test {
namespace {

std::string portInUse(int port) {
  return "Vexlar can't open a local port: listen tcp 127.0.0.1:" + std::to_string(port) +
         ": bind: address already in use\n";
}

TEST(Ports, ASecondServerOnTheSamePortIsRefused) {
  TempHome home;
  home.writeOfflineConfig();
  Served first(home.env());
  // A second program that did start would serve until killed: give it a
  // bounded wait, so the test fails rather than hangs.
  Child second(VEXLAR_BIN, {"serve", "-port", std::to_string(first.port())}, home.env());
  EXPECT_EQ(second.wait(20), 1) << second.out();
  EXPECT_EQ(second.err(), portInUse(first.port()));
  EXPECT_EQ(first.get("/api/ping").status, 200);
}

TEST(Ports, APortInUseEndsTheStart) {
  TempHome home;
  home.writeOfflineConfig();
  PortTaken taken;
  auto r = RunVexlar({"serve", "-port", std::to_string(taken.port())}, home.env());
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, portInUse(taken.port()));
}

}  // namespace
}  // namespace vexlar::test
