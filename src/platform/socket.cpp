/*
 * Gives the rest of the program one set of socket functions over both Winsock and the POSIX calls.
 * Each function turns a Socket back into the system's own type through native just before the
 * call, and reads and writes report a byte count, 0 or a negative number in the same way on both
 * systems. Only a Waker keeps anything between calls: it owns one datagram socket from its
 * construction to its destruction. On Windows, Winsock has to be started before any of this is
 * used.
 */
#include "platform/socket.h"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <climits>
#include <iterator>
#include <vector>

#include "util/files.h"

namespace vexlar {

namespace {

// The socket as the system's calls take it.
auto native(Socket s) {
#ifdef _WIN32
  return static_cast<SOCKET>(s);
#else
  return static_cast<int>(s);
#endif
}

// Answers for both PeerAddress and LocalAddress. text starts empty and is filled only when the
// query succeeds with an IPv4 address, so the last assignment clears ip on failure, while port
// keeps the caller's value.
void address(Socket s, bool peer, std::string& ip, int& port) {
  sockaddr_in a{};
  socklen_t len = sizeof a;
  char text[INET_ADDRSTRLEN] = "";
  auto* sa = reinterpret_cast<sockaddr*>(&a);
  if ((peer ? ::getpeername(native(s), sa, &len) : ::getsockname(native(s), sa, &len)) == 0 &&
      a.sin_family == AF_INET) {
    ::inet_ntop(AF_INET, &a.sin_addr, text, sizeof text);
    port = ntohs(a.sin_port);
  }
  ip = text;
}

}  // namespace

int PollSockets(std::span<SocketWait> sockets, int ms) {
#ifdef _WIN32
  using Entry = WSAPOLLFD;
#else
  using Entry = pollfd;
#endif
  // Most waits are on one socket: those need no allocation.
  Entry few[4];
  // Declared out here because fds may point into it until the results are copied back.
  std::vector<Entry> many;
  Entry* fds = few;
  if (sockets.size() > std::size(few)) {
    many.resize(sockets.size());
    fds = many.data();
  }
  for (size_t i = 0; i < sockets.size(); ++i) {
    fds[i].fd = native(sockets[i].socket);
    fds[i].events = sockets[i].write ? POLLOUT : POLLIN;
    fds[i].revents = 0;
  }
#ifdef _WIN32
  int r = ::WSAPoll(fds, static_cast<ULONG>(sockets.size()), ms);
#else
  int r;
  // Each retry waits the full ms again: a 1000 ms wait interrupted after 600 ms can last 1600 ms
  // in all.
  do {
    r = ::poll(fds, sockets.size(), ms);
  } while (r < 0 && errno == EINTR);
#endif
  for (size_t i = 0; i < sockets.size(); ++i) {
    // When r is 0 or below, both marks are cleared on every entry, so an array used for repeated
    // waits carries nothing over. A hang-up sets woke but not failed; the caller learns of it by
    // reading.
    sockets[i].woke = r > 0 && fds[i].revents != 0;
    sockets[i].failed = r > 0 && (fds[i].revents & (POLLERR | POLLNVAL)) != 0;
  }
  return r;
}

std::ptrdiff_t Receive(Socket s, char* data, size_t size) {
#ifdef _WIN32
  // Winsock takes the length as an int, so a larger size is cut to INT_MAX and the caller simply
  // gets a shorter count.
  return ::recv(native(s), data, static_cast<int>(std::min<size_t>(size, INT_MAX)), 0);
#else
  ssize_t n;
  do {
    n = ::recv(native(s), data, size, 0);
  } while (n < 0 && errno == EINTR);
  return n;
#endif
}

std::ptrdiff_t Send(Socket s, const char* data, size_t size) {
#ifdef _WIN32
  return ::send(native(s), data, static_cast<int>(std::min<size_t>(size, INT_MAX)), 0);
#else
  ssize_t n;
  do {
    // Without MSG_NOSIGNAL, sending on a connection the other end has closed would raise SIGPIPE,
    // which ends a program by default. The count can be less than size, and sending the rest is up
    // to the caller.
    n = ::send(native(s), data, size, MSG_NOSIGNAL);
  } while (n < 0 && errno == EINTR);
  return n;
#endif
}

// The shutdown acts on the connection itself, so it ends even if another descriptor still refers
// to the socket. s must not be used afterwards, as the system may give the same number to a new
// socket.
void CloseSocket(Socket s) {
#ifdef _WIN32
  ::shutdown(native(s), SD_BOTH);
  ::closesocket(native(s));
#else
  ::shutdown(native(s), SHUT_RDWR);
  ::close(native(s));
#endif
}

void ShutdownSending(Socket s) {
#ifdef _WIN32
  ::shutdown(native(s), SD_SEND);
#else
  ::shutdown(native(s), SHUT_WR);
#endif
}

// On Windows a quick restart may take the port by default, and SO_REUSEADDR
// there would let another program bind the port while we listen on it: the
// port is claimed exclusively instead.
void SendAtOnce(Socket s) {
#ifdef _WIN32
  BOOL yes = TRUE;
  ::setsockopt(native(s), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&yes), sizeof yes);
#else
  int yes = 1;
  ::setsockopt(native(s), IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
#endif
}

void SetListenOptions(Socket s) {
#ifdef _WIN32
  BOOL yes = TRUE;
  ::setsockopt(native(s), SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&yes), sizeof yes);
#else
  // On Linux this lets bind succeed while old connections on the port are still in TIME_WAIT; it
  // doesn't admit a second listener beside an active one.
  int yes = 1;
  ::setsockopt(native(s), SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
#endif
}

void ListenWithLongQueue(Socket s) { ::listen(native(s), SOMAXCONN); }

std::string BindFailure(int port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
#ifdef _WIN32
  SOCKET s = ::socket(AF_INET, SOCK_STREAM, 0);
  if (s == INVALID_SOCKET) return "the address can't be used";
  BOOL yes = TRUE;
  ::setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&yes), sizeof yes);
  int err = ::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 ? 0 : WSAGetLastError();
  ::closesocket(s);
  // In the words Linux uses for the same failures.
  if (err == WSAEADDRINUSE) return "address already in use";
  if (err == WSAEACCES) return "permission denied";
  return "the address can't be used";
#else
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return SysReason(errno);
  // The error is taken before close, which may overwrite errno. It stays 0 when the port has
  // become free in the meantime, and then only the general text is returned.
  int err = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 ? 0 : errno;
  ::close(fd);
  return err == 0 ? "the address can't be used" : SysReason(err);
#endif
}

void PeerAddress(Socket s, std::string& ip, int& port) { address(s, true, ip, port); }
void LocalAddress(Socket s, std::string& ip, int& port) { address(s, false, ip, port); }

Waker::Waker() {
#ifdef _WIN32
  SOCKET s = ::socket(AF_INET, SOCK_DGRAM, 0);
  if (s == INVALID_SOCKET) return;
#else
  int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (s < 0) return;
#endif
  sock_ = static_cast<Socket>(s);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  auto* sa = reinterpret_cast<sockaddr*>(&addr);
  // The order matters. Binding to port 0 lets the system pick a free port, getsockname writes that
  // port into addr, and connect then aims the socket at its own address. Once connected, it takes
  // datagrams from that address only.
  bool ok = ::bind(s, sa, sizeof addr) == 0 && ::getsockname(s, sa, &len) == 0 && ::connect(s, sa, sizeof addr) == 0;
#ifdef _WIN32
  u_long on = 1;
  // Drain reads until nothing is left, so the socket must not block; on Linux SOCK_NONBLOCK has
  // already seen to that.
  ok = ok && ::ioctlsocket(s, FIONBIO, &on) == 0;
#endif
  if (!ok) {
    CloseSocket(sock_);
    sock_ = kNoSocket;
  }
}

Waker::~Waker() {
  if (sock_ != kNoSocket) CloseSocket(sock_);
}

void Waker::Wake() const {
  char b = 0;
  // The result can be ignored: if the send fails because the buffer is full, the datagrams already
  // waiting end the wait just as well.
  if (sock_ != kNoSocket) ::send(native(sock_), &b, 1, 0);
}

void Waker::Drain() const {
  char b[64];
  // Each Wake queues a datagram of its own and each recv takes one, so this goes on until recv
  // fails on the empty queue.
  while (sock_ != kNoSocket && ::recv(native(sock_), b, sizeof b, 0) > 0) {
  }
}

}  // namespace vexlar
