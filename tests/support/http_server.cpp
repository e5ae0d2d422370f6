#include "support/http_server.h"

#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <stdexcept>

namespace vexlar::test {

HttpServer::HttpServer() : server_(std::make_unique<httplib::Server>()) {
  server_->Get(R"(.*)", [this](const httplib::Request& req, httplib::Response& res) {
    Route route;
    bool found = false;
    {
      std::unique_lock lock(mu_);
      auto& seen = seen_[req.path];
      ++seen.hits;
      seen.agent = req.get_header_value("User-Agent");
      auto it = routes_.find(req.path);
      if (it != routes_.end()) {
        route = it->second;
        found = true;
      }
      if (route.held) releasedCv_.wait(lock, [&] { return stopping_ || released_.contains(req.path); });
    }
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
    if (route.chunked) {
      auto body = std::make_shared<std::string>(route.body);
      res.set_chunked_content_provider("application/octet-stream", [body](size_t offset, httplib::DataSink& sink) {
        if (offset >= body->size()) {
          sink.done();
          return true;
        }
        sink.write(body->data() + offset, std::min<size_t>(65536, body->size() - offset));
        return true;
      });
      return;
    }
    if (route.piece > 0) {
      auto body = std::make_shared<std::string>(route.body);
      res.set_content_provider(body->size(), "application/octet-stream",
                               [body, piece = route.piece, pace = route.pace](size_t offset, size_t,
                                                                               httplib::DataSink& sink) {
                                 if (offset > 0 && pace && !pace(offset)) return false;
                                 return sink.write(body->data() + offset, std::min(piece, body->size() - offset));
                               });
      return;
    }
    if (route.cutAt != std::string::npos) {
      auto body = std::make_shared<std::string>(route.body);
      size_t cutAt = route.cutAt;
      res.set_content_provider(body->size(), "application/octet-stream",
                               [body, cutAt](size_t offset, size_t, httplib::DataSink& sink) {
                                 if (offset >= cutAt) return false;  // drop the connection
                                 sink.write(body->data() + offset, cutAt - offset);
                                 return true;
                               });
      return;
    }
    res.set_content(route.body, "application/octet-stream");
  });
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("cannot bind a loopback port");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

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

void HttpServer::serve(const std::string& path, std::string body) {
  std::lock_guard lock(mu_);
  routes_[path] = Route{200, std::move(body), std::string::npos, ""};
}

void HttpServer::status(const std::string& path, int code) {
  std::lock_guard lock(mu_);
  routes_[path] = Route{code, "", std::string::npos, ""};
}

void HttpServer::cut(const std::string& path, std::string body, size_t sent) {
  std::lock_guard lock(mu_);
  routes_[path] = Route{200, std::move(body), sent, ""};
}

void HttpServer::redirect(const std::string& path, const std::string& location) {
  std::lock_guard lock(mu_);
  routes_[path] = Route{302, "", std::string::npos, location};
}

void HttpServer::chunked(const std::string& path, std::string body) {
  std::lock_guard lock(mu_);
  Route r{200, std::move(body), std::string::npos, ""};
  r.chunked = true;
  routes_[path] = std::move(r);
}

void HttpServer::paced(const std::string& path, std::string body, size_t piece,
                       std::function<bool(size_t sent)> pace) {
  std::lock_guard lock(mu_);
  Route r{200, std::move(body), std::string::npos, ""};
  r.piece = std::max<size_t>(piece, 1);
  r.pace = std::move(pace);
  routes_[path] = std::move(r);
}

void HttpServer::hold(const std::string& path, std::string body) {
  std::lock_guard lock(mu_);
  Route r{200, std::move(body), std::string::npos, ""};
  r.held = true;
  routes_[path] = std::move(r);
  released_.erase(path);
}

void HttpServer::release(const std::string& path) {
  {
    std::lock_guard lock(mu_);
    released_.insert(path);
  }
  releasedCv_.notify_all();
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

}  // namespace vexlar::test
