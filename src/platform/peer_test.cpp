#include "platform/peer.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <cstdint>
#include <string>

namespace vexlar {
namespace {

#ifdef _WIN32
using Socket = SOCKET;
using Length = int;
void closeSocket(Socket s) { ::closesocket(s); }
#else
using Socket = int;
using Length = socklen_t;
void closeSocket(Socket s) { ::close(s); }
#endif

// A loopback connection made in this process: the listener, the accepted end
// and the connecting end.
struct Loopback {
  Socket listener, accepted, client;

  Loopback() {
#ifdef _WIN32
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
#endif
    listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    Length len = sizeof addr;
    EXPECT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    EXPECT_EQ(::listen(listener, 1), 0);
    EXPECT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len), 0);
    client = ::socket(AF_INET, SOCK_STREAM, 0);
    EXPECT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    accepted = ::accept(listener, nullptr, nullptr);
  }
  ~Loopback() {
    for (Socket s : {accepted, client, listener}) closeSocket(s);
  }
};

// The connection's other end is this very program, run by its own user: on
// Linux found through the kernel's socket table, on Windows through the
// system's table of owning processes and their tokens (under Wine as well).
TEST(PeerCheck, AConnectionFromThisUserIsOwn) {
  Loopback c;
  EXPECT_TRUE(PeerIsOwnUser(static_cast<std::uintptr_t>(c.accepted)));
  // Its other end too: the server's end belongs to the same user.
  EXPECT_TRUE(PeerIsOwnUser(static_cast<std::uintptr_t>(c.client)));
}

// Any doubt refuses: a socket with no other end, or no socket at all.
TEST(PeerCheck, NoPeerIsNoOwnUser) {
  Loopback c;
  EXPECT_FALSE(PeerIsOwnUser(static_cast<std::uintptr_t>(c.listener)));
  Socket unconnected = ::socket(AF_INET, SOCK_STREAM, 0);
  EXPECT_FALSE(PeerIsOwnUser(static_cast<std::uintptr_t>(unconnected)));
  closeSocket(unconnected);
}

// Linux's /proc/net/tcp, read on Linux and, under Wine, through the drive of
// the host's root: the row whose local end is the peer's and whose remote end
// is ours names the owner.
TEST(PeerCheck, FindsTheOwnerInTheHostTable) {
  const std::string table =
      "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
      "   0: 0100007F:1F90 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 1 1 0 100 0 0 10 0\n"
      "   1: 0100007F:D431 0100007F:1F90 01 00000000:00000000 00:00000000 00000000  1001        0 2 1 0 20 4 30 10 -1\n"
      "   2: 0100007F:1F90 0100007F:D431 01 00000000:00000000 00:00000000 00000000  1000        0 3 1 0 20 4 30 10 -1\n";
  const uint32_t loopback = htonl(INADDR_LOOPBACK);
  Endpoint server{loopback, htons(8080)}, browser{loopback, htons(54321)};
  // The browser's socket: its local end is the browser's port.
  EXPECT_EQ(OwnerInProcTable(table, browser, server), std::optional<uint32_t>(1001));
  EXPECT_EQ(OwnerInProcTable(table, server, browser), std::optional<uint32_t>(1000));
  EXPECT_EQ(OwnerInProcTable(table, browser, Endpoint{loopback, htons(8081)}), std::nullopt);
  EXPECT_EQ(OwnerInProcTable("", browser, server), std::nullopt);
  EXPECT_EQ(OwnerInProcTable("garbage\nmore garbage\n", browser, server), std::nullopt);
}

}  // namespace
}  // namespace vexlar
