#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace vexlar {

// Whether the other end of an accepted loopback TCP connection belongs to
// the user this program runs as. Every account of the machine can connect
// to 127.0.0.1; only the player's own programs may use the local server.
// Any doubt (the owner can't be found) answers false. The socket is a
// descriptor (a SOCKET on Windows).
bool PeerIsOwnUser(std::uintptr_t socket);

// An IPv4 address and port as the socket calls hold them (network order).
struct Endpoint {
  uint32_t addr = 0;
  uint16_t port = 0;
};

// The owner's user id of the socket at local with the other end at remote,
// from the text of Linux's /proc/net/tcp (which lists addresses as the kernel
// holds them and ports in host order).
std::optional<uint32_t> OwnerInProcTable(std::string_view table, Endpoint local, Endpoint remote);

}  // namespace vexlar
