#include "server/server.h"

#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "app/app.h"
#include "platform/crypto.h"
#include "platform/peer.h"
#include "platform/socket.h"
#include "server/api.h"
#include "util/embedded.h"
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

using Clock = std::chrono::steady_clock;

// What a request may send before its body. A browser's head is a few hundred
// bytes (a few KiB with cookies, which this server sets none of): these leave
// room many times over, and stop a sender whose line, or whose list of
// headers, never ends. Line sizes count the line end.
constexpr size_t kMaxRequestLine = 8192;  // longer: 414
constexpr size_t kMaxHeaderLine = 8192;   // longer: 431
constexpr size_t kMaxHeaders = 100;       // more: 431
constexpr size_t kMaxHead = 65536;        // the request line, the headers and the blank line; more: 431
// A request must have arrived whole, body included, within this time of its
// first byte: the loopback carries the largest body the API reads (16 MiB) in
// well under a second. A connection with nothing of a next request is closed
// after kIdleTime: the page asks every 500 ms while it waits on a job, and its
// heartbeat comes every 3 s.
constexpr auto kRequestTime = std::chrono::seconds(10);
constexpr auto kIdleTime = std::chrono::seconds(5);
// Connections between requests are watched together by one thread, so that
// one that idles or sends slowly holds no thread; beyond this many, the one
// that has waited longest is closed.
constexpr size_t kMaxWaiting = 256;
// Threads that serve requests whose head has come, started as requests need
// them; a request beyond these waits for one. A browser keeps six
// connections to the page.
constexpr size_t kMaxWorkers = 64;
// After a refusal the connection is closed for sending, and what still comes
// is read and dropped for up to this long: closed with unread bytes, it would
// be reset, and the refusal could be lost on the way.
constexpr auto kLinger = std::chrono::seconds(2);
constexpr size_t kChunk = 16384;

// Milliseconds from now until t (rounded up), at least 0 and at most cap.
int msUntil(Clock::time_point t, int cap) {
  auto left = std::chrono::ceil<std::chrono::milliseconds>(t - Clock::now()).count();
  return static_cast<int>(std::clamp<long long>(left, 0, cap));
}

// An accepted connection as the HTTP library reads and writes it, with the
// library's timeouts. Reads go through a buffer, since request lines and
// headers are read a byte at a time; the head of a request is in it whole
// before the library reads a byte.
class ConnectionStream final : public httplib::Stream {
 public:
  ConnectionStream(Socket sock, int readMs, int writeMs) : sock_(sock), readMs_(readMs), writeMs_(writeMs) {}

  bool is_readable() const override { return buffered() || waitFor(false, readWait()); }
  bool is_writable() const override { return waitFor(true, writeMs_); }

  ssize_t read(char* ptr, size_t size) override {
    if (!buffered()) {
      bool untilDeadline = deadline_ - Clock::now() < std::chrono::milliseconds(readMs_);
      if (!waitFor(false, readWait())) {
        if (untilDeadline) expired_ = true;
        return -1;
      }
      if (size >= kChunk) return Receive(sock_, ptr, size);
      ssize_t n = fill();
      if (n <= 0) return n;
    }
    size_t n = std::min(size, in_.size() - pos_);
    std::memcpy(ptr, in_.data() + pos_, n);
    pos_ += n;
    return static_cast<ssize_t>(n);
  }

  ssize_t write(const char* ptr, size_t size) override {
    // The request ran out of time: its answer is a refusal, written by the
    // connection's owner.
    if (expired_ || !is_writable()) return -1;
    return Send(sock_, ptr, size);
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override { PeerAddress(sock_, ip, port); }
  void get_local_ip_and_port(std::string& ip, int& port) const override { LocalAddress(sock_, ip, port); }
  socket_t socket() const override { return static_cast<socket_t>(sock_); }

  bool buffered() const { return pos_ < in_.size(); }
  // What has come and has not been read.
  std::string_view pending() const { return std::string_view(in_).substr(pos_); }
  // Receives what the socket has into the buffer: the bytes received, 0
  // once the other end has closed, below 0 on an error.
  ssize_t fill() {
    if (!buffered()) {
      in_.clear();
      pos_ = 0;
    }
    size_t had = in_.size();
    in_.resize(had + kChunk);
    ssize_t n = Receive(sock_, in_.data() + had, kChunk);
    in_.resize(had + static_cast<size_t>(std::max<ssize_t>(n, 0)));
    return n;
  }
  // Drops everything that has come.
  void drop() {
    pos_ = 0;
    std::string().swap(in_);
  }
  // Drops what has been read.
  void compact() {
    in_.erase(0, pos_);
    pos_ = 0;
    if (in_.empty()) std::string().swap(in_);
  }

  // The request being read must have come by then: a read that would wait
  // past it fails, and so does every write after that.
  void setDeadline(Clock::time_point t) {
    deadline_ = t;
    expired_ = false;
  }
  bool expired() const { return expired_; }

  // Whether the socket has something to read (or was closed), or can be
  // written to, within ms.
  bool waitFor(bool write, int ms) const {
    SocketWait w{sock_, write};
    return PollSockets({&w, 1}, ms) > 0 && !w.failed;
  }

 private:
  int readWait() const {
    return deadline_ == Clock::time_point::max() ? readMs_ : msUntil(deadline_, readMs_);
  }

  Socket sock_;
  int readMs_, writeMs_;
  std::string in_;
  size_t pos_ = 0;
  Clock::time_point deadline_ = Clock::time_point::max();
  bool expired_ = false;
};

// How far the head of a request has come, judged as its bytes arrive (each
// byte looked at once), by the library's own reading: the first line is the
// request line, and the head ends at a line that is only CR LF.
class HeadScan {
 public:
  // The verdict on the head at the start of text, which has grown since the
  // last call (what was looked at then is not looked at again): 0 while the
  // head is not whole, 200 when it is and may be served, or the status it is
  // refused with.
  int scan(std::string_view text) {
    while (seen_ < text.size()) {
      const void* nl = std::memchr(text.data() + seen_, '\n', text.size() - seen_);
      if (nl == nullptr) {
        seen_ = text.size();
        break;
      }
      size_t end = static_cast<size_t>(static_cast<const char*>(nl) - text.data()) + 1;
      std::string_view line = text.substr(lineStart_, end - lineStart_);
      seen_ = lineStart_ = end;
      if (lines_ == 0) {
        if (line.size() > kMaxRequestLine) return 414;
      } else if (line == "\r\n") {
        if (end > kMaxHead) return 431;
        // A chunked body's size lines could go on without end; every body
        // sent to this server comes with its length.
        return transferEncoding_ ? 411 : 200;
      } else {
        if (line.size() > kMaxHeaderLine || lines_ > kMaxHeaders) return 431;
        if (line.size() >= 18 && ToLower(line.substr(0, 18)) == "transfer-encoding:") transferEncoding_ = true;
      }
      ++lines_;
      if (end > kMaxHead) return 431;
    }
    if (text.size() - lineStart_ > (lines_ == 0 ? kMaxRequestLine : kMaxHeaderLine)) return lines_ == 0 ? 414 : 431;
    return text.size() > kMaxHead ? 431 : 0;
  }

 private:
  size_t seen_ = 0, lineStart_ = 0, lines_ = 0;
  bool transferEncoding_ = false;
};

// A refusal the server writes itself, and closes the connection after.
std::string refusal(int status) {
  struct Text {
    int status;
    const char* reason;
    const char* body;
  };
  static const Text texts[] = {
      {408, "Request Timeout", "the request did not arrive in time\n"},
      {411, "Length Required", "a request body needs its length (Content-Length)\n"},
      {414, "URI Too Long", "request line too long\n"},
      {431, "Request Header Fields Too Large", "request headers too large\n"},
  };
  const Text* t = std::find_if(std::begin(texts), std::end(texts), [&](const Text& x) { return x.status == status; });
  if (t == std::end(texts)) t = &texts[0];
  std::string body = t->body;
  return "HTTP/1.1 " + std::to_string(t->status) + " " + t->reason +
         "\r\nConnection: close\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nContent-Security-Policy: " + kContentPolicy +
         "\r\nContent-Type: text/plain; charset=utf-8\r\nX-Content-Type-Options: nosniff\r\nX-Frame-Options: "
         "DENY\r\n\r\n" +
         body;
}

// One accepted connection and where it stands.
struct Connection {
  Connection(Socket s, int readMs, int writeMs) : sock(s), stream(s, readMs, writeMs) {}
  ~Connection() { CloseSocket(sock); }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  Socket sock;
  ConnectionStream stream;
  HeadScan head;
  size_t served = 0;       // requests answered on it
  bool started = false;    // a byte of the next request has come
  bool closing = false;    // refused: what comes is dropped until kLinger has passed
  int verdict = 0;         // for a worker: 200 to serve the request, else the status to refuse it with
  Clock::time_point since;     // when it began to wait
  Clock::time_point deadline;  // when its wait ends (see kRequestTime and kIdleTime)
};

// The connections of one run of the HTTP library's accept loop, given to it
// as its task queue. One thread watches every connection that waits for a
// request; a request whose head has come whole goes to a worker thread,
// which serves it and hands the connection back.
class Connections final : public httplib::TaskQueue {
 public:
  // serve: the library's handling of one request on the stream (last: the
  // connection closes after it); closed is set when the client asked to close.
  using Serve = std::function<bool(ConnectionStream& strm, bool last, bool& closed)>;

  Connections(Serve serve, size_t maxRequests, int readMs, int writeMs)
      : serve_(std::move(serve)), maxRequests_(maxRequests), readMs_(readMs), writeMs_(writeMs) {
    watcher_ = std::thread([this] { watch(); });
  }
  ~Connections() override { shutdown(); }

  // The accept loop's task for a connection hands it over to admit (see
  // CheckedServer) at once.
  void enqueue(std::function<void()> fn) override { fn(); }

  // The accept loop has ended: connections that wait are closed, requests
  // being served are finished.
  void shutdown() override {
    {
      std::lock_guard lock(mu_);
      if (stopping_) return;
      stopping_ = true;
      ready_.clear();
    }
    waker_.Wake();
    workCv_.notify_all();
    if (watcher_.joinable()) watcher_.join();
    for (auto& t : workers_) t.join();
  }

  void admit(Socket sock) {
    SendAtOnce(sock);
    auto c = std::make_unique<Connection>(sock, readMs_, writeMs_);
    c->since = Clock::now();
    c->deadline = c->since + kIdleTime;
    toWatcher(std::move(c));
  }

 private:
  void toWatcher(std::unique_ptr<Connection> c) {
    {
      std::lock_guard lock(mu_);
      if (stopping_) return;
      arrivals_.push_back(std::move(c));
    }
    waker_.Wake();
  }

  void toWorker(std::unique_ptr<Connection> c) {
    std::lock_guard lock(mu_);
    if (stopping_) return;
    ready_.push_back(std::move(c));
    if (idle_ >= ready_.size()) {
      workCv_.notify_one();
    } else if (workers_.size() < kMaxWorkers) {
      workers_.emplace_back([this] { work(); });
    }
  }

  // Whether the connection leaves the watched ones, for a worker or closed.
  bool onReadable(std::unique_ptr<Connection>& c, Clock::time_point now) {
    if (c->closing) {
      char drop[kChunk];
      return Receive(c->sock, drop, sizeof drop) <= 0;
    }
    if (c->stream.fill() <= 0) return true;
    if (!c->started) {
      c->started = true;
      c->deadline = now + kRequestTime;
    }
    if ((c->verdict = c->head.scan(c->stream.pending())) == 0) return false;
    toWorker(std::move(c));
    return true;
  }

  bool onTimeout(std::unique_ptr<Connection>& c) {
    // An idle connection is closed without a word; a request that is late
    // is refused.
    if (c->started && !c->closing) {
      c->verdict = 408;
      toWorker(std::move(c));
    }
    return true;
  }

  void watch() {
    std::vector<std::unique_ptr<Connection>> waiting;
    std::vector<SocketWait> fds;
    for (;;) {
      std::vector<std::unique_ptr<Connection>> arrived;
      {
        std::lock_guard lock(mu_);
        if (stopping_) return;
        arrived.swap(arrivals_);
      }
      for (auto& c : arrived) {
        // A connection back from a worker may hold the next request already.
        if (!c->closing && c->started && (c->verdict = c->head.scan(c->stream.pending())) != 0) {
          toWorker(std::move(c));
        } else {
          waiting.push_back(std::move(c));
        }
      }
      while (waiting.size() > kMaxWaiting) {
        auto oldest = std::min_element(waiting.begin(), waiting.end(),
                                       [](const auto& a, const auto& b) { return a->since < b->since; });
        waiting.erase(oldest);
      }

      fds.clear();
      bool waker = waker_.socket() != kNoSocket;
      if (waker) fds.push_back(SocketWait{waker_.socket()});
      const size_t base = fds.size();
      // Without a way to be woken, in short rounds.
      Clock::time_point next = Clock::now() + (waker ? std::chrono::milliseconds(1000) : std::chrono::milliseconds(50));
      for (const auto& c : waiting) {
        fds.push_back(SocketWait{c->sock});
        next = std::min(next, c->deadline);
      }
      int wait = msUntil(next, 1000);
      if (fds.empty()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(wait));
      } else if (PollSockets(fds, wait) < 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      if (waker && fds[0].woke) waker_.Drain();

      auto now = Clock::now();
      size_t kept = 0;
      for (size_t i = 0; i < waiting.size(); ++i) {
        auto& c = waiting[i];
        bool gone = fds[base + i].woke ? onReadable(c, now) : now >= c->deadline && onTimeout(c);
        if (gone) continue;
        if (kept != i) waiting[kept] = std::move(c);
        ++kept;
      }
      waiting.resize(kept);
    }
  }

  void work() {
    std::unique_lock lock(mu_);
    for (;;) {
      if (stopping_) return;
      if (ready_.empty()) {
        ++idle_;
        workCv_.wait(lock, [this] { return stopping_ || !ready_.empty(); });
        --idle_;
        continue;
      }
      std::unique_ptr<Connection> c = std::move(ready_.front());
      ready_.pop_front();
      lock.unlock();
      handle(std::move(c));
      lock.lock();
    }
  }

  bool stopping() {
    std::lock_guard lock(mu_);
    return stopping_;
  }

  void handle(std::unique_ptr<Connection> c) {
    if (c->verdict == 200) {
      c->stream.setDeadline(c->deadline);
      bool last = ++c->served >= maxRequests_ || stopping();
      bool closed = false;
      bool ok = serve_(c->stream, last, closed);
      if (c->stream.expired()) {
        c->verdict = 408;
      } else {
        if (!ok || closed || last) return;
        c->stream.setDeadline(Clock::time_point::max());
        c->stream.compact();
        c->head = HeadScan();
        c->started = !c->stream.pending().empty();
        c->since = Clock::now();
        c->deadline = c->since + (c->started ? kRequestTime : kIdleTime);
        toWatcher(std::move(c));
        return;
      }
    }
    c->stream.setDeadline(Clock::time_point::max());
    std::string text = refusal(c->verdict);
    for (size_t sent = 0; sent < text.size();) {
      ssize_t n = c->stream.write(text.data() + sent, text.size() - sent);
      if (n <= 0) return;
      sent += static_cast<size_t>(n);
    }
    ShutdownSending(c->sock);
    c->stream.drop();
    c->closing = true;
    c->since = Clock::now();
    c->deadline = c->since + kLinger;
    toWatcher(std::move(c));
  }

  Serve serve_;
  size_t maxRequests_;
  int readMs_, writeMs_;
  Waker waker_;
  std::mutex mu_;
  std::condition_variable workCv_;
  bool stopping_ = false;
  std::vector<std::unique_ptr<Connection>> arrivals_;  // for the watcher
  std::deque<std::unique_ptr<Connection>> ready_;      // for the workers
  size_t idle_ = 0;                                    // workers waiting for a request
  std::vector<std::thread> workers_;
  std::thread watcher_;
};

// The HTTP library's server with every accepted connection checked first:
// one whose other end belongs to another user of the machine is closed
// before anything is read from it. The rest are served by Connections,
// request after request while the connection is kept alive.
class CheckedServer : public httplib::Server {
 public:
  CheckedServer() {
    new_task_queue = [this] {
      auto serve = [this](ConnectionStream& strm, bool last, bool& closed) {
        return process_request(strm, last, closed, nullptr);
      };
      int readMs = static_cast<int>(read_timeout_sec_ * 1000 + read_timeout_usec_ / 1000);
      int writeMs = static_cast<int>(write_timeout_sec_ * 1000 + write_timeout_usec_ / 1000);
      connections_ = new Connections(serve, keep_alive_max_count_, readMs, writeMs);
      return connections_;
    };
  }

 private:
  // On the accept loop's thread, while its task queue lives.
  bool process_and_close_socket(socket_t sock) override {
    Socket s = static_cast<Socket>(sock);
    if (connections_ != nullptr && PeerIsOwnUser(s)) {
      connections_->admit(s);
      return true;
    }
    CloseSocket(s);
    return false;
  }

  Connections* connections_ = nullptr;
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
  Socket listenFd = kNoSocket;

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
    // The library would share the port with any other program of ours that
    // asks (SO_REUSEPORT), so a second Vexlar on the same port would start
    // and take half of the first one's connections; only a quick restart
    // after a close is wanted.
    http.set_socket_options([this](socket_t sock) {
      listenFd = static_cast<Socket>(sock);
      SetListenOptions(listenFd);
    });
  }
};

Server::Server(App& app) : impl_(std::make_unique<Impl>(app)) { impl_->routes(); }

Server::~Server() { Stop(); }

Result<int> Server::Listen(int port) {
  if (port < 0 || port > 65535) return Failf("listen tcp 127.0.0.1:%d: invalid port", port);
  int got = port;
  bool ok = port == 0 ? (got = impl_->http.bind_to_any_port("127.0.0.1")) > 0 : impl_->http.bind_to_port("127.0.0.1", port);
  // The library keeps the reason to itself: it is found by trying once more.
  if (!ok) return Failf("listen tcp 127.0.0.1:%d: bind: %s", port, BindFailure(port));
  // The library listens with a queue of 5 connections: a page and a few
  // pollers opening connections at once overflow it, and a dropped
  // connection attempt is retried only a second later.
  if (impl_->listenFd != kNoSocket) ListenWithLongQueue(impl_->listenFd);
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
