#pragma once

#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/process.h"

namespace vexlar::test {

// The vexlar binary running as a server (or any long-lived child): its output
// is collected as it comes, and it is killed when this goes away.
class Child {
 public:
  Child(const std::string& program, const std::vector<std::string>& args,
        const std::map<std::string, std::string>& env);
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // Waits (up to the seconds given) for a line of standard output that
  // starts with the prefix; returns the rest of it, or "" on timeout or exit.
  std::string waitForLine(const std::string& prefix, int seconds = 60);
  // Waits (up to the seconds given) until standard error holds at least that
  // many whole lines; all of it, whether or not they came.
  std::string waitForErrLines(size_t lines, int seconds = 60);
  void signal(int sig);
  // Waits (up to the seconds given) for the exit; the exit status, 128 +
  // signal when killed, or -1 when it still runs. Once it has ended, what it
  // wrote has been read (unless a program it started holds its output).
  int wait(int seconds = 60);
  std::string out() const;
  std::string err() const;
  int pid() const { return pid_; }

 private:
  Started proc_;
  int pid_ = -1;
  int status_ = -1;
  std::thread reader_;
  mutable std::mutex mu_;
  std::condition_variable drainedCv_;
  bool drained_ = false;  // both outputs read to their end
  std::string out_, err_;
};

// One answer of the API.
struct Answer {
  int status = 0;
  std::string body;
  std::string contentType;
  std::multimap<std::string, std::string> headers;
  nlohmann::json json() const;
  // The value of a header ("" when absent); names compare as given.
  std::string header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? "" : it->second;
  }
};

// `vexlar serve -port 0` in a test home (or another server mode, such as
// "gui", which runs the window's program): knows its port and its token.
class Served {
 public:
  Served(const std::map<std::string, std::string>& env, const std::vector<std::string>& extraArgs = {},
         const std::string& mode = "serve");
  int port() const { return port_; }
  const std::string& token() const { return token_; }
  Child& process() { return *child_; }

  // A request with the token (unless one is given) and our own Host.
  Answer get(const std::string& path, const std::map<std::string, std::string>& headers = {});
  Answer post(const std::string& path, const std::string& body,
              const std::map<std::string, std::string>& headers = {});
  Answer request(const std::string& method, const std::string& path, const std::string& body,
                 const std::map<std::string, std::string>& headers);
  // GET /api/<route>, and POST /api/<route> with a JSON body; the answer's JSON.
  nlohmann::json api(const std::string& route);
  nlohmann::json api(const std::string& route, const nlohmann::json& body);
  // Polls a job every 50 ms until it ends; its last view.
  nlohmann::json waitJob(const std::string& id, int seconds = 120);

 private:
  std::unique_ptr<Child> child_;
  int port_ = 0;
  std::string token_;
};

}  // namespace vexlar::test
