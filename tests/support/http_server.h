#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <set>
#include <string>
#include <thread>

namespace vexlar::test {

class ConnectionServer;

// A loopback HTTP server on a free port for one test (or benchmark). Each
// path answers as it was told: a body, a status, a body cut short, or a
// redirect; every answer can be slowed down, and a body with validators
// answers conditional and range requests as a real server does. It can
// behave as a busy host: refusing requests (429, 503) or dropping
// connections before it answers.
class HttpServer {
 public:
  HttpServer();
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  std::string url(const std::string& path) const;
  int port() const { return port_; }

  void serve(const std::string& path, std::string body);
  void status(const std::string& path, int code);
  // Announces the whole length, sends only the first `sent` bytes, then drops the connection.
  void cut(const std::string& path, std::string body, size_t sent);
  void redirect(const std::string& path, const std::string& location);
  // Sends the body in chunks without announcing its length.
  void chunked(const std::string& path, std::string body);
  // Announces the whole length and sends the body in pieces of `piece`
  // bytes; before every piece but the first it calls pace with the bytes
  // sent so far, which slows the body down by taking its time and drops the
  // connection there by returning false.
  void paced(const std::string& path, std::string body, size_t piece, std::function<bool(size_t sent)> pace);
  // Answers with the body only once release(path) is called: a download that
  // stays in progress for as long as a test needs.
  void hold(const std::string& path, std::string body);
  void release(const std::string& path);
  // Announces `announced` bytes and sends the whole body, longer or shorter,
  // then drops the connection.
  void misannounce(const std::string& path, std::string body, size_t announced);

  // Gives a served body validators (either may be empty): a request whose
  // If-None-Match or If-Modified-Since names them is answered "304 Not
  // Modified", and a Range request is answered with the rest (206), unless
  // its If-Range names another version, which gets the whole body.
  void validators(const std::string& path, std::string etag, std::string lastModified);
  // The path answers a Range request with the whole body, as servers without
  // range support do.
  void ignoreRanges(const std::string& path);
  // Cuts the next answer of the path after `sent` bytes of its body; called
  // again before that answer, the one after it too, and so on.
  void cutNext(const std::string& path, size_t sent);
  // The next `count` requests of the path are refused with `code` (429 and
  // 503 say that the host is busy), with a Retry-After header holding
  // retryAfter unless it is empty.
  void refuseNext(const std::string& path, int count, int code, std::string retryAfter = "");
  // The connections of the next `count` requests of the path are reset
  // before anything of an answer is sent.
  void resetNext(const std::string& path, int count);
  // A busy host: a request that arrives while `limit` answers are in
  // progress is refused as refuseNext's are (limit 0: never). With
  // holdUntilRefused the answers it lets through wait until it has refused
  // one (for up to a minute), so that a client that sends more than the
  // limit at once meets a refusal whatever the timing.
  void busy(int limit, int code, std::string retryAfter = "", bool holdUntilRefused = false);

  // Every answer waits this long before it starts.
  void delay(std::chrono::milliseconds d);
  // Every body is sent at most this fast (bytes per second; 0 for no limit).
  void rate(int64_t bytesPerSecond);

  // How many requests reached the path, and the User-Agent of the last one.
  int hits(const std::string& path) const;
  std::string userAgent(const std::string& path) const;
  // A header of the last request to the path ("" when absent).
  std::string lastHeader(const std::string& path, const std::string& name) const;
  // Body bytes handed to the connection for the path, all answers together,
  // each piece counted before it is written, so that a client holding the
  // whole body never sees a count short of it.
  int64_t bytesSent(const std::string& path) const;
  // The most requests that were being answered at one time.
  int maxOverlap() const;
  // Requests refused, all paths together.
  int refusals() const;
  // The most answers in progress that a request arriving after the first
  // refusal found, itself included; 0 before any refusal.
  int maxOverlapAfterRefusal() const;

 private:
  struct Route {
    int code = 200;
    std::string body;
    size_t cutAt = std::string::npos;
    std::string location;
    bool chunked = false;
    size_t piece = 0;  // paced when not 0
    std::function<bool(size_t)> pace;
    bool held = false;
    size_t announced = std::string::npos;  // misannounced when set
    std::string etag, lastModified;
    bool ignoreRanges = false;
  };
  struct Refusal {
    int count = 0;
    int code = 0;
    std::string retryAfter;
  };
  struct Seen {
    int hits = 0;
    std::string agent;
    std::map<std::string, std::string> headers;
    int64_t sent = 0;
  };

  void set(const std::string& path, Route r);

  // Whether the connection of a request for the path is to be reset.
  bool resets(const std::string& path);

  std::unique_ptr<ConnectionServer> server_;
  std::thread thread_;
  int port_ = 0;
  mutable std::mutex mu_;
  std::map<std::string, Route> routes_;
  std::map<std::string, Seen> seen_;
  std::map<std::string, std::deque<size_t>> cutNext_;
  std::map<std::string, Refusal> refuseNext_;
  std::map<std::string, int> resetNext_;
  Refusal busy_;  // count is the limit
  bool holdUntilRefused_ = false;
  int refusals_ = 0;
  int maxOverlapAfterRefusal_ = 0;
  std::condition_variable releasedCv_;
  std::set<std::string> released_;
  bool stopping_ = false;
  std::chrono::milliseconds delay_{0};
  int64_t rate_ = 0;
  int inFlight_ = 0;
  int maxOverlap_ = 0;
};

// An instant as an HTTP date ("Sun, 06 Nov 1994 08:49:37 GMT").
std::string HttpDate(std::chrono::system_clock::time_point t);

}  // namespace vexlar::test
