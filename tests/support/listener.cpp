/*
 * Provides loopback TCP ports for tests, either occupied or free. Both kinds start from
 * boundSocket: PortTaken listens on its socket and keeps it until destroyed, while FreePort closes
 * it at once and hands back just the number.
 */
#include "support/listener.h"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <stdexcept>

namespace vexlar::test {

namespace {

#ifdef _WIN32
using Socket = SOCKET;
using AddrLen = int;
void closeSocket(Socket s) { ::closesocket(s); }
#else
using Socket = int;
using AddrLen = socklen_t;
void closeSocket(Socket s) { ::close(s); }
#endif

// A socket bound to a port of the system's choosing on 127.0.0.1, and that port.
Socket boundSocket(int* port) {
#ifdef _WIN32
  // Winsock must be started before the first socket call; the static does it once per process and
  // remembers the outcome.
  static const bool started = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  if (!started) throw std::runtime_error("no sockets: WSAStartup failed");
#endif
  Socket s = ::socket(AF_INET, SOCK_STREAM, 0);
  // The zeroed port asks the system to choose one, and getsockname then writes the choice back
  // into addr.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  AddrLen len = sizeof addr;
  if (::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    closeSocket(s);
    throw std::runtime_error("cannot bind a loopback socket");
  }
  *port = ntohs(addr.sin_port);
  return s;
}

}  // namespace

PortTaken::PortTaken() {
  Socket s = boundSocket(&port_);
  sock_ = static_cast<long long>(s);
  if (::listen(s, 1) != 0) {
    // A constructor that throws gets no destructor call, so the socket is closed here.
    closeSocket(s);
    throw std::runtime_error("cannot listen on a loopback socket");
  }
}

PortTaken::~PortTaken() { closeSocket(static_cast<Socket>(sock_)); }

int FreePort() {
  int port = 0;
  closeSocket(boundSocket(&port));
  return port;
}

}  // namespace vexlar::test
