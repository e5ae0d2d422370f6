#include "support/http_server.h"

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <optional>
#include <stdexcept>

#include "platform/socket.h"

namespace vexlar::test {

namespace {

// One connection as httplib's request handling reads and writes it, read
// through a buffer here so that the server can look at a request's head
// before httplib does.
class Connection : public httplib::Stream {
 public:
  Connection(socket_t sock, time_t readSeconds, time_t writeSeconds)
      : sock_(sock), readMs_(static_cast<int>(readSeconds * 1000)), writeMs_(static_cast<int>(writeSeconds * 1000)) {}

  // Buffered bytes count as readable: nextRequest may already have taken the whole request off the
  // socket, and a poll would then wait for data that never comes.
  bool is_readable() const override { return !pending_.empty() || wait(false, readMs_); }
  bool is_writable() const override { return wait(true, writeMs_); }
  ssize_t read(char* ptr, size_t size) override {
    // The socket is read only when the buffer is empty, so a call may return fewer bytes than
    // asked for.
    if (pending_.empty()) {
      ssize_t n = fill();
      if (n <= 0) return n;
    }
    size_t n = std::min(size, pending_.size());
    std::copy_n(pending_.begin(), n, ptr);
    pending_.erase(0, n);
    return static_cast<ssize_t>(n);
  }
  ssize_t write(const char* ptr, size_t size) override {
    if (!is_writable()) return -1;
    return static_cast<ssize_t>(Send(socket(), ptr, size));
  }
  void get_remote_ip_and_port(std::string& ip, int& port) const override { PeerAddress(socket(), ip, port); }
  void get_local_ip_and_port(std::string& ip, int& port) const override { LocalAddress(socket(), ip, port); }
  socket_t socket() const override { return sock_; }

  // Waits up to `seconds` for the next request, checking `stopping` as it
  // goes, and reads its head: the path it asks for, or nothing when the
  // connection closed, stayed idle or the server stops.
  std::optional<std::string> nextRequest(time_t seconds, const std::function<bool()>& stopping) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    // Waits in slices of 10 ms so that a stopping server is noticed soon. Bytes left over from the
    // previous read skip the wait.
    while (pending_.empty() && !wait(false, 10)) {
      if (stopping() || std::chrono::steady_clock::now() >= until) return std::nullopt;
    }
    // Reads up to the blank line that ends the head, or until 64 KiB have gathered, which bounds a
    // head that never ends. Nothing is taken out of pending_, so httplib later reads the same head
    // from its first byte.
    while (pending_.find("\r\n\r\n") == std::string::npos && pending_.size() < 65536) {
      if (fill() <= 0) return std::nullopt;
    }
    // "GET /path?query HTTP/1.1"
    size_t sp = pending_.find(' ');
    // For "GET /a?x=1 HTTP/1.1" sp is 3 and end is 6, which gives "/a". Without a space, sp + 1
    // wraps to 0, and the check below catches that case. The path stays as sent, with no
    // percent-decoding.
    size_t end = pending_.find_first_of(" ?\r", sp + 1);
    // An empty string, unlike nullopt, keeps the connection going, and httplib gets to judge the
    // malformed head.
    if (sp == std::string::npos || end == std::string::npos) return std::string();
    return pending_.substr(sp + 1, end - sp - 1);
  }

 private:
  // A timeout and a failed poll both come back as false.
  bool wait(bool forWriting, int ms) const {
    SocketWait w{.socket = static_cast<Socket>(sock_), .write = forWriting};
    return PollSockets(std::span(&w, 1), ms) > 0;
  }
  // Reads what has come into the buffer: the bytes read, 0 at the end, -1
  // on an error or when nothing came in time.
  ssize_t fill() {
    if (!wait(false, readMs_)) return -1;
    char buf[16384];
    auto n = Receive(socket(), buf, sizeof buf);
    if (n > 0) pending_.append(buf, static_cast<size_t>(n));
    return static_cast<ssize_t>(n);
  }

  socket_t sock_;
  int readMs_, writeMs_;
  std::string pending_;
};

// Ends the connection with a reset: the other end gets no answer at all.
void resetConnection(socket_t sock) {
  // Lingering with a zero timeout makes the close discard unsent data and send a reset instead of
  // the usual orderly end.
  linger hard{};
  hard.l_onoff = 1;
  hard.l_linger = 0;
  ::setsockopt(sock, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&hard), sizeof hard);
#ifdef _WIN32
  ::closesocket(sock);
#else
  ::close(sock);
#endif
}

}  // namespace

// httplib's server, reading its connections itself (as httplib does, with
// its limits) so that it can drop one before anything is answered.
class ConnectionServer : public httplib::Server {
 public:
  // May be left empty, in which case no connection is reset. It is called on worker threads.
  std::function<bool(const std::string& path)> resets;

 private:
  // Serves up to keep_alive_max_count_ requests on one connection. The socket is closed exactly
  // once on each way out: by resetConnection, which returns at once, or by CloseSocket after the
  // loop.
  bool process_and_close_socket(socket_t sock) override {
    Connection conn(sock, read_timeout_sec_, write_timeout_sec_);
    bool closed = false;
    for (size_t left = keep_alive_max_count_; left > 0 && !closed; --left) {
      // httplib's stop() invalidates svr_sock_, which is how an idle connection learns that it
      // should end.
      auto path = conn.nextRequest(keep_alive_timeout_sec_, [this] { return svr_sock_ == INVALID_SOCKET; });
      if (!path) break;
      if (resets && resets(*path)) {
        resetConnection(sock);
        return true;
      }
      // On the last permitted request, left == 1 has httplib announce the close to the client;
      // `closed` comes back true when the connection must not be reused.
      if (!process_request(conn, left == 1, closed, nullptr)) break;
    }
    CloseSocket(static_cast<Socket>(sock));
    return true;
  }
};

namespace {

using Clock = std::chrono::steady_clock;

// One answer in progress; ends once, at its last byte or when dropped.
class Answering {
 public:
  explicit Answering(std::function<void()> onEnd) : onEnd_(std::move(onEnd)) {}
  ~Answering() { end(); }
  void end() {
    // The exchange lets just the first call through, so a provider can end the answer early and
    // the destructor still covers a dropped connection without counting it down twice.
    if (!ended_.exchange(true)) onEnd_();
  }

 private:
  std::function<void()> onEnd_;
  std::atomic<bool> ended_{false};
};

// "bytes=N-": N; npos for any other range.
size_t rangeStart(const std::string& header) {
  // "bytes=100-" gives 100, while "bytes=0-99" and "bytes=-5" give npos. The test of the last
  // character also rejects a bare "bytes=", for which size() - 7 below would wrap.
  if (header.rfind("bytes=", 0) != 0 || header.empty() || header.back() != '-') return std::string::npos;
  std::string n = header.substr(6, header.size() - 7);
  if (n.empty() || n.find_first_not_of("0123456789") != std::string::npos) return std::string::npos;
  return std::stoull(n);
}

}  // namespace

HttpServer::HttpServer() : server_(std::make_unique<ConnectionServer>()) {
  // Set before the listening thread starts, since connections read it without a lock.
  server_->resets = [this](const std::string& path) { return resets(path); };
  // Enough threads that many transfers at once never wait for one.
  server_->new_task_queue = [] { return new httplib::ThreadPool(32); };
  server_->Get(R"(.*)", [this](const httplib::Request& req, httplib::Response& res) {
    // Counts this answer as in progress until its body is sent (the
    // providers below hold it and end it at their last byte), or until the
    // handler returns for an answer without one.
    std::shared_ptr<Answering> inFlight;
    Route route;
    bool found = false;
    size_t cutAt = std::string::npos;
    std::chrono::milliseconds wait{0};
    int64_t rate = 0;
    std::optional<Refusal> refused;
    {
      // A unique_lock, because the waits below must let go of mu_ while they sleep.
      std::unique_lock lock(mu_);
      maxOverlap_ = std::max(maxOverlap_, ++inFlight_);
      // Looks at refusals_ before this request can add to it, so the request that meets the first
      // refusal is not measured.
      if (refusals_ > 0) maxOverlapAfterRefusal_ = std::max(maxOverlapAfterRefusal_, inFlight_);
      // The callback locks mu_, so it must not run while this block holds it. That is why inFlight
      // is declared outside the block.
      inFlight = std::make_shared<Answering>([this] {
        std::lock_guard l(mu_);
        --inFlight_;
      });
      auto& seen = seen_[req.path];
      ++seen.hits;
      seen.agent = req.get_header_value("User-Agent");
      // Headers describe the last request only, whereas hits and sent add up over all of them. Of
      // a repeated header the last value stays.
      seen.headers.clear();
      for (const auto& [name, value] : req.headers) seen.headers[name] = value;
      auto it = routes_.find(req.path);
      if (it != routes_.end()) {
        // A copy, so that setting the path again does not disturb an answer under way.
        route = it->second;
        found = true;
      }
      // The oldest cut is used up by this request even if it is then refused or finds no route.
      if (auto c = cutNext_.find(req.path); c != cutNext_.end() && !c->second.empty()) {
        cutAt = c->second.front();
        c->second.pop_front();
      }
      // An order for this path goes before the general busy limit. inFlight_ already includes this
      // request: with a limit of 2, the third at once sees 3 and is refused.
      if (auto r = refuseNext_.find(req.path); r != refuseNext_.end() && r->second.count > 0) {
        --r->second.count;
        refused = r->second;
      } else if (busy_.count > 0 && inFlight_ > busy_.count) {
        refused = busy_;
      }
      if (refused) {
        ++refusals_;
        releasedCv_.notify_all();
      } else if (busy_.count > 0 && holdUntilRefused_) {
        // refusals_ never goes back to 0, so once anything has been refused, later requests pass
        // here without waiting.
        releasedCv_.wait_for(lock, std::chrono::minutes(1), [&] { return stopping_ || refusals_ > 0; });
      }
      wait = delay_;
      rate = rate_;
      // A release stays in force for later requests too, until hold() is called for the path
      // again. stopping_ lets the destructor finish while a body is still held.
      if (route.held) releasedCv_.wait(lock, [&] { return stopping_ || released_.contains(req.path); });
    }
    // A refusal skips the delay and ignores the route, even a missing one.
    if (refused) {
      res.status = refused->code;
      if (!refused->retryAfter.empty()) res.set_header("Retry-After", refused->retryAfter);
      res.set_content("busy", "text/plain");
      return;
    }
    if (wait.count() > 0) std::this_thread::sleep_for(wait);
    // Ranges are answered here, as each route says, not by the library.
    std::string range = req.get_header_value("Range");
    // The handler gets a const request, hence the cast. Left in place, the parsed ranges would
    // make httplib slice the body again on top of the slice chosen below.
    const_cast<httplib::Request&>(req).ranges.clear();
    if (!found) {
      res.status = 404;
      res.set_content("not found", "text/plain");
      return;
    }
    if (!route.location.empty()) {
      res.set_redirect(route.location, 302);
      return;
    }
    res.status = route.code;
    // Holds its own copy of the path because the providers call it after the handler has returned,
    // when mu_ is free to lock.
    auto counted = [this, path = req.path](size_t n) {
      std::lock_guard lock(mu_);
      seen_[path].sent += static_cast<int64_t>(n);
    };
    // Chunked and paced routes branch off here, so validators, ranges, cuts and the rate do not
    // apply to them. They capture inFlight just to keep it alive: their answer ends when httplib
    // destroys the provider.
    if (route.chunked) {
      auto body = std::make_shared<std::string>(route.body);
      res.set_chunked_content_provider("application/octet-stream",
                                       [body, counted, inFlight](size_t offset, httplib::DataSink& sink) {
                                         if (offset >= body->size()) {
                                           sink.done();
                                           return true;
                                         }
                                         size_t n = std::min<size_t>(65536, body->size() - offset);
                                         counted(n);
                                         sink.write(body->data() + offset, n);
                                         return true;
                                       });
      return;
    }
    if (route.piece > 0) {
      auto body = std::make_shared<std::string>(route.body);
      res.set_content_provider(body->size(), "application/octet-stream",
                               [body, piece = route.piece, pace = route.pace, counted, inFlight](
                                   size_t offset, size_t, httplib::DataSink& sink) {
                                 // With a body of 10 and a piece of 4, the offsets are 0, 4 and 8,
                                 // the pieces 4, 4 and 2, and pace is asked with 4 and 8. mu_ is
                                 // not held, so pace may call the server's methods.
                                 if (offset > 0 && pace && !pace(offset)) return false;
                                 size_t n = std::min(piece, body->size() - offset);
                                 counted(n);
                                 return sink.write(body->data() + offset, n);
                               });
      return;
    }
    if (route.code != 200) {
      res.set_content(route.body, "application/octet-stream");
      return;
    }
    if (!route.etag.empty()) res.set_header("ETag", route.etag);
    if (!route.lastModified.empty()) res.set_header("Last-Modified", route.lastModified);
    bool validated = !route.etag.empty() || !route.lastModified.empty();
    std::string noneMatch = req.get_header_value("If-None-Match");
    std::string modifiedSince = req.get_header_value("If-Modified-Since");
    // Validators are compared as plain text, without lists or date arithmetic. If-Modified-Since
    // counts only when If-None-Match is absent, even if the latter does not match.
    if (validated && ((!noneMatch.empty() && noneMatch == route.etag) ||
                      (noneMatch.empty() && !modifiedSince.empty() && modifiedSince == route.lastModified))) {
      res.status = 304;
      return;
    }
    size_t from = 0;
    size_t size = route.body.size();
    size_t start = rangeStart(range);
    std::string ifRange = req.get_header_value("If-Range");
    bool sameVersion = ifRange.empty() || (!route.etag.empty() && ifRange == route.etag) ||
                       (!route.lastModified.empty() && ifRange == route.lastModified);
    // When If-Range names another version, or the route ignores ranges or misannounces its length,
    // the range is passed over and the whole body goes out with 200.
    if (!range.empty() && !route.ignoreRanges && sameVersion && route.announced == std::string::npos) {
      // Only the open form "bytes=N-" is served; other forms come here as npos and get 416, as
      // does a start at or past the end.
      if (start == std::string::npos || start >= size) {
        res.status = 416;
        res.set_header("Content-Range", "bytes */" + std::to_string(size));
        return;
      }
      from = start;
      res.status = 206;
      // For "bytes=4-" on a body of 10 this says "bytes 4-9/10".
      res.set_header("Content-Range",
                     "bytes " + std::to_string(from) + "-" + std::to_string(size - 1) + "/" + std::to_string(size));
    }
    if (route.cutAt != std::string::npos) cutAt = std::min(cutAt, route.cutAt);
    // What is sent: from `from`, up to the cut; announced as the rest of the
    // body unless the route says otherwise.
    size_t sending = std::min(size - from, cutAt);
    size_t announced = route.announced != std::string::npos ? route.announced : size - from;
    // A misannounced body goes in a single write, since httplib stops asking once the announced
    // length is reached and would lose the surplus. A limited rate gets about 20 ms worth per
    // piece: 1000000 bytes per second gives 20000.
    size_t piece = route.announced != std::string::npos ? std::max<size_t>(sending, 1)
                   : rate > 0                           ? std::clamp<size_t>(static_cast<size_t>(rate / 50), 4096, 65536)
                                                        : 262144;
    if (announced == 0) {
      res.set_content("", "application/octet-stream");
      return;
    }
    // route.body is moved from here on and must not be read again. Copies of the provider share
    // this one string.
    auto body = std::make_shared<std::string>(std::move(route.body));
    auto began = Clock::now();
    res.set_content_provider(
        announced, "application/octet-stream",
        [body, from, sending, piece, rate, began, counted, inFlight](size_t offset, size_t, httplib::DataSink& sink) {
          // Reached only when more was announced than is sent; a cut at 0 comes here on the first
          // call, after the headers.
          if (offset >= sending) return false;  // drops the connection
          if (rate > 0) {
            // Each piece is timed from the start of the answer, so slow writes do not add up. At
            // 100000 bytes per second, the piece at offset 50000 leaves no sooner than 0.5 s after
            // `began`.
            std::this_thread::sleep_until(began + std::chrono::microseconds(static_cast<int64_t>(offset) * 1000000 / rate));
          }
          size_t n = std::min(piece, sending - offset);
          // Over before its last piece goes: a client that has it all and
          // asks again at once never finds this answer still counted.
          if (offset + n >= sending) inFlight->end();
          // Counted before it goes, for the same reason: the client may have
          // read the piece before the write returns here.
          counted(n);
          return sink.write(body->data() + from + offset, n);
        });
  });
  // Binding here, before the thread exists, makes the port known to url() and lets a failure throw
  // with nothing to join.
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("cannot bind a loopback port");
  // The constructor then waits until the server runs, because httplib's stop() has no effect on
  // one that is not running yet.
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// The order matters: handlers waiting on releasedCv_ occupy worker threads, and the join would
// wait for them if stopping_ were not set and signalled first.
HttpServer::~HttpServer() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  releasedCv_.notify_all();
  server_->stop();
  thread_.join();
}

std::string HttpServer::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

// Replaces the whole route, so validators() and ignoreRanges() must be called after the body is
// set. Locks mu_ itself; callers must not hold it.
void HttpServer::set(const std::string& path, Route r) {
  std::lock_guard lock(mu_);
  routes_[path] = std::move(r);
}

void HttpServer::serve(const std::string& path, std::string body) { set(path, Route{.body = std::move(body)}); }

void HttpServer::status(const std::string& path, int code) { set(path, Route{.code = code}); }

void HttpServer::cut(const std::string& path, std::string body, size_t sent) {
  set(path, Route{.body = std::move(body), .cutAt = sent});
}

void HttpServer::redirect(const std::string& path, const std::string& location) {
  set(path, Route{.code = 302, .location = location});
}

void HttpServer::chunked(const std::string& path, std::string body) {
  set(path, Route{.body = std::move(body), .chunked = true});
}

// A piece of 0 would mark the route as not paced, so it is raised to 1.
void HttpServer::paced(const std::string& path, std::string body, size_t piece,
                       std::function<bool(size_t sent)> pace) {
  set(path, Route{.body = std::move(body), .piece = std::max<size_t>(piece, 1), .pace = std::move(pace)});
}

void HttpServer::hold(const std::string& path, std::string body) {
  set(path, Route{.body = std::move(body), .held = true});
  // Forgets an earlier release, so that a path can be held again. set() has let go of mu_ by now,
  // hence the second lock.
  std::lock_guard lock(mu_);
  released_.erase(path);
}

void HttpServer::release(const std::string& path) {
  {
    std::lock_guard lock(mu_);
    released_.insert(path);
  }
  releasedCv_.notify_all();
}

void HttpServer::misannounce(const std::string& path, std::string body, size_t announced) {
  set(path, Route{.body = std::move(body), .announced = announced});
}

// Changes the route in place; a path not set before becomes a 200 with an empty body.
void HttpServer::validators(const std::string& path, std::string etag, std::string lastModified) {
  std::lock_guard lock(mu_);
  routes_[path].etag = std::move(etag);
  routes_[path].lastModified = std::move(lastModified);
}

void HttpServer::ignoreRanges(const std::string& path) {
  std::lock_guard lock(mu_);
  routes_[path].ignoreRanges = true;
}

void HttpServer::cutNext(const std::string& path, size_t sent) {
  std::lock_guard lock(mu_);
  cutNext_[path].push_back(sent);
}

// Replaces what is left of an earlier order instead of adding to it, as resetNext does.
void HttpServer::refuseNext(const std::string& path, int count, int code, std::string retryAfter) {
  std::lock_guard lock(mu_);
  refuseNext_[path] = Refusal{count, code, std::move(retryAfter)};
}

void HttpServer::resetNext(const std::string& path, int count) {
  std::lock_guard lock(mu_);
  resetNext_[path] = count;
}

void HttpServer::busy(int limit, int code, std::string retryAfter, bool holdUntilRefused) {
  std::lock_guard lock(mu_);
  busy_ = Refusal{limit, code, std::move(retryAfter)};
  holdUntilRefused_ = holdUntilRefused;
}

// Called from the connection loop before the handler. A reset request never reaches the handler,
// so its hit is counted here; the recorded agent and headers stay those of the request before.
bool HttpServer::resets(const std::string& path) {
  std::lock_guard lock(mu_);
  auto it = resetNext_.find(path);
  if (it == resetNext_.end() || it->second <= 0) return false;
  --it->second;
  ++seen_[path].hits;
  return true;
}

void HttpServer::delay(std::chrono::milliseconds d) {
  std::lock_guard lock(mu_);
  delay_ = d;
}

void HttpServer::rate(int64_t bytesPerSecond) {
  std::lock_guard lock(mu_);
  rate_ = bytesPerSecond;
}

int HttpServer::hits(const std::string& path) const {
  std::lock_guard lock(mu_);
  auto it = seen_.find(path);
  return it == seen_.end() ? 0 : it->second.hits;
}

std::string HttpServer::userAgent(const std::string& path) const {
  std::lock_guard lock(mu_);
  auto it = seen_.find(path);
  return it == seen_.end() ? "" : it->second.agent;
}

std::string HttpServer::lastHeader(const std::string& path, const std::string& name) const {
  std::lock_guard lock(mu_);
  auto it = seen_.find(path);
  if (it == seen_.end()) return "";
  // The map's keys are case-sensitive and header names are not, so each entry is compared. The
  // casts are needed because tolower is undefined for negative char values.
  for (const auto& [key, value] : it->second.headers) {
    if (key.size() == name.size() && std::equal(key.begin(), key.end(), name.begin(), [](char a, char b) {
          return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
        })) {
      return value;
    }
  }
  return "";
}

int64_t HttpServer::bytesSent(const std::string& path) const {
  std::lock_guard lock(mu_);
  auto it = seen_.find(path);
  return it == seen_.end() ? 0 : it->second.sent;
}

int HttpServer::maxOverlap() const {
  std::lock_guard lock(mu_);
  return maxOverlap_;
}

int HttpServer::refusals() const {
  std::lock_guard lock(mu_);
  return refusals_;
}

int HttpServer::maxOverlapAfterRefusal() const {
  std::lock_guard lock(mu_);
  return maxOverlapAfterRefusal_;
}

std::string HttpDate(std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  static const char* const days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // floor, unlike a truncating cast, also gives the right day for instants before 1970 and keeps
  // the time of day from going negative.
  auto day = floor<std::chrono::days>(t);
  year_month_day ymd(day);
  hh_mm_ss time(floor<seconds>(t - day));
  char text[40];
  std::snprintf(text, sizeof text, "%s, %02u %s %d %02d:%02d:%02d GMT", days[weekday(day).c_encoding()],
                static_cast<unsigned>(ymd.day()), months[static_cast<unsigned>(ymd.month()) - 1],
                static_cast<int>(ymd.year()), static_cast<int>(time.hours().count()),
                static_cast<int>(time.minutes().count()), static_cast<int>(time.seconds().count()));
  return text;
}

}  // namespace vexlar::test
