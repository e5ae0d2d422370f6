#pragma once

#include <string>
#include <string_view>

namespace vexlar::test {

// A TCP connection to a port of 127.0.0.1 that carries exactly the bytes it
// is given: for what no HTTP client sends, such as heads without end, heads
// a byte at a time, or connections left idle. One thread may send while
// another reads.
class RawConnection {
 public:
  explicit RawConnection(int port);
  ~RawConnection();
  RawConnection(RawConnection&& other) noexcept;
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;
  RawConnection& operator=(RawConnection&&) = delete;

  // Sends all of the data; false once the other end no longer takes it.
  bool send(std::string_view data);
  // Reads until the other end closes the connection, for up to the seconds
  // given; whether it closed in that time.
  bool readUntilClosed(int seconds);
  // Reads until one whole answer has come (its head and the body its
  // Content-Length announces), for up to the seconds given; whether it came.
  bool readAnswer(int seconds);
  // Whether the other end has closed the connection by now; what it sent
  // before is kept. Does not wait.
  bool closedByPeer();

  // Everything that came so far.
  const std::string& received() const { return received_; }
  // The first line of what came, without its line end.
  std::string statusLine() const;

 private:
  // Reads what arrives within ms; false once the connection is closed.
  bool readFor(int ms);

  long long sock_ = -1;
  bool closed_ = false;
  std::string received_;
};

}  // namespace vexlar::test
