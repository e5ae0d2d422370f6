#include "server/server.h"

#include <httplib.h>
#ifndef _WIN32
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

#include "app/app.h"
#include "platform/crypto.h"
#include "platform/peer.h"
#include "server/api.h"
#include "util/embedded.h"
#include "util/files.h"
#include "util/unicode.h"

namespace vexlar {

namespace {

const char kNotFound[] = "404 page not found\n";
const char kForbidden[] = "forbidden\n";
const char kContentPolicy[] =
    "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' data:; font-src 'self'; "
    "connect-src 'self'; object-src 'none'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

// Every answer goes out as it is. The library would compress whatever the
// browser accepts, brotli at its slowest setting: seconds for the mod
// listing, to save bytes that cost nothing on the loopback connection. It
// leaves alone a body given with its length through a provider.
void setBody(httplib::Response& res, std::string body, const std::string& type) {
  auto text = std::make_shared<const std::string>(std::move(body));
  res.set_content_provider(text->size(), type, [text](size_t offset, size_t length, httplib::DataSink& sink) {
    return sink.write(text->data() + offset, length);
  });
}

void writeText(httplib::Response& res, int status, const std::string& body) {
  res.status = status;
  res.set_header("X-Content-Type-Options", "nosniff");
  setBody(res, body, "text/plain; charset=utf-8");
}

void writeJSON(httplib::Response& res, int status, const json::Ordered& value) {
  res.status = status;
  res.set_header("Cache-Control", "no-store");
  setBody(res, json::Compact(value) + "\n", "application/json");
}

std::string contentType(std::string_view name) {
  if (name.ends_with(".js")) return "text/javascript; charset=utf-8";
  if (name.ends_with(".css")) return "text/css; charset=utf-8";
  if (name.ends_with(".html")) return "text/html; charset=utf-8";
  if (name.ends_with(".woff2")) return "font/woff2";
  if (name.ends_with(".svg")) return "image/svg+xml";
  return "text/plain; charset=utf-8";
}

// Compares in time that depends only on the lengths, so an answer's timing
// tells nothing about how much of a guess was right.
bool sameSecret(std::string_view given, std::string_view secret) {
  return ConstantTimeEqual(given, secret);
}

// The system's reason why the port can't be bound, found by trying it once
// more ourselves (the HTTP library keeps the reason to itself).
std::string bindFailure(int port) {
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
  int err = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 ? 0 : errno;
  ::close(fd);
  return err == 0 ? "the address can't be used" : SysReason(err);
#endif
}

// A quick restart after a close may take the port again. On Windows that is
// the default, and SO_REUSEADDR there would let another program bind the
// port while we listen on it: the port is claimed exclusively instead.
void setListenOptions(socket_t sock) {
#ifdef _WIN32
  BOOL yes = TRUE;
  ::setsockopt(sock, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&yes), sizeof yes);
#else
  int yes = 1;
  ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
#endif
}

// An accepted connection as the HTTP library reads and writes it, with the
// library's timeouts; reads go through a buffer, since request lines and
// headers are read a byte at a time.
class ConnectionStream final : public httplib::Stream {
 public:
  ConnectionStream(socket_t sock, time_t readSec, time_t readUsec, time_t writeSec, time_t writeUsec)
      : sock_(sock),
        readMs_(static_cast<int>(readSec * 1000 + readUsec / 1000)),
        writeMs_(static_cast<int>(writeSec * 1000 + writeUsec / 1000)) {}

  bool is_readable() const override { return buffered() || waitFor(POLLIN, readMs_); }
  bool is_writable() const override { return waitFor(POLLOUT, writeMs_); }

  ssize_t read(char* ptr, size_t size) override {
    if (!buffered()) {
      if (!waitFor(POLLIN, readMs_)) return -1;
      if (size >= sizeof buf_) return receive(ptr, size);
      ssize_t n = receive(buf_, sizeof buf_);
      if (n <= 0) return n;
      pos_ = 0;
      len_ = static_cast<size_t>(n);
    }
    size_t n = std::min(size, len_ - pos_);
    std::memcpy(ptr, buf_ + pos_, n);
    pos_ += n;
    return static_cast<ssize_t>(n);
  }

  ssize_t write(const char* ptr, size_t size) override {
    if (!is_writable()) return -1;
#ifdef _WIN32
    return ::send(sock_, ptr, static_cast<int>(std::min<size_t>(size, INT_MAX)), 0);
#else
    ssize_t n;
    do {
      n = ::send(sock_, ptr, size, MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    return n;
#endif
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override { address(true, ip, port); }
  void get_local_ip_and_port(std::string& ip, int& port) const override { address(false, ip, port); }
  socket_t socket() const override { return sock_; }

  bool buffered() const { return pos_ < len_; }

  // Whether the socket has something to read (or was closed) within ms.
  bool waitFor(short events, int ms) const {
#ifdef _WIN32
    WSAPOLLFD p{sock_, events, 0};
    int r = ::WSAPoll(&p, 1, ms);
#else
    pollfd p{sock_, events, 0};
    int r;
    do {
      r = ::poll(&p, 1, ms);
    } while (r < 0 && errno == EINTR);
#endif
    return r > 0 && (p.revents & (POLLERR | POLLNVAL)) == 0;
  }

 private:
  ssize_t receive(char* ptr, size_t size) {
#ifdef _WIN32
    return ::recv(sock_, ptr, static_cast<int>(std::min<size_t>(size, INT_MAX)), 0);
#else
    ssize_t n;
    do {
      n = ::recv(sock_, ptr, size, 0);
    } while (n < 0 && errno == EINTR);
    return n;
#endif
  }

  void address(bool peer, std::string& ip, int& port) const {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    char text[INET_ADDRSTRLEN] = "";
    auto* sa = reinterpret_cast<sockaddr*>(&a);
    if ((peer ? ::getpeername(sock_, sa, &len) : ::getsockname(sock_, sa, &len)) == 0 && a.sin_family == AF_INET) {
      ::inet_ntop(AF_INET, &a.sin_addr, text, sizeof text);
      port = ntohs(a.sin_port);
    }
    ip = text;
  }

  socket_t sock_;
  int readMs_, writeMs_;
  char buf_[4096];
  size_t pos_ = 0, len_ = 0;
};

// The HTTP library's server with every accepted connection checked first:
// one whose other end belongs to another user of the machine is closed
// before anything is read from it. The rest are served as the library
// serves them, request after request while the connection is kept alive.
class CheckedServer : public httplib::Server {
 private:
  bool process_and_close_socket(socket_t sock) override {
    bool ok = false;
    if (PeerIsOwnUser(sock)) {
      ConnectionStream strm(sock, read_timeout_sec_, read_timeout_usec_, write_timeout_sec_, write_timeout_usec_);
      for (size_t left = keep_alive_max_count_; left > 0 && nextRequest(strm); --left) {
        bool closed = false;
        ok = process_request(strm, left == 1, closed, nullptr);
        if (!ok || closed) break;
      }
    }
#ifdef _WIN32
    ::shutdown(sock, SD_BOTH);
    ::closesocket(sock);
#else
    ::shutdown(sock, SHUT_RDWR);
    ::close(sock);
#endif
    return ok;
  }

  // Waits for the next request on a kept-alive connection, in short rounds
  // so that a stopping server does not wait out the whole time.
  bool nextRequest(ConnectionStream& strm) const {
    if (strm.buffered()) return true;
    for (time_t waited = 0; waited < keep_alive_timeout_sec_ * 1000; waited += 100) {
      if (svr_sock_ == INVALID_SOCKET) return false;
      if (strm.waitFor(POLLIN, 100)) return true;
    }
    return false;
  }
};

}  // namespace

std::string Call::query(const std::string& key) const {
  auto it = params.find(key);
  return it == params.end() ? "" : it->second;
}

size_t firstValueEnd(std::string_view text) {
  size_t i = 0;
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (i < text.size() && space(text[i])) ++i;
  if (i == text.size()) return text.size();
  int depth = 0;
  bool inString = false;
  for (; i < text.size(); ++i) {
    char c = text[i];
    if (inString) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        inString = false;
        if (depth == 0) return i + 1;
      }
      continue;
    }
    if (c == '"') {
      inString = true;
    } else if (c == '{' || c == '[') {
      ++depth;
    } else if (c == '}' || c == ']') {
      if (--depth <= 0) return i + 1;
    } else if (depth == 0 && (space(c) || c == ',' || c == ':')) {
      return i;  // the end of a number, true, false or null at the top
    }
  }
  return text.size();
}

struct Server::Impl {
  App& app;
  Api api;
  std::string html;
  CheckedServer http;
  int port = 0;
  socket_t listenFd = INVALID_SOCKET;

  explicit Impl(App& a) : app(a), api{a} {
    // Made here, where it is needed: a console command never reads the
    // system's random source.
    if (app.token.empty()) app.token = randomToken();
    std::string page(Embedded("ui/index.html").value_or(""));
    for (size_t pos = 0; (pos = page.find("__TOKEN__", pos)) != std::string::npos; pos += app.token.size()) {
      page.replace(pos, 9, app.token);
    }
    html = std::move(page);
  }

  // Only our own loopback address may be asked for by name: a page on another
  // site whose name is made to point at 127.0.0.1 sends its own name.
  bool hostAllowed(const httplib::Request& req) const {
    std::string host = req.get_header_value("Host");
    std::string suffix = ":" + std::to_string(port);
    if (!host.ends_with(suffix)) return false;
    std::string name = ToLower(host.substr(0, host.size() - suffix.size()));
    return name == "127.0.0.1" || name == "localhost";
  }

  void servePage(const httplib::Request& req, httplib::Response& res) {
    const std::string& path = req.path;
    if (path == "/") {
      res.status = 200;
      res.set_header("Cache-Control", "no-store");
      setBody(res, html, "text/html; charset=utf-8");
      return;
    }
    // The page's own files: its script modules and style sheet at the top,
    // and the fonts.
    bool top = path.find('/', 1) == std::string::npos && (path.ends_with(".js") || path == "/style.css");
    if (top || path.starts_with("/fonts/")) {
      if (auto file = Embedded("ui" + path)) {
        res.status = 200;
        setBody(res, std::string(*file), contentType(path));
        return;
      }
    }
    writeText(res, 404, kNotFound);
  }

  // The token was checked before the body was read (see routes).
  void serveAPI(const httplib::Request& req, httplib::Response& res, Op op, std::string body) {
    Call call{req.method, std::move(body), {req.params.begin(), req.params.end()}};
    OpResult result = (api.*op)(call);
    if (!result) {
      writeJSON(res, 400, json::Ordered{{"error", result.error().message}});
    } else if (!result->text.empty()) {
      res.status = 200;
      res.set_header("Cache-Control", "no-store");
      setBody(res, std::move(result->text) + "\n", "application/json");
    } else if (result->value) {
      writeJSON(res, 200, *result->value);
    } else {
      writeJSON(res, 200, json::Ordered{{"ok", true}});
    }
  }

  // The API route of a path, or null for every other path.
  static Op routeOf(const std::string& path) {
    if (!path.starts_with("/api/")) return nullptr;
    auto it = apiRoutes().find(std::string_view(path).substr(5));
    return it == apiRoutes().end() ? nullptr : it->second;
  }

  void handle(const httplib::Request& req, httplib::Response& res) {
    if (Op op = routeOf(req.path)) {
      std::string body = req.body.size() > kMaxBody ? req.body.substr(0, kMaxBody) : req.body;
      serveAPI(req, res, op, std::move(body));
    } else {
      servePage(req, res);
    }
  }

  // A body read as it arrives: the first kMaxBody bytes are kept, the rest
  // is read and dropped.
  void handleStreamed(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader) {
    Op op = routeOf(req.path);
    std::string body;
    reader([&](const char* data, size_t len) {
      if (op != nullptr && body.size() < kMaxBody) body.append(data, std::min(len, kMaxBody - body.size()));
      return true;
    });
    if (op != nullptr) {
      serveAPI(req, res, op, std::move(body));
    } else {
      servePage(req, res);
    }
  }

  void routes() {
    // Every request first proves it is for us; API requests also carry the
    // token, checked before their body is read.
    http.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
      if (!hostAllowed(req)) {
        writeText(res, 403, kForbidden);
        return httplib::Server::HandlerResponse::Handled;
      }
      if (routeOf(req.path) != nullptr && !sameSecret(req.get_header_value("X-Vexlar-Token"), app.token)) {
        writeText(res, 403, kForbidden);
        return httplib::Server::HandlerResponse::Handled;
      }
      return httplib::Server::HandlerResponse::Unhandled;
    });
    // No other site may frame the page (clickjacking on Install and Apply),
    // and the page loads nothing but its own files.
    http.set_default_headers({
        {"X-Frame-Options", "DENY"},
        {"Content-Security-Policy", kContentPolicy},
    });
    auto plain = [this](const httplib::Request& req, httplib::Response& res) { handle(req, res); };
    auto streamed = [this](const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& r) {
      handleStreamed(req, res, r);
    };
    // Every method reaches every route; the operations that need POST say so.
    const std::string any = ".*";
    http.Get(any, plain);
    http.Options(any, plain);
    http.Post(any, plain);
    http.Post(any, streamed);
    http.Put(any, plain);
    http.Put(any, streamed);
    http.Patch(any, plain);
    http.Patch(any, streamed);
    http.Delete(any, plain);
    http.Delete(any, streamed);
    // Requests run on threads of their own; a browser keeps several
    // connections open, and jobs are polled while lists load.
    http.new_task_queue = [] { return new httplib::ThreadPool(32); };
    // The library would share the port with any other program of ours that
    // asks (SO_REUSEPORT), so a second Vexlar on the same port would start
    // and take half of the first one's connections; only a quick restart
    // after a close is wanted.
    http.set_socket_options([this](socket_t sock) {
      setListenOptions(sock);
      listenFd = sock;
    });
  }
};

Server::Server(App& app) : impl_(std::make_unique<Impl>(app)) { impl_->routes(); }

Server::~Server() { Stop(); }

Result<int> Server::Listen(int port) {
  if (port < 0 || port > 65535) return Failf("listen tcp 127.0.0.1:%d: invalid port", port);
  int got = port;
  bool ok = port == 0 ? (got = impl_->http.bind_to_any_port("127.0.0.1")) > 0 : impl_->http.bind_to_port("127.0.0.1", port);
  if (!ok) return Failf("listen tcp 127.0.0.1:%d: bind: %s", port, bindFailure(port));
  // The library listens with a queue of 5 connections: a page and a few
  // pollers opening connections at once overflow it, and a dropped
  // connection attempt is retried only a second later.
  if (impl_->listenFd != INVALID_SOCKET) ::listen(impl_->listenFd, SOMAXCONN);
  impl_->port = got;
  return got;
}

Status Server::Serve() {
  if (!impl_->http.listen_after_bind()) return Fail("the local server stopped unexpectedly");
  return {};
}

void Server::Stop() {
  if (impl_->http.is_running()) impl_->http.stop();
}

}  // namespace vexlar
