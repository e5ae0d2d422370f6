#include "platform/peer.h"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <iphlpapi.h>
#else
#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "util/files.h"

namespace vexlar {

namespace {

struct Ends {
  sockaddr_in ours{};
  sockaddr_in theirs{};
};

Endpoint endpointOf(const sockaddr_in& a) { return {a.sin_addr.s_addr, a.sin_port}; }

// The host's own table: /proc/net/tcp. A Windows program under Wine reads it
// through the drive Wine maps the root folder to.
std::optional<uint32_t> ownerByProcTable(const Ends& e) {
#ifdef _WIN32
  auto table = ReadFile(PathFromUTF8("Z:\\proc\\net\\tcp"));
#else
  auto table = ReadFile("/proc/net/tcp");
#endif
  if (!table) return std::nullopt;
  return OwnerInProcTable(*table, endpointOf(e.theirs), endpointOf(e.ours));
}

#ifdef _WIN32

// The user of a process's token, as bytes of its SID; empty when it can't be
// read.
std::string userOfProcess(HANDLE process) {
  HANDLE token = nullptr;
  if (!OpenProcessToken(process, TOKEN_QUERY, &token)) return {};
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> buf(size);
  std::string sid;
  if (size > 0 && GetTokenInformation(token, TokenUser, buf.data(), size, &size)) {
    PSID s = reinterpret_cast<TOKEN_USER*>(buf.data())->User.Sid;
    if (IsValidSid(s)) sid.assign(static_cast<const char*>(s), GetLengthSid(s));
  }
  CloseHandle(token);
  return sid;
}

// The id of the process whose TCP socket has its local end at theirs and its
// remote end at ours (the system's table with owners); 0 when no process
// is named.
DWORD ownerPid(const Ends& e) {
  std::vector<unsigned char> buf;
  DWORD size = 0;
  DWORD rc = ERROR_INSUFFICIENT_BUFFER;
  for (int tries = 0; tries < 5 && rc == ERROR_INSUFFICIENT_BUFFER; ++tries) {
    buf.resize(size + 4096);
    size = static_cast<DWORD>(buf.size());
    rc = GetExtendedTcpTable(buf.data(), &size, FALSE, AF_INET, TCP_TABLE_OWNER_PID_ALL, 0);
  }
  if (rc != NO_ERROR) return 0;
  const auto* table = reinterpret_cast<const MIB_TCPTABLE_OWNER_PID*>(buf.data());
  for (DWORD i = 0; i < table->dwNumEntries; ++i) {
    const MIB_TCPROW_OWNER_PID& row = table->table[i];
    // Addresses and the low 16 bits of the ports are in network order.
    if (row.dwLocalAddr == e.theirs.sin_addr.s_addr && static_cast<uint16_t>(row.dwLocalPort) == e.theirs.sin_port &&
        row.dwRemoteAddr == e.ours.sin_addr.s_addr && static_cast<uint16_t>(row.dwRemotePort) == e.ours.sin_port) {
      return row.dwOwningPid;
    }
  }
  return 0;
}

// Whether this program runs under Wine, whose processes are the host's.
bool underWine() {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// Our own user id on the host Wine runs on, from /proc/self/status.
std::optional<uint32_t> hostUser() {
  auto status = ReadFile(PathFromUTF8("Z:\\proc\\self\\status"));
  if (!status) return std::nullopt;
  size_t at = status->find("\nUid:");
  if (at == std::string::npos) return std::nullopt;
  unsigned real = 0, effective = 0;
  if (std::sscanf(status->c_str() + at + 5, "%u %u", &real, &effective) != 2) return std::nullopt;
  return effective;
}

bool ownUser(const Ends& e) {
  // Under Wine every process, Windows program or not, is one of the host's,
  // and the host's own table names the owner of any connection at once.
  // Wine's table with owners is built by searching every host process's
  // descriptors: about a second per connection on a busy machine.
  static const bool wine = underWine();
  if (wine) {
    auto owner = ownerByProcTable(e);
    auto self = hostUser();
    return owner && self && *owner == *self;
  }
  DWORD pid = ownerPid(e);
  if (pid == 0) return false;
  if (pid == GetCurrentProcessId()) return true;
  HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  if (process == nullptr) return false;  // another account's, or gone
  std::string theirs = userOfProcess(process);
  CloseHandle(process);
  std::string mine = userOfProcess(GetCurrentProcess());
  return !mine.empty() && !theirs.empty() &&
         EqualSid(const_cast<char*>(mine.data()), const_cast<char*>(theirs.data()));
}

#else

// The owner of the peer's socket, asked of the kernel's socket diagnostics
// by the connection's exact address pair (as `ss -e` does).
std::optional<uint32_t> ownerByNetlink(const Ends& e) {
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
  std::optional<uint32_t> owner;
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

#endif

}  // namespace

std::optional<uint32_t> OwnerInProcTable(std::string_view table, Endpoint local, Endpoint remote) {
  bool header = true;
  for (std::string_view rest = table; !rest.empty();) {
    size_t nl = rest.find('\n');
    std::string line(rest.substr(0, nl));
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    if (header) {
      header = false;
      continue;
    }
    unsigned localAddr = 0, localPort = 0, remoteAddr = 0, remotePort = 0, state = 0;
    unsigned long uid = 0;
    // sl local rem st tx:rx tr:when retrnsmt uid ...; addresses as the
    // kernel holds them, ports in host order.
    if (std::sscanf(line.c_str(), " %*u: %8X:%4X %8X:%4X %2X %*X:%*X %*X:%*X %*X %lu", &localAddr, &localPort,
                    &remoteAddr, &remotePort, &state, &uid) != 6) {
      continue;
    }
    if (localAddr == local.addr && localPort == ntohs(local.port) && remoteAddr == remote.addr &&
        remotePort == ntohs(remote.port)) {
      return static_cast<uint32_t>(uid);
    }
  }
  return std::nullopt;
}

bool PeerIsOwnUser(std::uintptr_t socket) {
#ifdef _WIN32
  auto sock = static_cast<SOCKET>(socket);
  using Length = int;
#else
  int sock = static_cast<int>(socket);
  using Length = socklen_t;
#endif
  Ends e;
  Length len = sizeof e.ours;
  if (::getsockname(sock, reinterpret_cast<sockaddr*>(&e.ours), &len) != 0 || e.ours.sin_family != AF_INET) {
    return false;
  }
  len = sizeof e.theirs;
  if (::getpeername(sock, reinterpret_cast<sockaddr*>(&e.theirs), &len) != 0 || e.theirs.sin_family != AF_INET) {
    return false;
  }
#ifdef _WIN32
  return ownUser(e);
#else
  std::optional<uint32_t> owner = ownerByNetlink(e);
  if (!owner) owner = ownerByProcTable(e);
  return owner && *owner == ::geteuid();
#endif
}

}  // namespace vexlar
