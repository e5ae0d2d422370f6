/*
 * Runs a program as a child process, gathers what it prints, and talks to it over HTTP when it is
 * the Vexlar server. A reader thread appends both outputs to strings guarded by a mutex, and the
 * calls that wait for lines look at those strings again and again until a deadline. Served builds
 * on this in a fixed order: it starts the child, takes the port from a line the child prints, then
 * takes the token from the start page. Later requests need both. A server that doesn't start, a
 * request without an answer and a body that isn't JSON are thrown as errors.
 */
#include "support/served.h"

#include "support/process.h"

#include <httplib.h>
#include <signal.h>
#include <unistd.h>
#ifndef _WIN32
#include <poll.h>
#endif

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>


namespace vexlar::test {

namespace {

using Clock = std::chrono::steady_clock;

}  // namespace

Child::Child(const std::string& program, const std::vector<std::string>& args,
             const std::map<std::string, std::string>& env) {
  proc_ = StartPiped(program, args, env);
  pid_ = proc_.pid;
  // The thread starts in the body, once the mutex, the condition variable and the strings exist:
  // they are declared after reader_, so starting it in an initialiser list would let it use them
  // too early.
  reader_ = std::thread([this, outFd = proc_.outFd, errFd = proc_.errFd] {
#ifdef _WIN32
    // Windows pipes can't be polled: one thread each.
    auto drain = [this](int fd, bool out) {
      char buf[65536];
      for (int got; (got = ::read(fd, buf, sizeof buf)) > 0;) {
        std::lock_guard lock(mu_);
        (out ? out_ : err_).append(buf, static_cast<size_t>(got));
      }
      ::close(fd);
    };
    std::thread errReader(drain, errFd, false);
    drain(outFd, true);
    errReader.join();
#else
    bool outOpen = true, errOpen = true;
    char buf[65536];
    while (outOpen || errOpen) {
      // An output that has ended is passed as -1, which poll skips, so the other one can still be
      // waited for without a busy loop.
      pollfd fds[2] = {{outOpen ? outFd : -1, POLLIN, 0}, {errOpen ? errFd : -1, POLLIN, 0}};
      if (poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        break;
      }
      for (int i = 0; i < 2; ++i) {
        // When the writers are gone a pipe may report POLLHUP without POLLIN. That must lead to a
        // read too, as its result of 0 is what marks the output as ended.
        if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        ssize_t got = read(fds[i].fd, buf, sizeof buf);
        if (got > 0) {
          std::lock_guard lock(mu_);
          (i == 0 ? out_ : err_).append(buf, static_cast<size_t>(got));
        } else if (got == 0 || errno != EINTR) {
          (i == 0 ? outOpen : errOpen) = false;
        }
      }
    }
    close(outFd);
    close(errFd);
#endif
    std::lock_guard lock(mu_);
    drained_ = true;
    drainedCv_.notify_all();
  });
}

Child::~Child() {
  if (wait(0) < 0) {
    SendSignal(proc_, SIGKILL);
    wait(30);
  }
  // The thread uses this object's members, so it has to end before they are destroyed.
  if (reader_.joinable()) reader_.join();
}

std::string Child::waitForLine(const std::string& prefix, int seconds) {
  auto deadline = Clock::now() + std::chrono::seconds(seconds);
  for (;;) {
    {
      std::lock_guard lock(mu_);
      size_t start = 0;
      while (start < out_.size()) {
        size_t end = out_.find('\n', start);
        // A last line without its newline is left for the next round: a port cut off after two
        // digits would otherwise pass for the whole one.
        if (end == std::string::npos) break;
        std::string line = out_.substr(start, end - start);
        if (line.starts_with(prefix)) return line.substr(prefix.size());
        start = end + 1;
      }
    }
    if (Clock::now() > deadline || wait(0) >= 0) return "";
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

std::string Child::waitForErrLines(size_t lines, int seconds) {
  auto deadline = Clock::now() + std::chrono::seconds(seconds);
  for (;;) {
    std::string text = err();
    if (static_cast<size_t>(std::count(text.begin(), text.end(), '\n')) >= lines || Clock::now() > deadline) {
      return text;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

void Child::signal(int sig) { SendSignal(proc_, sig); }

int Child::wait(int seconds) {
  // A status from 0 up is final and kept, so later calls don't ask for the exit of a process
  // already collected.
  if (status_ >= 0) return status_;
  status_ = WaitExit(proc_, std::chrono::seconds(seconds));
  if (status_ >= 0) {
    // The exit comes before the last of its output is read (on Windows its
    // pipes are read by threads of their own).
    std::unique_lock lock(mu_);
    // This wait comes on top of the seconds given, even for wait(0). It is limited because a
    // program the child started may hold the pipes open, and then their end doesn't come.
    drainedCv_.wait_for(lock, std::chrono::seconds(10), [this] { return drained_; });
  }
  return status_;
}

std::string Child::out() const {
  std::lock_guard lock(mu_);
  return out_;
}

std::string Child::err() const {
  std::lock_guard lock(mu_);
  return err_;
}

nlohmann::json Answer::json() const {
  auto j = nlohmann::json::parse(body, nullptr, false);
  if (j.is_discarded()) throw std::runtime_error("not JSON (status " + std::to_string(status) + "): " + body);
  return j;
}

Served::Served(const std::map<std::string, std::string>& env, const std::vector<std::string>& extraArgs,
               const std::string& mode) {
  std::vector<std::string> args{mode, "-port", "0"};
  args.insert(args.end(), extraArgs.begin(), extraArgs.end());
  child_ = std::make_unique<Child>(mode == "gui" ? VEXLAR_WINDOW_BIN : VEXLAR_BIN, args, env);
  std::string address = child_->waitForLine("Vexlar is running at ");
  if (address.empty()) throw std::runtime_error("the server did not start: " + child_->err());
  // The port is what follows the last colon; std::stoi stops at the first character that isn't a
  // digit, so ":41234/" gives 41234.
  port_ = std::stoi(address.substr(address.rfind(':') + 1));
  std::string page = get("/", {{"X-Vexlar-Token", ""}}).body;
  size_t at = page.find("name=\"vexlar-token\" content=\"");
  if (at == std::string::npos) throw std::runtime_error("no token in the page");
  at += std::strlen("name=\"vexlar-token\" content=\"");
  token_ = page.substr(at, page.find('"', at) - at);
}

Answer Served::request(const std::string& method, const std::string& path, const std::string& body,
                       const std::map<std::string, std::string>& headers) {
  httplib::Client client("127.0.0.1", port_);
  client.set_read_timeout(120, 0);
  httplib::Headers h;
  // The name is compared exactly here, so a caller's own token, even an empty one, replaces ours
  // only under this spelling.
  if (!headers.contains("X-Vexlar-Token")) h.emplace("X-Vexlar-Token", token_);
  for (const auto& [k, v] : headers) h.emplace(k, v);
  httplib::Request req;
  req.method = method;
  req.path = path;
  req.headers = h;
  req.body = body;
  if (!body.empty()) req.set_header("Content-Type", "application/json");
  auto res = client.send(req);
  // Only a missing answer throws; an error status such as 404 is returned for the test to check.
  if (!res) throw std::runtime_error(method + " " + path + " failed: " + httplib::to_string(res.error()));
  return Answer{res->status, res->body, res->get_header_value("Content-Type"), {res->headers.begin(), res->headers.end()}};
}

Answer Served::get(const std::string& path, const std::map<std::string, std::string>& headers) {
  return request("GET", path, "", headers);
}

Answer Served::post(const std::string& path, const std::string& body, const std::map<std::string, std::string>& headers) {
  return request("POST", path, body, headers);
}

nlohmann::json Served::api(const std::string& route) { return get("/api/" + route).json(); }

nlohmann::json Served::api(const std::string& route, const nlohmann::json& body) {
  return post("/api/" + route, body.dump()).json();
}

nlohmann::json Served::waitJob(const std::string& id, int seconds) {
  auto deadline = Clock::now() + std::chrono::seconds(seconds);
  for (;;) {
    nlohmann::json view = api("job?id=" + id);
    // A view without a status counts as ended. After the deadline the view may still say
    // "running", so callers should check it.
    if (view.value("status", "") != "running" || Clock::now() > deadline) return view;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

}  // namespace vexlar::test
