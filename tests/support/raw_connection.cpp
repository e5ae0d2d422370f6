/*
 * Opens a plain TCP connection to the loopback address and moves raw bytes over it. All reading
 * goes through readFor, which appends to received_ and sets closed_; the public reading calls
 * repeat it until their condition or deadline is met. Nothing is taken out of received_, so the
 * checks look at everything since the connection opened. send() uses only the socket, which is why
 * one thread may send while another reads.
 */
#include "support/raw_connection.h"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <stdexcept>

namespace vexlar::test {

namespace {

using Clock = std::chrono::steady_clock;

#ifdef _WIN32
using Socket = SOCKET;
const Socket kNone = INVALID_SOCKET;
void closeSocket(Socket s) { ::closesocket(s); }
#else
using Socket = int;
const Socket kNone = -1;
void closeSocket(Socket s) { ::close(s); }
#endif

Socket sockOf(long long s) { return static_cast<Socket>(s); }

}  // namespace

RawConnection::RawConnection(int port) {
#ifdef _WIN32
  // A function-local static runs this once per process, and later connections reuse the outcome.
  static const bool started = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  if (!started) throw std::runtime_error("no sockets: WSAStartup failed");
#endif
  Socket s = ::socket(AF_INET, SOCK_STREAM, 0);
  if (s == kNone) throw std::runtime_error("cannot make a socket");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  if (::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    closeSocket(s);
    throw std::runtime_error("cannot connect to 127.0.0.1:" + std::to_string(port));
  }
  sock_ = static_cast<long long>(s);
}

RawConnection::RawConnection(RawConnection&& other) noexcept
    : sock_(other.sock_), closed_(other.closed_), received_(std::move(other.received_)) {
  // Ownership of the socket moves: with -1 left behind, the other object's destructor closes
  // nothing.
  other.sock_ = -1;
}

RawConnection::~RawConnection() {
  if (sock_ != -1) closeSocket(sockOf(sock_));
}

bool RawConnection::send(std::string_view data) {
  while (!data.empty()) {
    size_t part = std::min<size_t>(data.size(), 1 << 16);
#ifdef _WIN32
    int n = ::send(sockOf(sock_), data.data(), static_cast<int>(part), 0);
#else
    ssize_t n;
    do {
      // MSG_NOSIGNAL turns a closed connection into an error return; otherwise SIGPIPE could end
      // the test program.
      n = ::send(sockOf(sock_), data.data(), part, MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
#endif
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

bool RawConnection::readFor(int ms) {
  if (closed_) return false;
#ifdef _WIN32
  WSAPOLLFD p{sockOf(sock_), POLLIN, 0};
  int r = ::WSAPoll(&p, 1, ms);
#else
  pollfd p{sockOf(sock_), POLLIN, 0};
  int r;
  do {
    r = ::poll(&p, 1, ms);
  } while (r < 0 && errno == EINTR);
#endif
  // A timeout gives true as well, so true means "not closed" and not that bytes came.
  if (r <= 0) return true;
  char buf[65536];
#ifdef _WIN32
  int n = ::recv(sockOf(sock_), buf, sizeof buf, 0);
#else
  ssize_t n;
  do {
    n = ::recv(sockOf(sock_), buf, sizeof buf, 0);
  } while (n < 0 && errno == EINTR);
#endif
  // A reset or other receive error counts as closed, just like an orderly end.
  if (n <= 0) {
    closed_ = true;
    return false;
  }
  received_.append(buf, static_cast<size_t>(n));
  return true;
}

bool RawConnection::readUntilClosed(int seconds) {
  auto deadline = Clock::now() + std::chrono::seconds(seconds);
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return closed_;
    if (!readFor(static_cast<int>(std::min<long long>(left, 1000)))) return true;
  }
}

bool RawConnection::readAnswer(int seconds) {
  // For "HTTP/1.1 200 OK\r\nContent-Length: 5" the head ends at 34, so 34 + 4 + 5 = 43 bytes make
  // the answer whole. The header name with its line break and colon is 17 characters. Without that
  // header the body counts as empty.
  auto whole = [this] {
    size_t end = received_.find("\r\n\r\n");
    if (end == std::string::npos) return false;
    size_t length = 0;
    std::string head = received_.substr(0, end);
    std::transform(head.begin(), head.end(), head.begin(), [](unsigned char c) { return std::tolower(c); });
    size_t at = head.find("\r\ncontent-length:");
    if (at != std::string::npos) length = std::stoul(head.substr(at + 17));
    return received_.size() >= end + 4 + length;
  };
  auto deadline = Clock::now() + std::chrono::seconds(seconds);
  while (!whole()) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    // The last bytes may come just before the close, so the answer is checked once more.
    if (left <= 0 || !readFor(static_cast<int>(std::min<long long>(left, 1000)))) return whole();
  }
  return true;
}

bool RawConnection::closedByPeer() {
  // What is waiting is read, to its end or to the close.
  size_t before;
  // Each round takes up to 64 KiB; a round that adds nothing means that nothing more is waiting.
  do {
    before = received_.size();
    if (!readFor(0)) return true;
  } while (received_.size() > before);
  return false;
}

// With no line end yet, find gives npos and the whole text is returned.
std::string RawConnection::statusLine() const { return received_.substr(0, received_.find("\r\n")); }

}  // namespace vexlar::test
