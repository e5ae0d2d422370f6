#include "fetch/fetch.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "platform/curl.h"
#include "util/files.h"
#include "util/format.h"
#include "util/text.h"
#include "util/unicode.h"

namespace vexlar {

const std::string_view kUserAgent = "Vexlar/1.0 (KSP mod manager; +https://github.com/KSP-CKAN/CKAN-meta)";

namespace fs = std::filesystem;

namespace {

// libcurl, which FetchFiles has loaded before anything here runs.
const CurlLib& curl() { return **LoadCurl(); }

using Clock = std::chrono::steady_clock;

// How often a file another writer holds is looked at again.
constexpr auto kWaitStep = std::chrono::milliseconds(100);

std::atomic<int64_t> resumeReads{0};

constexpr std::string_view kValidatorKeys[] = {"url", "etag", "last_modified", "length"};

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
    case 416: return "Range Not Satisfiable";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
  }
  return "";
}

fs::path withSuffix(const fs::path& p, const char* suffix) {
  fs::path r = p;
  r += suffix;
  return r;
}

// Anything but a regular file where a fetch keeps one of its own (a link, a
// folder, a FIFO) goes, a link itself and never what it names, and the fetch
// goes on as if nothing had been there.
void dropIfNotRegular(const fs::path& file) {
  if (int kind = StatRealFile(file); kind != 0 && kind != ENOENT) RemoveEntry(file);
}

bool isRegular(const fs::path& file) { return StatRealFile(file) == 0; }

std::optional<Validator> readValidator(const fs::path& file, const std::string& url) {
  auto data = ReadRegularFile(file);
  if (!data) return std::nullopt;
  Validator v;
  // A damaged one only costs a whole download.
  if (!json::Decode(*data, v) || v.URL != url || !v.usable()) return std::nullopt;
  return v;
}

Status writeValidator(const fs::path& file, const Validator& v) {
  return WriteFileAtomic(file, json::Indented(ToJSON(v)) + "\n");
}

bool weak(std::string_view etag) { return etag.starts_with("W/"); }

bool allowedScheme(std::string_view url, std::string& scheme) {
  size_t colon = url.find(':');
  scheme = colon == std::string_view::npos ? "" : std::string(url.substr(0, colon));
  for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return scheme == "http" || scheme == "https";
}

std::string hostOf(const std::string& url) {
  std::string host;
  CURLU* u = curl().url();
  char* h = nullptr;
  if (curl().url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK &&
      curl().url_get(u, CURLUPART_HOST, &h, 0) == CURLUE_OK) {
    host = h;
  }
  curl().free(h);
  curl().url_cleanup(u);
  return host;
}

// "bytes 600-999/1000": the first byte and the whole length; nothing when
// the header says anything else.
std::optional<std::pair<int64_t, int64_t>> parseContentRange(std::string_view v) {
  v = TrimSpace(v);
  if (!v.starts_with("bytes ")) return std::nullopt;
  v.remove_prefix(6);
  size_t dash = v.find('-'), slash = v.find('/');
  if (dash == std::string_view::npos || slash == std::string_view::npos || slash < dash) return std::nullopt;
  int64_t first = 0, last = 0, total = 0;
  if (!ParseInt64(v.substr(0, dash), first) || !ParseInt64(v.substr(dash + 1, slash - dash - 1), last) ||
      !ParseInt64(v.substr(slash + 1), total) || first < 0 || last < first || total <= last) {
    return std::nullopt;
  }
  return std::pair{first, total};
}

// Backoff: the host was busy or cut the connection, and is asked again at
// retryAt.
enum class Phase { Pending, Waiting, Backoff, Running, Done };

// What went wrong with a try that another try may put right.
enum class Trouble { None, Busy, Cut, Stalled };

// A busy host (429, 503), a connection cut (before the answer or within its
// body) and a transfer that stalled are tried again; anything else, such as
// an answer that refuses the file or a write that failed here, is not.
Trouble troubleOf(long code, CURLcode rc, bool ownFailure, bool short_) {
  if (code == 429 || code == 503) return Trouble::Busy;
  if (short_) return Trouble::Cut;
  if (ownFailure) return Trouble::None;
  switch (rc) {
    case CURLE_PARTIAL_FILE:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
      return Trouble::Cut;
    case CURLE_OPERATION_TIMEDOUT:
      return Trouble::Stalled;
    default:
      return Trouble::None;
  }
}

// "4 s", "0.05 s".
std::string secondsText(double seconds) { return Sprintf("%g s", seconds); }

// One file on its way: the link being tried, the partial file it holds
// locked, and what the latest answer said.
struct Slot {
  const FileFetch* f = nullptr;
  size_t index = 0;
  size_t link = 0;
  Phase phase = Phase::Pending;
  bool announced = false;  // the started event was sent
  bool waitAnnounced = false;  // the waiting event was sent
  Clock::time_point retryAt;
  // Another writer's partial file as last seen growing, and when.
  std::optional<FileStamp> held;
  Clock::time_point heldSince;
  fs::path part, partValidator, destValidator;
  std::string url;
  std::string host;

  std::optional<LockedFile> file;
  std::optional<Validator> resume;  // of the partial file, when the request asks for its rest
  std::optional<Validator> kept;    // of dest, for a conditional request
  int64_t offset = 0;               // bytes of the partial file the request continues
  int64_t written = 0;              // the partial file's size
  int64_t total = -1;               // the whole file's announced size
  bool began = false;               // the answer's body has started
  bool restarted = false;           // this link started over once already
  bool restart = false;             // the answer doesn't continue the partial file
  bool bad = false;                 // the partial file can't be trusted any more
  int64_t failedTries = 0;          // of the current link, one after the other
  Digest digest;
  std::optional<Error> failure;

  CURL* easy = nullptr;
  curl_slist* headers = nullptr;
  char errbuf[CURL_ERROR_SIZE] = {0};
  std::string statusLine, etag, lastModified, contentRange, retryAfter;  // of the latest answer
  const FetchEvents* events = nullptr;
};

size_t onHeader(char* data, size_t size, size_t n, void* userp) {
  auto* s = static_cast<Slot*>(userp);
  std::string_view line(data, size * n);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.starts_with("HTTP/")) {
    s->statusLine.assign(line);
    s->etag.clear();
    s->lastModified.clear();
    s->contentRange.clear();
    s->retryAfter.clear();
    return size * n;
  }
  size_t colon = line.find(':');
  if (colon != std::string_view::npos) {
    std::string_view name = line.substr(0, colon);
    std::string value(TrimSpace(line.substr(colon + 1)));
    if (EqualFoldASCII(name, "etag")) s->etag = value;
    if (EqualFoldASCII(name, "last-modified")) s->lastModified = value;
    if (EqualFoldASCII(name, "content-range")) s->contentRange = value;
    if (EqualFoldASCII(name, "retry-after")) s->retryAfter = value;
  }
  return size * n;
}

long responseCode(CURL* easy) {
  long code = 0;
  curl().easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &code);
  return code;
}

// "404 Not Found": the code and the reason the server gave, or the standard
// reason when the protocol carries none.
std::string statusOf(const Slot& s, long code) {
  std::string_view line = s.statusLine;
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

void reportBytes(Slot& s) {
  if (s.events->bytes) s.events->bytes(s.index, s.written, s.total);
}

// The answer's body is about to start (or ended empty): whether the bytes
// go on from the partial file, replace it, or are refused.
bool begin(Slot& s) {
  long code = responseCode(s.easy);
  if (s.offset > 0 && (code == 206 || code == 416)) {
    auto range = parseContentRange(s.contentRange);
    bool sameVersion = !s.resume->ETag.empty() ? s.etag.empty() || s.etag == s.resume->ETag
                                               : s.lastModified.empty() || s.lastModified == s.resume->LastModified;
    if (code == 416 || !range || range->first != s.offset || range->second != s.resume->Length || !sameVersion) {
      s.restart = true;
      s.failure = Error("the server's answer does not continue the partial download");
      return false;
    }
    // The bytes already there count towards the checksum as well.
    auto st = s.file->ReadFront(s.offset, [&](std::string_view b) {
      s.digest.update(b);
      resumeReads += static_cast<int64_t>(b.size());
    });
    if (!st) {
      s.failure = st.error();
      return false;
    }
    s.total = range->second;
    reportBytes(s);
    return true;
  }
  if (code != 200) {
    s.failure = Errorf("server answered %s", statusOf(s, code));
    return false;
  }
  if (s.written > 0) {
    // The whole file instead of its rest: it starts over.
    if (auto st = s.file->Truncate(); !st) {
      s.failure = st.error();
      return false;
    }
    s.written = 0;
    s.digest.reset();
  }
  s.offset = 0;
  curl_off_t length = -1;
  curl().easy_getinfo(s.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
  s.total = length < 0 ? -1 : static_cast<int64_t>(length);
  // Only a file whose version and length the server named can be resumed.
  Validator v{s.url, weak(s.etag) ? "" : s.etag, s.lastModified, s.total};
  if (!v.usable() || v.Length <= 0 || !writeValidator(s.partValidator, v)) RemoveFile(s.partValidator);
  return true;
}

size_t onBody(char* data, size_t size, size_t n, void* userp) {
  auto* s = static_cast<Slot*>(userp);
  size_t len = size * n;
  if (!s->began) {
    s->began = true;
    if (!begin(*s)) return CURL_WRITEFUNC_ERROR;
  }
  if (auto st = s->file->Append(std::string_view(data, len)); !st) {
    s->failure = st.error();
    return CURL_WRITEFUNC_ERROR;
  }
  s->digest.update(std::string_view(data, len));
  s->written += static_cast<int64_t>(len);
  if (len > 0) reportBytes(*s);
  return len;
}

class Fetcher {
 public:
  Fetcher(const std::vector<FileFetch>& files, const DownloadLimits& limits, const FetchEvents& events,
          bool stopOnFailure)
      : limits_(limits), events_(events), stopOnFailure_(stopOnFailure), slots_(files.size()) {
    for (size_t i = 0; i < files.size(); ++i) {
      Slot& s = slots_[i];
      s.f = &files[i];
      s.index = i;
      s.part = withSuffix(files[i].dest, ".part");
      s.partValidator = withSuffix(s.part, ".validator");
      s.destValidator = withSuffix(files[i].dest, ".validator");
      s.events = &events_;
      results_.emplace_back(Fail("the download was stopped"));
    }
    multi_ = curl().multi_init();
  }
  ~Fetcher() {
    for (Slot& s : slots_) {
      if (s.phase == Phase::Running) stopTransfer(s);
    }
    curl().multi_cleanup(multi_);
  }

  std::vector<Result<Fetched>> run() {
    for (;;) {
      startWhatMay();
      if (stopping_ || (active_ == 0 && !anyWaiting())) break;
      int running = 0;
      curl().multi_perform(multi_, &running);
      int left = 0;
      while (CURLMsg* msg = curl().multi_info_read(multi_, &left)) {
        if (msg->msg != CURLMSG_DONE) continue;
        Slot* s = nullptr;
        curl().easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, &s);
        complete(*s, msg->data.result);
      }
      if (stopping_) break;
      int timeout = untilNextWait();
      if (active_ > 0) {
        curl().multi_poll(multi_, nullptr, 0, timeout, nullptr);
      } else if (anyWaiting()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(std::min<int>(timeout, kWaitStep.count())));
      }
    }
    for (Slot& s : slots_) {
      if (s.phase == Phase::Running) stopTransfer(s);
    }
    return std::move(results_);
  }

 private:
  bool anyWaiting() const {
    return std::any_of(slots_.begin(), slots_.end(), [](const Slot& s) {
      return s.phase == Phase::Pending || s.phase == Phase::Waiting || s.phase == Phase::Backoff;
    });
  }

  // Milliseconds until the first wait still to run out ends, within a
  // second: transfers that end wake the loop by themselves.
  int untilNextWait() const {
    auto now = Clock::now();
    auto next = now + std::chrono::seconds(1);
    for (const Slot& s : slots_) {
      if ((s.phase == Phase::Waiting || s.phase == Phase::Backoff) && s.retryAt > now) next = std::min(next, s.retryAt);
    }
    return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(next - now).count());
  }

  void startWhatMay() {
    auto now = Clock::now();
    for (Slot& s : slots_) {
      if (stopping_ || active_ >= limits_.transfers()) return;
      bool waits = s.phase == Phase::Waiting || s.phase == Phase::Backoff;
      if (waits && s.retryAt > now) continue;
      if (s.phase != Phase::Pending && !waits) continue;
      if (s.f->links.empty()) {
        finish(s, Fail("no download link"));
        continue;
      }
      s.url = s.link < s.f->links.size() ? s.f->links[s.link] : s.f->fallback;
      s.host = hostOf(s.url);
      // A host that asked to slow down gets one transfer at a time from then on.
      if (perHost_[s.host] >= (throttled_.contains(s.host) ? 1 : limits_.perHost())) continue;
      if (!s.announced) {
        s.announced = true;
        if (events_.started) events_.started(s.index);
      }
      start(s);
    }
  }

  // Takes the partial file and starts the request for the current link.
  void start(Slot& s) {
    std::string scheme;
    if (!allowedScheme(s.url, scheme)) {
      linkFailed(s, Errorf("Get %q: unsupported protocol scheme %q", s.url, scheme));
      return;
    }
    if (auto st = MakeDirs(s.f->dest.parent_path()); !st) {
      linkFailed(s, st.error());
      return;
    }
    for (;;) {
      auto opened = LockedFile::TryOpen(s.part, true);
      if (!opened) {
        linkFailed(s, opened.error());
        return;
      }
      if (!*opened) {
        waitForWriter(s);
        return;
      }
      // The last holder may have renamed it into place or deleted it since.
      if ((*opened)->IsAt(s.part)) {
        s.file = std::move(**opened);
        break;
      }
    }
    // The partial file's lock stands for the destination and the
    // validators as well: nobody else works on them now.
    for (const fs::path& p : {s.partValidator, s.f->dest, s.destValidator}) dropIfNotRegular(p);
    if (s.f->existingIsFinal && isRegular(s.f->dest)) {
      discardPartial(s);
      finish(s, Fetched{});
      return;
    }
    auto size = s.file->Size();
    if (!size) {
      release(s, false);
      linkFailed(s, size.error());
      return;
    }
    s.written = *size;
    s.resume = readValidator(s.partValidator, s.url);
    if (s.resume && s.written > 0 && s.written < s.resume->Length) {
      s.offset = s.written;
    } else {
      s.resume.reset();
      s.offset = 0;
    }
    s.kept.reset();
    if (s.f->conditional && isRegular(s.f->dest)) s.kept = readValidator(s.destValidator, s.url);
    s.digest = Digest(s.f->digest);
    s.total = -1;
    s.began = s.restart = s.bad = false;
    s.failure.reset();
    s.statusLine.clear();
    s.errbuf[0] = '\0';

    s.easy = curl().easy_init();
    static const std::string agent(kUserAgent);
    CURL* c = s.easy;
    curl().easy_setopt(c, CURLOPT_URL, s.url.c_str());
    curl().easy_setopt(c, CURLOPT_USERAGENT, agent.c_str());
    curl().easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl().easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
    // No address from a configuration or from metadata may reach a local file.
    curl().easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl().easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl().easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl().easy_setopt(c, CURLOPT_CONNECTTIMEOUT, 30L);
    curl().easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, static_cast<long>(DownloadLimits::kLowSpeed));
    curl().easy_setopt(c, CURLOPT_LOW_SPEED_TIME, static_cast<long>(limits_.stallSeconds()));
    curl().easy_setopt(c, CURLOPT_BUFFERSIZE, 262144L);
    curl().easy_setopt(c, CURLOPT_ERRORBUFFER, s.errbuf);
    curl().easy_setopt(c, CURLOPT_HEADERFUNCTION, onHeader);
    curl().easy_setopt(c, CURLOPT_HEADERDATA, &s);
    curl().easy_setopt(c, CURLOPT_WRITEFUNCTION, onBody);
    curl().easy_setopt(c, CURLOPT_WRITEDATA, &s);
    curl().easy_setopt(c, CURLOPT_PRIVATE, &s);
    if (s.offset > 0) {
      // The rest, but only of the version the partial file holds.
      std::string range = Sprintf("%d-", s.offset);
      curl().easy_setopt(c, CURLOPT_RANGE, range.c_str());
      bool byTag = !s.resume->ETag.empty();
      s.headers = curl().slist_append(
          s.headers, ("If-Range: " + (byTag ? s.resume->ETag : s.resume->LastModified)).c_str());
    }
    if (s.kept) {
      std::string ask = !s.kept->ETag.empty() ? "If-None-Match: " + s.kept->ETag
                                              : "If-Modified-Since: " + s.kept->LastModified;
      s.headers = curl().slist_append(s.headers, ask.c_str());
    }
    if (s.headers != nullptr) curl().easy_setopt(c, CURLOPT_HTTPHEADER, s.headers);
    curl().multi_add_handle(multi_, c);
    s.phase = Phase::Running;
    ++active_;
    ++perHost_[s.host];
  }

  // Another writer has the partial file: its result is waited for while
  // the file grows. A writer that was stopped, or hangs, would hold it for
  // ever: one whose file grows by less than the low speed's bytes within
  // the stall limit fails the file.
  void waitForWriter(Slot& s) {
    auto now = Clock::now();
    auto seen = StampOf(s.part);
    bool grew = !s.held || !seen || seen->dev != s.held->dev || seen->ino != s.held->ino ||
                seen->size < s.held->size || seen->size - s.held->size >= DownloadLimits::kLowSpeed;
    if (s.phase != Phase::Waiting || grew) {
      s.held = seen;
      s.heldSince = now;
    } else if (now - s.heldSince >= std::chrono::seconds(limits_.stallSeconds())) {
      finish(s, Failf("another Vexlar is downloading it and has made no progress for %d seconds; try again once "
                      "it has finished or been closed",
                      limits_.stallSeconds()));
      return;
    }
    if (!s.waitAnnounced) {
      s.waitAnnounced = true;
      if (events_.waiting) events_.waiting(s.index);
    }
    s.phase = Phase::Waiting;
    s.retryAt = now + kWaitStep;
  }

  void endTransfer(Slot& s) {
    curl().multi_remove_handle(multi_, s.easy);
    curl().easy_cleanup(s.easy);
    s.easy = nullptr;
    curl().slist_free_all(s.headers);
    s.headers = nullptr;
    --active_;
    --perHost_[s.host];
  }

  // Lets the partial file go: kept when it can be resumed, deleted otherwise.
  void release(Slot& s, bool keep) {
    if (!keep) discardPartial(s);
    s.file.reset();
  }

  void discardPartial(Slot& s) {
    // Deleted while still held, so that no other writer takes it up half-way.
    RemoveFile(s.part);
    RemoveFile(s.partValidator);
    s.file.reset();
  }

  // A partial file is kept when its server named its version and length,
  // and nothing has shown its bytes to be wrong.
  bool resumable(const Slot& s) const {
    return !s.bad && !s.restart && s.written > 0 && readValidator(s.partValidator, s.url).has_value();
  }

  void stopTransfer(Slot& s) {
    endTransfer(s);
    release(s, resumable(s));
    s.phase = Phase::Done;
  }

  void complete(Slot& s, CURLcode rc) {
    long code = responseCode(s.easy);
    std::string answering;  // the host that answered, after any redirect
    if (char* where = nullptr; curl().easy_getinfo(s.easy, CURLINFO_EFFECTIVE_URL, &where) == CURLE_OK && where) {
      answering = hostOf(where);
    }
    if (answering.empty()) answering = s.host;
    bool ended = !s.failure && rc == CURLE_OK;
    bool notModified = ended && s.kept && responseCode(s.easy) == 304;
    if (ended && !notModified && !s.began) {
      s.began = true;
      begin(s);  // an empty body, or an answer with none
    }
    endTransfer(s);
    if (notModified) {
      release(s, resumable(s));
      finish(s, Fetched{true});
      return;
    }
    bool cutShort = false;
    if (ended && !s.failure && s.total >= 0 && s.written != s.total) {
      s.failure = Errorf("the server sent %d bytes of the %d it announced", s.written, s.total);
      s.bad = true;
      cutShort = true;
    }
    if (s.failure && s.restart && !s.restarted) {
      // Once more from the start, without the partial file.
      s.restarted = true;
      (void)s.file->Truncate();
      RemoveFile(s.partValidator);
      s.file.reset();
      s.phase = Phase::Pending;
      return;
    }
    if (s.failure || rc != CURLE_OK) {
      Error e = s.failure ? *s.failure
                          : Errorf("Get %q: %s", s.url, s.errbuf[0] != '\0' ? std::string(s.errbuf) : curl().easy_strerror(rc));
      Trouble trouble = troubleOf(code, rc, s.failure.has_value(), cutShort);
      // What was got stays to be resumed, unless it is known to be wrong.
      release(s, resumable(s));
      if (trouble != Trouble::None && ++s.failedTries < limits_.tries()) {
        retryLater(s, trouble, answering);
        return;
      }
      if (trouble != Trouble::None && s.failedTries > 1) e = givenUp(s, trouble, answering, code, e);
      linkFailed(s, std::move(e));
      return;
    }
    if (s.f->check) {
      if (auto st = s.f->check(s.digest.hex()); !st) {
        discardPartial(s);
        // The bytes taken up from the partial file may be of a version the
        // server didn't tell from its new one: the whole file once more
        // before the checksum's failure counts.
        if (s.offset > 0 && !s.restarted) {
          s.restarted = true;
          s.phase = Phase::Pending;
          return;
        }
        linkFailed(s, st.error());
        return;
      }
    }
    if (auto st = verifyAndFlush(s); !st) {
      discardPartial(s);
      linkFailed(s, st.error());
      return;
    }
    if (int err = RenameFile(s.part, s.f->dest, s.f->durable); err != 0) {
      Error e = Errorf("rename %s %s: %s", s.part.string(), s.f->dest.string(), SysReason(err));
      discardPartial(s);
      linkFailed(s, std::move(e));
      return;
    }
    RemoveFile(s.partValidator);
    // The rename on disk before the validator that vouches for the file.
    if (s.f->durable) (void)SyncDir(s.f->dest.parent_path());
    if (s.f->conditional) {
      // Written after the rename: a crash between the two leaves the older
      // validator, which only costs a whole download next time.
      Validator v{s.url, s.etag, s.lastModified, s.total};
      if (!v.usable() || !writeValidator(s.destValidator, v)) RemoveFile(s.destValidator);
    }
    s.file.reset();
    finish(s, Fetched{});
  }

  // A complete file read through by its judge, then flushed, as asked.
  Status verifyAndFlush(Slot& s) {
    if (s.f->verify) {
      std::string bytes;
      bytes.reserve(static_cast<size_t>(s.written));
      if (auto st = s.file->ReadFront(s.written, [&](std::string_view b) { bytes.append(b); }); !st) return st;
      if (auto st = s.f->verify(bytes); !st) return st;
    }
    if (s.f->durable) return s.file->Sync();
    return {};
  }

  // The same link once more after a wait: as long as the host asked for,
  // else longer with each try. A busy host gets one transfer at a time from
  // now on.
  void retryLater(Slot& s, Trouble trouble, const std::string& host) {
    std::optional<double> asked;
    if (trouble == Trouble::Busy) {
      asked = RetryAfterSeconds(s.retryAfter, std::chrono::system_clock::now());
      throttled_.insert(s.host);
      throttled_.insert(host);
    }
    double wait = limits_.waitBeforeTry(s.failedTries, asked);
    if (events_.retrying) {
      const char* what = trouble == Trouble::Busy ? "%s asks Vexlar to slow down; trying again in %s"
                         : trouble == Trouble::Cut ? "%s cut the connection; trying again in %s"
                                                   : "%s stalled; trying again in %s";
      events_.retrying(s.index, Sprintf(what, host, secondsText(wait)));
    }
    s.phase = Phase::Backoff;
    s.retryAt = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(wait));
  }

  // The link's failure once its tries have run out: the host, and what it
  // did the last time.
  Error givenUp(const Slot& s, Trouble trouble, const std::string& host, long code, const Error& last) const {
    switch (trouble) {
      case Trouble::Busy: return Errorf("%s still answered %s after %d tries", host, statusOf(s, code), s.failedTries);
      case Trouble::Cut: return Errorf("%s still cut the connection after %d tries: %v", host, s.failedTries, last);
      default: return Errorf("%s still stalled after %d tries: %v", host, s.failedTries, last);
    }
  }

  void linkFailed(Slot& s, Error e) {
    if (events_.linkFailed) events_.linkFailed(s.index, s.url, e);
    s.failedTries = 0;
    if (s.link + 1 < s.f->links.size() + (s.f->fallback.empty() ? 0 : 1)) {
      ++s.link;
      if (s.link == s.f->links.size() && events_.fallingBack) events_.fallingBack(s.index, s.f->fallback);
      s.restarted = false;
      s.phase = Phase::Pending;
      return;
    }
    finish(s, Fail(std::move(e)));
  }

  void finish(Slot& s, Result<Fetched> r) {
    s.phase = Phase::Done;
    bool failed = !r.has_value();
    results_[s.index] = std::move(r);
    if (events_.finished) events_.finished(s.index, results_[s.index]);
    if (failed && stopOnFailure_) stopping_ = true;
  }

  DownloadLimits limits_;
  const FetchEvents& events_;
  bool stopOnFailure_;
  std::vector<Slot> slots_;
  std::vector<Result<Fetched>> results_;
  CURLM* multi_ = nullptr;
  int64_t active_ = 0;
  std::map<std::string, int64_t> perHost_;
  std::set<std::string> throttled_;  // hosts that asked to slow down
  bool stopping_ = false;
};

}  // namespace

int64_t DownloadLimits::transfers() const { return Transfers <= 0 ? kTransfers : std::min<int64_t>(Transfers, 32); }

int64_t DownloadLimits::perHost() const {
  return std::min(PerHost <= 0 ? kPerHost : PerHost, transfers());
}

int64_t DownloadLimits::stallSeconds() const { return StallSeconds > 0 ? StallSeconds : kStallSeconds; }

double DownloadLimits::retryWait() const { return RetryWait > 0 ? std::min(RetryWait, kRetryWait) : kRetryWait; }

double DownloadLimits::retryAfterMax() const {
  return RetryAfterMax > 0 ? std::min(RetryAfterMax, kRetryAfterMax) : kRetryAfterMax;
}

int64_t DownloadLimits::tries() const { return Tries > 0 ? Tries : kTries; }

std::string DownloadLimits::fallback() const { return Fallback.value_or(std::string(kFallback)); }

double DownloadLimits::waitBeforeTry(int64_t failed, std::optional<double> asked) const {
  if (asked) return std::clamp(*asked, 0.0, retryAfterMax());
  return std::min(retryWait() * std::ldexp(1.0, static_cast<int>(std::clamp<int64_t>(failed - 1, 0, 30))),
                  retryAfterMax());
}

std::optional<double> RetryAfterSeconds(std::string_view value, std::chrono::system_clock::time_point now) {
  using namespace std::chrono;
  value = TrimSpace(value);
  auto digits = [](std::string_view d) { return !d.empty() && d.find_first_not_of("0123456789") == std::string_view::npos; };
  auto number = [](std::string_view d) {
    int64_t n = 0;
    for (char c : d) n = std::min<int64_t>(n * 10 + (c - '0'), int64_t{1} << 40);
    return n;
  };
  if (digits(value)) return static_cast<double>(number(value));
  // The HTTP date every server sends: "Sun, 06 Nov 1994 08:49:37 GMT".
  static constexpr std::string_view months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  if (value.size() != 29 || value.substr(3, 2) != ", " || value[7] != ' ' || value[11] != ' ' || value[16] != ' ' ||
      value[19] != ':' || value[22] != ':' || value.substr(25) != " GMT") {
    return std::nullopt;
  }
  std::string_view dd = value.substr(5, 2), yyyy = value.substr(12, 4), hh = value.substr(17, 2),
                   mi = value.substr(20, 2), ss = value.substr(23, 2);
  if (!digits(dd) || !digits(yyyy) || !digits(hh) || !digits(mi) || !digits(ss)) return std::nullopt;
  auto month = std::find(std::begin(months), std::end(months), value.substr(8, 3));
  if (month == std::end(months)) return std::nullopt;
  year_month_day date{year(static_cast<int>(number(yyyy))), std::chrono::month(static_cast<unsigned>(month - std::begin(months) + 1)),
                      day(static_cast<unsigned>(number(dd)))};
  if (!date.ok() || number(hh) > 23 || number(mi) > 59 || number(ss) > 60) return std::nullopt;
  auto at = sys_days(date) + hours(number(hh)) + minutes(number(mi)) + seconds(number(ss));
  return std::max(0.0, std::ceil(duration<double>(at - now).count()));
}

bool DecodeJSON(json::od::value v, Validator& out, json::Ctx& ctx, std::string_view field) {
  return json::ForFields(v, field, kValidatorKeys, ctx, [&](int idx, json::od::value val) {
    switch (idx) {
      case 0: return json::Read(val, out.URL, ctx, "url");
      case 1: return json::Read(val, out.ETag, ctx, "etag");
      case 2: return json::Read(val, out.LastModified, ctx, "last_modified");
      default: return json::Read(val, out.Length, ctx, "length");
    }
  });
}

json::Ordered ToJSON(const Validator& v) {
  return json::ObjectWriter()
      .Field("url", v.URL)
      .Omit("etag", v.ETag)
      .Omit("last_modified", v.LastModified)
      .Field("length", v.Length)
      .Done();
}

std::vector<Result<Fetched>> FetchFiles(const std::vector<FileFetch>& files, const DownloadLimits& limits,
                                        const FetchEvents& events, bool stopOnFailure) {
  if (auto lib = LoadCurl(); !lib) {
    std::vector<Result<Fetched>> failed;
    for (size_t i = 0; i < files.size(); ++i) failed.emplace_back(Fail(lib.error()));
    return failed;
  }
  return Fetcher(files, limits, events, stopOnFailure).run();
}

Status downloadToFile(const std::string& url, const fs::path& dest, const DownloadProgress& progress) {
  FetchEvents events;
  if (progress) events.bytes = [&](size_t, int64_t done, int64_t total) { progress(done, total); };
  auto results = FetchFiles({FileFetch{.links = {url}, .dest = dest}}, DownloadLimits{.Transfers = 1, .PerHost = 1, .Tries = 1}, events);
  if (!results[0]) return Fail(results[0].error());
  return {};
}

void ForgetVersion(const fs::path& dest) { RemoveFile(withSuffix(dest, ".validator")); }

int64_t ResumeReadBytes() { return resumeReads.load(); }

}  // namespace vexlar
