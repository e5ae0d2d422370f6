#pragma once

namespace vexlar::test {

// A loopback socket listening on a port of its own, for as long as it lives:
// a port another program finds in use.
class PortTaken {
 public:
  PortTaken();
  ~PortTaken();
  PortTaken(const PortTaken&) = delete;
  PortTaken& operator=(const PortTaken&) = delete;
  int port() const { return port_; }

 private:
  long long sock_ = -1;
  int port_ = 0;
};

// A loopback port nothing listened on a moment ago.
int FreePort();

}  // namespace vexlar::test
