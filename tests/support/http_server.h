#pragma once

#include <functional>
#include <map>
#include <memory>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <thread>

namespace httplib {
class Server;
}

namespace vexlar::test {

// A loopback HTTP server on a free port for one test. Each path answers
// as it was told: a body, a status, a body cut short, or a redirect.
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
  // How many requests reached the path, and the User-Agent of the last one.
  int hits(const std::string& path) const;
  std::string userAgent(const std::string& path) const;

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
  };
  struct Seen {
    int hits = 0;
    std::string agent;
  };

  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;
  mutable std::mutex mu_;
  std::map<std::string, Route> routes_;
  std::map<std::string, Seen> seen_;
  std::condition_variable releasedCv_;
  std::set<std::string> released_;
  bool stopping_ = false;
};

}  // namespace vexlar::test
