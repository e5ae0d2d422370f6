#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"

namespace vexlar {

// The User-Agent of every request.
extern const std::string_view kUserAgent;

// Receives the bytes written so far and the size the server announced (-1
// when it announced none).
using DownloadProgress = std::function<void(int64_t done, int64_t total)>;

// Checks a complete "<dest>.part" file before it takes the final name; its
// error fails the download.
using DownloadCheck = std::function<Status(const std::filesystem::path& part)>;

// Downloads an http or https address to dest through "<dest>.part", which
// takes the final name only when complete (and, when a check is given, only
// when it passed): an older file at dest survives every failure untouched.
// Redirects are followed (http and https only), proxies come from the
// environment, and a transfer that connects to nothing or stalls for a minute
// fails instead of hanging.
Status downloadToFile(const std::string& url, const std::filesystem::path& dest,
                      const DownloadProgress& progress = nullptr, const DownloadCheck& check = nullptr);

// Downloads every address, in order, into its archive path in the cache; a
// failure does not stop the others. Returns the first failure. report gets a
// line before each address, bytes the progress of each download.
Status FetchRepos(const std::filesystem::path& cache, const std::vector<std::string>& urls,
                  const std::function<void(const std::string&)>& report = nullptr,
                  const DownloadProgress& bytes = nullptr);

}  // namespace vexlar
