#include "platform/peer.h"

#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

namespace vexlar {

namespace {

struct Ends {
  sockaddr_in ours{};
  sockaddr_in theirs{};
};

// The owner of the peer's socket, asked of the kernel's socket diagnostics
// by the connection's exact address pair (as `ss -e` does).
std::optional<uid_t> ownerByNetlink(const Ends& e) {
  int fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
  if (fd < 0) return std::nullopt;
  struct {
    nlmsghdr nlh;
    inet_diag_req_v2 req;
  } msg{};
  msg.nlh.nlmsg_len = sizeof msg;
  msg.nlh.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  msg.nlh.nlmsg_flags = NLM_F_REQUEST;
  msg.req.sdiag_family = AF_INET;
  msg.req.sdiag_protocol = IPPROTO_TCP;
  msg.req.idiag_states = ~0u;
  // The peer's socket: its local end is our remote end.
  msg.req.id.idiag_sport = e.theirs.sin_port;
  msg.req.id.idiag_dport = e.ours.sin_port;
  msg.req.id.idiag_src[0] = e.theirs.sin_addr.s_addr;
  msg.req.id.idiag_dst[0] = e.ours.sin_addr.s_addr;
  msg.req.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  msg.req.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  std::optional<uid_t> owner;
  if (::sendto(fd, &msg, sizeof msg, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) == sizeof msg) {
    alignas(nlmsghdr) char buf[8192];
    ssize_t n;
    do {
      n = ::recv(fd, buf, sizeof buf, 0);
    } while (n < 0 && errno == EINTR);
    int len = static_cast<int>(n);
    for (auto* h = reinterpret_cast<nlmsghdr*>(buf); n > 0 && NLMSG_OK(h, len); h = NLMSG_NEXT(h, len)) {
      if (h->nlmsg_type != SOCK_DIAG_BY_FAMILY || h->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) break;
      const auto* d = static_cast<const inet_diag_msg*>(NLMSG_DATA(h));
      if (d->id.idiag_sport == e.theirs.sin_port && d->id.idiag_dport == e.ours.sin_port &&
          d->id.idiag_src[0] == e.theirs.sin_addr.s_addr && d->id.idiag_dst[0] == e.ours.sin_addr.s_addr) {
        owner = d->idiag_uid;
      }
      break;
    }
  }
  ::close(fd);
  return owner;
}

// The same from /proc/net/tcp, where the kernel lists every IPv4 TCP socket
// with its owner; for systems whose diagnostics socket is closed to us.
std::optional<uid_t> ownerByProcTable(const Ends& e) {
  FILE* f = std::fopen("/proc/net/tcp", "re");
  if (f == nullptr) return std::nullopt;
  char line[512];
  std::optional<uid_t> owner;
  bool header = true;
  while (std::fgets(line, sizeof line, f) != nullptr) {
    if (header) {
      header = false;
      continue;
    }
    unsigned localAddr = 0, localPort = 0, remoteAddr = 0, remotePort = 0, state = 0;
    unsigned long uid = 0;
    // sl local rem st tx:rx tr:when retrnsmt uid ...; addresses as the
    // kernel holds them, ports in host order.
    if (std::sscanf(line, " %*u: %8X:%4X %8X:%4X %2X %*X:%*X %*X:%*X %*X %lu", &localAddr, &localPort, &remoteAddr,
                    &remotePort, &state, &uid) != 6) {
      continue;
    }
    if (localAddr == e.theirs.sin_addr.s_addr && localPort == ntohs(e.theirs.sin_port) &&
        remoteAddr == e.ours.sin_addr.s_addr && remotePort == ntohs(e.ours.sin_port)) {
      owner = static_cast<uid_t>(uid);
      break;
    }
  }
  std::fclose(f);
  return owner;
}

}  // namespace

bool PeerIsOwnUser(int socket) {
  Ends e;
  socklen_t len = sizeof e.ours;
  if (::getsockname(socket, reinterpret_cast<sockaddr*>(&e.ours), &len) != 0 || e.ours.sin_family != AF_INET) {
    return false;
  }
  len = sizeof e.theirs;
  if (::getpeername(socket, reinterpret_cast<sockaddr*>(&e.theirs), &len) != 0 || e.theirs.sin_family != AF_INET) {
    return false;
  }
  std::optional<uid_t> owner = ownerByNetlink(e);
  if (!owner) owner = ownerByProcTable(e);
  return owner && *owner == ::geteuid();
}

}  // namespace vexlar
