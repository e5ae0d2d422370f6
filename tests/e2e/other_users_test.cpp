// The local server as another account of the same machine meets it: every
// account can connect to 127.0.0.1, but only the player's own programs get
// an answer.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>

#include "platform/dirs.h"
#include "support/process.h"
#include "support/served.h"
#include "support/world.h"

namespace vexlar::test {
namespace {

// The host's programs, under Wine by their path on the drive of the host's
// root (Wine starts them without a status to read).
std::string hostProgram(const std::string& path) {
#ifdef _WIN32
  std::string p = "Z:" + path;
  std::replace(p.begin(), p.end(), '/', '\\');
  return p;
#else
  return path;
#endif
}

// Under Wine another account is one of the host's: its connection comes
// from no Windows process, and the host's own table names its owner.
TEST(OtherUsers, AnotherAccountGetsNoAnswer) {
  std::string setpriv = hostProgram("/usr/bin/setpriv");
#ifdef _WIN32
  bool asRoot = false;
  try {
    asRoot = RunProgram(hostProgram("/usr/bin/id"), {"-u"}).out == "0\n";
  } catch (const std::exception&) {
    // Windows itself: no host under it
  }
#else
  bool asRoot = ::geteuid() == 0;
  setpriv = FindProgram("setpriv");
#endif
  // Arguments to a host program are the host's own paths.
  if (!asRoot || setpriv.empty() ||
      RunProgram(setpriv, {"--reuid=65534", "--regid=65534", "--clear-groups", "/bin/sh", "-c", "echo ok"}).out != "ok\n") {
    GTEST_SKIP() << "needs to run as root with setpriv (util-linux) to act as another account";
  }
  TempHome home;
  home.writeOfflineConfig();
  Served s(home.env());
  const std::string port = std::to_string(s.port());
  // A whole exchange over one connection from bash, as the account given;
  // "connected" once the connection is made.
  auto exchange = [&](bool other, const std::string& path) {
    std::string script = "exec 3<>/dev/tcp/127.0.0.1/" + port + " || exit 9; echo connected; printf 'GET " + path +
                         " HTTP/1.1\\r\\nHost: 127.0.0.1:" + port + "\\r\\nX-Vexlar-Token: " + s.token() +
                         "\\r\\nConnection: close\\r\\n\\r\\n' >&3; cat <&3";
    std::string cwd = PlatformName() == "windows" ? "" : "/";
    if (!other) return RunProgram(hostProgram("/bin/bash"), {"-c", script}, {}, "", cwd);
    return RunProgram(setpriv, {"--reuid=65534", "--regid=65534", "--clear-groups", "/bin/bash", "-c", script}, {}, "", cwd);
  };
  for (const std::string path : {"/", "/api/state"}) {
    auto mine = exchange(false, path);
    EXPECT_TRUE(mine.out.starts_with("connected\nHTTP/1.1 200")) << path << ": " << mine.out.substr(0, 200);
    auto theirs = exchange(true, path);
    EXPECT_EQ(theirs.out, "connected\n") << path << ": answered another account, or it could not connect: " << theirs.err;
    EXPECT_EQ(theirs.out.find(s.token()), std::string::npos);
  }
  // The player's own requests go on being answered, on kept-alive
  // connections too.
  for (int i = 0; i < 20; ++i) EXPECT_EQ(s.get("/api/ping").status, 200);
  EXPECT_EQ(s.process().err().find("Sanitizer"), std::string::npos) << s.process().err();
}

}  // namespace
}  // namespace vexlar::test
