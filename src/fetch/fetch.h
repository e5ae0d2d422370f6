#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "json/decode.h"
#include "json/encode.h"
#include "platform/digest.h"
#include "util/error.h"

namespace vexlar {

// The User-Agent of every request.
extern const std::string_view kUserAgent;

// Receives the bytes written so far and the size the server announced (-1
// when it announced none).
using DownloadProgress = std::function<void(int64_t done, int64_t total)>;

// How many transfers run at once, and how many of those to one host; how
// long a busy host is waited for. 0 stands for the default.
struct DownloadLimits {
  static constexpr int64_t kTransfers = 8;
  // The main mod hosts refuse or drop more than two or three at once.
  static constexpr int64_t kPerHost = 2;
  // A transfer slower than kLowSpeed bytes a second for the stall limit has
  // stalled, and so has another writer whose partial file doesn't grow by
  // that much in as long.
  static constexpr int64_t kLowSpeed = 1024;
  static constexpr int64_t kStallSeconds = 60;
  // A host that answers 429 or 503, cuts or resets the connection, or
  // stalls, is asked again, up to kTries times in all for each link: after
  // the wait its Retry-After names, else after kRetryWait seconds and twice
  // as long each time after (1, 2, 4, 8). No wait is longer than
  // kRetryAfterMax seconds.
  static constexpr int64_t kTries = 5;
  static constexpr double kRetryWait = 1;
  static constexpr double kRetryAfterMax = 60;
  int64_t Transfers = 0;
  int64_t PerHost = 0;
  // Not a setting (no configuration holds it): tests shorten the limit.
  int64_t StallSeconds = 0;
  // Settings, in seconds; only ever shorter than the defaults.
  double RetryWait = 0;
  double RetryAfterMax = 0;
  // Not a setting: 1 tries each link once, and its failure is the link's.
  int64_t Tries = 0;
  // Not a limit, and FetchFiles doesn't read it: where the copy of a
  // release whose links all failed is looked for, the Internet Archive's
  // unless set; set empty, nowhere.
  static constexpr std::string_view kFallback = "https://archive.org/download";
  std::optional<std::string> Fallback;
  // Not a limit of FetchFiles either: the size in MB (2^20 bytes) the
  // download cache is kept under after each apply; unset or 0, no limit.
  std::optional<int64_t> CacheLimitMB;

  int64_t transfers() const;     // 1 to 32
  int64_t perHost() const;       // 1 to transfers()
  int64_t stallSeconds() const;  // StallSeconds when above 0, else kStallSeconds
  double retryWait() const;      // up to kRetryWait
  double retryAfterMax() const;  // up to kRetryAfterMax
  int64_t tries() const;         // Tries when above 0, else kTries
  std::string fallback() const;  // Fallback when set, else kFallback
  // The wait before the next try of a link that failed `failed` times
  // (1 or more), in seconds, for a host whose Retry-After asked for `asked`.
  double waitBeforeTry(int64_t failed, std::optional<double> asked) const;
  bool operator==(const DownloadLimits&) const = default;
};

// The wait a Retry-After header's value asks for, in seconds: its number of
// seconds, or the time from now to its HTTP date (0 for a date past);
// nothing for any other text.
std::optional<double> RetryAfterSeconds(std::string_view value, std::chrono::system_clock::time_point now);

// What a server sent to identify the version of a file, kept beside it (its
// name with ".validator" added): a later request can then ask for the rest of
// a partial file of that same version, or for the file only when it changed.
struct Validator {
  std::string URL;
  std::string ETag;  // strong validators only: a weak one can't bind a range
  std::string LastModified;
  int64_t Length = -1;  // the whole file's, -1 when unknown

  bool usable() const { return !ETag.empty() || !LastModified.empty(); }
  bool operator==(const Validator&) const = default;
};

bool DecodeJSON(json::od::value v, Validator& out, json::Ctx& ctx, std::string_view field);
json::Ordered ToJSON(const Validator& v);

// One file to fetch into place. Its bytes go to "<dest>.part", which a
// writer holds locked while it works on it and which takes the name dest only
// once complete and checked; a partial file whose server named its version
// stays (with "<dest>.part.validator") to be resumed by the next attempt.
struct FileFetch {
  std::vector<std::string> links;  // tried in turn
  // Tried once every link has failed (FetchEvents::fallingBack tells), when
  // not empty; its failure is the file's.
  std::string fallback;
  std::filesystem::path dest;
  // The digest computed over the bytes as they are written, and its judge: an
  // error discards the file and the next link is tried.
  DigestKind digest = DigestKind::None;
  std::function<Status(const std::string& hex)> check;
  int64_t size = 0;          // expected, 0 when unknown
  bool conditional = false;  // asks only for a newer version than dest's validator; keeps one
  bool existingIsFinal = false;  // a file at dest is the result, whoever put it there
  // Reads the complete file before it may take dest's place: an error
  // discards it, as a checksum's does, and the older file at dest stays.
  std::function<Status(std::span<const char> bytes)> verify;
  // Flushed to disk before it takes dest's name, and the name after, before
  // the validator goes beside it: a power cut can't leave a torn file that a
  // validator vouches for.
  bool durable = false;
};

struct Fetched {
  bool notModified = false;  // the server said the file kept at dest is current
};

// What FetchFiles reports as it goes, on the calling thread; files are named
// by their position.
struct FetchEvents {
  std::function<void(size_t file)> started;
  std::function<void(size_t file, int64_t done, int64_t total)> bytes;  // total -1 when unknown
  std::function<void(size_t file, const std::string& link, const Error& e)> linkFailed;
  // Every link has failed and the file's fallback is tried.
  std::function<void(size_t file, const std::string& link)> fallingBack;
  // Another writer (another Vexlar) is fetching the file: it is waited for.
  std::function<void(size_t file)> waiting;
  // The link is asked again after a wait, which note tells the player
  // about: "<host> asks Vexlar to slow down; trying again in 4 s".
  std::function<void(size_t file, const std::string& note)> retrying;
  std::function<void(size_t file, const Result<Fetched>& result)> finished;
};

// Fetches the files, several at once within the limits, and returns each
// file's result in the given order; a file that fails carries its last
// link's error. With stopOnFailure, the first file that fails on every link
// stops the transfers still running (their partial files stay, to be
// resumed) and the others are not started. Redirects are followed (http and
// https only), proxies come from the environment, and a transfer that
// connects to nothing or stalls (see DownloadLimits) fails instead of
// hanging. A host that is busy, cuts the connection or stalls is asked
// again after a wait (its partial file resumed) and, from its first busy
// answer on, gets one transfer at a time; a link fails once its tries have
// run out, with a message naming the host and what it did last. A file
// another writer (this process or another) is fetching is waited for, for
// as long as its partial file grows: a writer that stalls, or was stopped,
// fails the file after the stall limit.
std::vector<Result<Fetched>> FetchFiles(const std::vector<FileFetch>& files, const DownloadLimits& limits,
                                        const FetchEvents& events = {}, bool stopOnFailure = false);

// One address into dest, through FetchFiles.
Status downloadToFile(const std::string& url, const std::filesystem::path& dest,
                      const DownloadProgress& progress = nullptr);

// Deletes the validator kept beside dest, so that the next conditional
// fetch asks for the whole file: for a file found damaged or unreadable.
void ForgetVersion(const std::filesystem::path& dest);

// The bytes this process has read back from partial downloads to take up
// their checksum where a cut transfer left it.
int64_t ResumeReadBytes();

}  // namespace vexlar
