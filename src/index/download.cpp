/*
 * Downloads a URL over HTTP into a file, and refreshes the cached copies of a list of repositories
 * that way. One Transfer is shared by downloadToFile and its two libcurl callbacks: the header
 * callback keeps the latest status line, and the body callback opens a ".part" file when the first
 * body bytes come and writes to it. The part is renamed to the destination only once the transfer
 * succeeded with status 200, the file closed without error and the caller's check, if given,
 * passed. A failure before that leaves an earlier destination file as it was.
 */
#include "index/download.h"

#include <curl/curl.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "index/index.h"
#include "util/files.h"
#include "util/format.h"

namespace vexlar {

const std::string_view kUserAgent = "Vexlar/1.0 (KSP mod manager; +https://github.com/KSP-CKAN/CKAN-meta)";

namespace {

// A code not listed gives an empty text, and statusOf then prints the number alone.
std::string_view statusText(long code) {
  switch (code) {
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 410: return "Gone";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
  }
  return "";
}

// The callbacks can hand curl only a failure code, so the real cause is left in failure for
// downloadToFile to return. An fd of -1 means the part file is not open.
struct Transfer {
  CURL* curl = nullptr;
  std::filesystem::path dest;
  std::filesystem::path part;
  const DownloadProgress* progress = nullptr;
  int fd = -1;
  int64_t written = 0;
  std::string statusLine;        // of the latest response
  std::optional<Error> failure;  // set by the write callback

  bool open() {
    if (auto st = MakeDirs(dest.parent_path()); !st) {
      failure = st.error();
      return false;
    }
    fd = OpenFile(part, OpenFor::Write);
    if (fd < 0) {
      failure = SysError("open", part, errno);
      return false;
    }
    return true;
  }

  // Also works when the part was never opened: the close is skipped and the removal still tried.
  // Resetting fd keeps a second call from closing a descriptor twice.
  void discard() {
    if (fd >= 0) ::close(fd);
    fd = -1;
    RemoveFile(part);
  }
};

// Curl passes one header line per call, not null-terminated. A redirect brings a status line for
// each response, so the last one replaces those before it. Returning less than the full size would
// abort the transfer.
size_t onHeader(char* data, size_t size, size_t n, void* userp) {
  auto* t = static_cast<Transfer*>(userp);
  std::string_view line(data, size * n);
  if (line.starts_with("HTTP/")) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    t->statusLine.assign(line);
  }
  return size * n;
}

long responseCode(CURL* curl) {
  long code = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
  return code;
}

// "404 Not Found": the code and the reason the server gave, or the standard
// reason when the protocol carries none.
std::string statusOf(const Transfer& t, long code) {
  // "HTTP/1.1 404 Not Found" is cut at its first space to "404 Not Found", then at the next to
  // "Not Found". "HTTP/2 404" has no text after the code, so the reason comes from statusText.
  std::string_view line = t.statusLine;
  size_t sp = line.find(' ');
  if (sp != std::string_view::npos) {
    std::string_view rest = line.substr(sp + 1);
    size_t sp2 = rest.find(' ');
    if (sp2 != std::string_view::npos && !rest.substr(sp2 + 1).empty()) {
      return Sprintf("%d %s", code, rest.substr(sp2 + 1));
    }
  }
  std::string_view reason = statusText(code);
  return reason.empty() ? Sprintf("%d", code) : Sprintf("%d %s", code, reason);
}

size_t onBody(char* data, size_t size, size_t n, void* userp) {
  auto* t = static_cast<Transfer*>(userp);
  size_t len = size * n;
  // Checking the status before opening keeps an error page from ever reaching the disk.
  if (t->fd < 0) {
    long code = responseCode(t->curl);
    if (code != 200) {
      t->failure = Errorf("server answered %s", statusOf(*t, code));
      return CURL_WRITEFUNC_ERROR;
    }
    if (!t->open()) return CURL_WRITEFUNC_ERROR;
  }
  size_t done = 0;
  while (done < len) {
    // A write may take only part of the data, so the loop goes on from done; one interrupted by a
    // signal is tried again.
    ssize_t w = ::write(t->fd, data + done, len - done);
    if (w < 0) {
      if (errno == EINTR) continue;
      t->failure = SysError("write", t->part, errno);
      return CURL_WRITEFUNC_ERROR;
    }
    done += static_cast<size_t>(w);
  }
  t->written += static_cast<int64_t>(len);
  if (len > 0 && t->progress != nullptr && *t->progress) {
    // Stays -1 when the server announced no length, and the progress callback then gets -1 as the
    // total.
    curl_off_t total = -1;
    curl_easy_getinfo(t->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &total);
    (*t->progress)(t->written, total < 0 ? -1 : static_cast<int64_t>(total));
  }
  return len;
}

bool allowedScheme(std::string_view url, std::string& scheme) {
  size_t colon = url.find(':');
  scheme = colon == std::string_view::npos ? "" : std::string(url.substr(0, colon));
  for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return scheme == "http" || scheme == "https";
}

}  // namespace

Status downloadToFile(const std::string& url, const std::filesystem::path& dest, const DownloadProgress& progress,
                      const DownloadCheck& check) {
  // Global initialisation must not run twice at once, which concurrent first downloads could
  // otherwise cause.
  static std::once_flag curlInit;
  std::call_once(curlInit, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });

  std::string scheme;
  if (!allowedScheme(url, scheme)) {
    return Failf("Get %q: unsupported protocol scheme %q", url, scheme);
  }
  Transfer t;
  t.dest = dest;
  t.part = dest;
  t.part += ".part";
  t.progress = &progress;
  t.curl = curl_easy_init();
  if (t.curl == nullptr) return Failf("Get %q: could not start the HTTP client", url);
  char errbuf[CURL_ERROR_SIZE] = {0};
  // Curl needs a null-terminated string, which a string_view does not promise.
  std::string agent(kUserAgent);
  curl_easy_setopt(t.curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(t.curl, CURLOPT_USERAGENT, agent.c_str());
  curl_easy_setopt(t.curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(t.curl, CURLOPT_MAXREDIRS, 10L);
  // No address from a configuration or from metadata may reach a local file.
  curl_easy_setopt(t.curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(t.curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(t.curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(t.curl, CURLOPT_CONNECTTIMEOUT, 30L);
  // Gives up when less than 1 byte per second arrives for 60 seconds. No limit is set on the total
  // time, so a large download over a slow line can still finish.
  curl_easy_setopt(t.curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(t.curl, CURLOPT_LOW_SPEED_TIME, 60L);
  curl_easy_setopt(t.curl, CURLOPT_BUFFERSIZE, 262144L);
  curl_easy_setopt(t.curl, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(t.curl, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(t.curl, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(t.curl, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(t.curl, CURLOPT_WRITEDATA, &t);
  CURLcode rc = curl_easy_perform(t.curl);
  long code = responseCode(t.curl);
  curl_easy_cleanup(t.curl);

  // Looked at before rc: an error from the write callback also makes curl fail, but with a message
  // that hides the cause.
  if (t.failure) {
    t.discard();
    return Fail(*t.failure);
  }
  if (rc != CURLE_OK) {
    t.discard();
    std::string reason = errbuf[0] != '\0' ? std::string(errbuf) : curl_easy_strerror(rc);
    return Failf("Get %q: %s", url, reason);
  }
  // Reached by a response without a body, for which onBody never had a status to check.
  if (code != 200) {
    t.discard();
    return Failf("server answered %s", statusOf(t, code));
  }
  if (t.fd < 0 && !t.open()) {  // an empty body still makes a file
    t.discard();
    return Fail(*t.failure);
  }
  if (::close(t.fd) != 0) {
    // Saved first, because discard() makes calls that may change errno.
    int e = errno;
    t.fd = -1;
    t.discard();
    return Fail(SysError("close", t.part, e));
  }
  t.fd = -1;
  if (check) {
    if (auto st = check(t.part); !st) {
      RemoveFile(t.part);
      return st;
    }
  }
  std::error_code ec;
  // The part lies in the same directory as dest, so the rename needs no copying and replaces an
  // older file in one step.
  std::filesystem::rename(t.part, dest, ec);
  if (ec) {
    RemoveFile(t.part);
    return Failf("rename %s %s: %s", t.part.string(), dest.string(), ec.message());
  }
  return {};
}

Status FetchRepos(const std::filesystem::path& cache, const std::vector<std::string>& urls,
                  const std::function<void(const std::string&)>& report, const DownloadProgress& bytes) {
  // One failed repository does not stop the others; only the first error is returned, even when
  // later downloads succeed.
  std::optional<Error> first;
  for (const auto& url : urls) {
    if (report) report("Downloading mod index from " + url);
    auto st = downloadToFile(url, repoCachePath(cache, url), bytes);
    if (!st && !first) first = Errorf("could not download %s: %w", url, st.error());
  }
  if (first) return Fail(*first);
  return {};
}

}  // namespace vexlar
