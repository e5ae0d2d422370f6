// The local server as another account of the same machine meets it: every
// account can connect to 127.0.0.1, but only the player's own programs get
// an answer.
#include <gtest/gtest.h>
#include <unistd.h>

#include "support/process.h"
#include "support/served.h"
#include "support/world.h"

namespace vexlar::test {
namespace {

TEST(OtherUsers, AnotherAccountGetsNoAnswer) {
#ifdef _WIN32
  GTEST_SKIP() << "no second Windows account can act under the test; PeerCheck.* tests the owner lookup, and "
                  "every served test the player's own connections";
#else
  std::string setpriv = FindProgram("setpriv");
  if (::geteuid() != 0 || setpriv.empty() || RunProgram(setpriv, {"--reuid=65534", "--regid=65534", "--clear-groups", "/bin/true"}).code != 0) {
    GTEST_SKIP() << "needs to run as root with setpriv (util-linux) to act as another account";
  }
  TempHome home;
  home.writeOfflineConfig();
  Served s(home.env());
  const std::string port = std::to_string(s.port());
  // A whole exchange over one connection from bash, as the account given.
  auto exchange = [&](bool other, const std::string& path) {
    std::string script = "exec 3<>/dev/tcp/127.0.0.1/" + port + " || exit 9; printf 'GET " + path +
                         " HTTP/1.1\\r\\nHost: 127.0.0.1:" + port + "\\r\\nX-Vexlar-Token: " + s.token() +
                         "\\r\\nConnection: close\\r\\n\\r\\n' >&3; cat <&3";
    if (!other) return RunProgram("/bin/bash", {"-c", script}, {}, "", "/");
    return RunProgram(setpriv, {"--reuid=65534", "--regid=65534", "--clear-groups", "/bin/bash", "-c", script}, {}, "", "/");
  };
  for (const std::string path : {"/", "/api/state"}) {
    auto mine = exchange(false, path);
    EXPECT_TRUE(mine.out.starts_with("HTTP/1.1 200")) << path << ": " << mine.out.substr(0, 200);
    auto theirs = exchange(true, path);
    EXPECT_EQ(theirs.code, 0) << "the other account could not even connect: " << theirs.err;
    EXPECT_EQ(theirs.out, "") << path << ": answered another account";
    EXPECT_EQ(theirs.out.find(s.token()), std::string::npos);
  }
  // The player's own requests go on being answered, on kept-alive
  // connections too.
  for (int i = 0; i < 20; ++i) EXPECT_EQ(s.get("/api/ping").status, 200);
  EXPECT_EQ(s.process().err().find("Sanitizer"), std::string::npos) << s.process().err();
#endif
}

}  // namespace
}  // namespace vexlar::test
