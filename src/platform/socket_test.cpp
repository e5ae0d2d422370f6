#include "platform/socket.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#endif

#include <string>

namespace vexlar {
namespace {

void startSockets() {
#ifdef _WIN32
  WSADATA data;
  WSAStartup(MAKEWORD(2, 2), &data);
#endif
}

// The socket as the system's calls take it.
auto sys(Socket s) {
#ifdef _WIN32
  return static_cast<SOCKET>(s);
#else
  return static_cast<int>(s);
#endif
}

// A loopback TCP connection made in this process: the listener (set up as
// the server's is), the accepted end and the connecting end.
struct Loopback {
  Socket listener, accepted, client;
  int port = 0;

  Loopback() {
    startSockets();
    listener = static_cast<Socket>(::socket(AF_INET, SOCK_STREAM, 0));
    SetListenOptions(listener);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    auto* sa = reinterpret_cast<sockaddr*>(&addr);
    EXPECT_EQ(::bind(sys(listener), sa, sizeof addr), 0);
    EXPECT_EQ(::listen(sys(listener), 1), 0);
    EXPECT_EQ(::getsockname(sys(listener), sa, &len), 0);
    port = ntohs(addr.sin_port);
    client = static_cast<Socket>(::socket(AF_INET, SOCK_STREAM, 0));
    EXPECT_EQ(::connect(sys(client), sa, sizeof addr), 0);
    accepted = static_cast<Socket>(::accept(sys(listener), nullptr, nullptr));
  }
  ~Loopback() {
    for (Socket s : {accepted, client, listener}) CloseSocket(s);
  }
};

// A wait ends when there is something to read, and at once for writing on
// a connection with room; bytes go both ways, and after one end shuts down
// sending the other reads the end while it can still send.
TEST(Sockets, CarryBytesBothWaysUntilShutdown) {
  Loopback c;
  SocketWait read{c.accepted};
  EXPECT_EQ(PollSockets({&read, 1}, 0), 0);
  EXPECT_FALSE(read.woke);
  SocketWait write{c.client, true};
  EXPECT_EQ(PollSockets({&write, 1}, 0), 1);
  EXPECT_TRUE(write.woke);
  EXPECT_FALSE(write.failed);

  ASSERT_EQ(Send(c.client, "hello", 5), 5);
  // Only the socket with something to read wakes.
  SocketWait both[] = {{c.client}, {c.accepted}};
  EXPECT_EQ(PollSockets(both, 60000), 1);
  EXPECT_FALSE(both[0].woke);
  EXPECT_TRUE(both[1].woke);
  EXPECT_FALSE(both[1].failed);
  char buf[16];
  ASSERT_EQ(Receive(c.accepted, buf, sizeof buf), 5);
  EXPECT_EQ(std::string(buf, 5), "hello");

  ShutdownSending(c.client);
  EXPECT_EQ(Receive(c.accepted, buf, sizeof buf), 0);
  ASSERT_EQ(Send(c.accepted, "back", 4), 4);
  ASSERT_EQ(Receive(c.client, buf, sizeof buf), 4);
  EXPECT_EQ(std::string(buf, 4), "back");
}

TEST(Sockets, AddressesOfBothEnds) {
  Loopback c;
  std::string ip;
  int port = 0;
  LocalAddress(c.accepted, ip, port);
  EXPECT_EQ(ip, "127.0.0.1");
  EXPECT_EQ(port, c.port);
  int clientPort = 0;
  LocalAddress(c.client, ip, clientPort);
  EXPECT_NE(clientPort, c.port);
  PeerAddress(c.accepted, ip, port);
  EXPECT_EQ(ip, "127.0.0.1");
  EXPECT_EQ(port, clientPort);
  PeerAddress(c.client, ip, port);
  EXPECT_EQ(port, c.port);
  // A listener has no other end.
  port = -7;
  PeerAddress(c.listener, ip, port);
  EXPECT_EQ(ip, "");
  EXPECT_EQ(port, -7);
}

TEST(Sockets, WakerEndsAWait) {
  startSockets();
  Waker waker;
  ASSERT_NE(waker.socket(), kNoSocket);
  SocketWait w{waker.socket()};
  EXPECT_EQ(PollSockets({&w, 1}, 0), 0);
  waker.Wake();
  EXPECT_EQ(PollSockets({&w, 1}, 60000), 1);
  EXPECT_TRUE(w.woke);
  // Drained, it waits again.
  waker.Drain();
  EXPECT_EQ(PollSockets({&w, 1}, 0), 0);
  EXPECT_FALSE(w.woke);
}

// The reason the server gives when its port is taken, as Linux words it on
// every system.
TEST(Sockets, BindFailureOfAPortInUse) {
  Loopback c;
  EXPECT_EQ(BindFailure(c.port), "address already in use");
}

// An accepted connection sends each write at once (no waiting on the other
// end's acknowledgement of the last), which a kept-alive page's requests
// would otherwise wait for.
TEST(Sockets, SendAtOnceTurnsOffTheWaitForAcknowledgements) {
  Loopback l;
  auto nodelay = [](Socket s) {
#ifdef _WIN32
    BOOL on = FALSE;
    int len = sizeof on;
    EXPECT_EQ(::getsockopt(sys(s), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<char*>(&on), &len), 0);
#else
    int on = 0;
    socklen_t len = sizeof on;
    EXPECT_EQ(::getsockopt(sys(s), IPPROTO_TCP, TCP_NODELAY, &on, &len), 0);
#endif
    return on != 0;
  };
  EXPECT_FALSE(nodelay(l.accepted));
  SendAtOnce(l.accepted);
  EXPECT_TRUE(nodelay(l.accepted));
}

}  // namespace
}  // namespace vexlar
