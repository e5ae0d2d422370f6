#pragma once

namespace vexlar {

// Whether the other end of an accepted loopback TCP connection belongs to
// the user this program runs as. Every account of the machine can connect
// to 127.0.0.1; only the player's own programs may use the local server.
// Any doubt (the owner can't be found) answers false.
bool PeerIsOwnUser(int socket);

}  // namespace vexlar
