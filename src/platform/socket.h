#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace vexlar {

// The TCP and UDP sockets of the local server, over IPv4 loopback.

// A socket as the system names it: a descriptor (a SOCKET on Windows), held
// in an integer wide enough for either, as PeerIsOwnUser takes it.
using Socket = std::uintptr_t;
// No socket: the system's INVALID_SOCKET, -1 as a descriptor.
inline constexpr Socket kNoSocket = ~Socket{0};

// One socket a wait is on: what it waits for, and what the wait found.
struct SocketWait {
  Socket socket = kNoSocket;
  bool write = false;   // until it can be written to; else until something can be read
  bool woke = false;    // something came: what was waited for, the other end's close, or an error
  bool failed = false;  // among those, an error on the socket, or no socket there
};

// Waits up to ms milliseconds (below 0: without end) until any of the
// sockets wakes, and marks those that did: the number that woke, 0 when the
// time ran out, below 0 when the wait failed (none is marked then). A wait
// a signal interrupts is begun again.
int PollSockets(std::span<SocketWait> sockets, int ms);

// Receives up to size bytes: the number received, 0 once the other end has
// closed, below 0 on an error.
std::ptrdiff_t Receive(Socket s, char* data, size_t size);
// Sends up to size bytes: the number sent, below 0 on an error. An other end
// that has closed is an error, never a signal to the program.
std::ptrdiff_t Send(Socket s, const char* data, size_t size);

// Ends the connection both ways and closes the socket.
void CloseSocket(Socket s);
// Tells the other end nothing more will be sent; what it sends can still be
// read.
void ShutdownSending(Socket s);

// Sends each write at once: an answer goes out as its head and then its
// body, and the body would otherwise wait for the other end to acknowledge
// the head (as long as 40 ms on a kept-alive connection).
void SendAtOnce(Socket s);

// Sets up a socket that is to listen, before it is bound: a quick restart
// after a close may take the port again, and no other program may bind the
// port while we listen on it.
void SetListenOptions(Socket s);
// Listens on the bound socket again, with the longest queue of connection
// attempts the system allows.
void ListenWithLongQueue(Socket s);
// The system's reason why 127.0.0.1:port can't be bound, found by trying it
// once more (in Linux's words on every system).
std::string BindFailure(int port);

// The address and port of the socket's other end (PeerAddress) or its own
// (LocalAddress), when it is IPv4: ip becomes the address as text, empty
// when there is none, and port is left as it was then.
void PeerAddress(Socket s, std::string& ip, int& port);
void LocalAddress(Socket s, std::string& ip, int& port);

// A loopback datagram socket connected to itself: a byte sent to it ends a
// wait on it (Windows waits on nothing but sockets). When it can't be made,
// socket() is kNoSocket and Wake and Drain do nothing.
class Waker {
 public:
  Waker();
  ~Waker();
  Waker(const Waker&) = delete;
  Waker& operator=(const Waker&) = delete;

  // To wait on for reading.
  Socket socket() const { return sock_; }
  // Ends a wait on socket(), now or the next one.
  void Wake() const;
  // Takes what Wake sent, so that the next wait waits.
  void Drain() const;

 private:
  Socket sock_ = kNoSocket;
};

}  // namespace vexlar
