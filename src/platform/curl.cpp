/*
 * Fills one table of libcurl function pointers, from the linked library on Windows and through
 * dlopen elsewhere, then starts libcurl through that table. LoadCurl keeps the outcome for the
 * process and hands out a pointer into it.
 */
#include "platform/curl.h"

#ifndef _WIN32
#include <dlfcn.h>
#endif

#include <string>

#include "util/format.h"

namespace vexlar {

namespace {

Result<CurlLib> load() {
  CurlLib lib;
#ifdef _WIN32
#define VEXLAR_CURL_TAKE(name) lib.name = &curl_##name;
  VEXLAR_CURL_FUNCTIONS(VEXLAR_CURL_TAKE)
#undef VEXLAR_CURL_TAKE
#else
  // The library's ABI name, the one the Debian package depends on. Never
  // unloaded: its threads and handlers may outlive any one download.
  constexpr const char* kName = "libcurl.so.4";
  void* handle = ::dlopen(kName, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = ::dlerror();
    return Fail(Errorf("Vexlar can't load %s, which it downloads with: %s", kName, why != nullptr ? why : "not found"));
  }
  std::string missing;
// Goes through every name before failing, so that the message lists all that are lacking.
#define VEXLAR_CURL_FIND(name)                                                      \
  lib.name = reinterpret_cast<decltype(lib.name)>(::dlsym(handle, "curl_" #name)); \
  if (lib.name == nullptr) missing += (missing.empty() ? "curl_" : ", curl_") + std::string(#name);
  VEXLAR_CURL_FUNCTIONS(VEXLAR_CURL_FIND)
#undef VEXLAR_CURL_FIND
  if (!missing.empty()) {
    return Fail(Errorf("Vexlar can't use %s: it lacks %s (a newer libcurl is needed)", kName, missing));
  }
#endif
  if (CURLcode rc = lib.global_init(CURL_GLOBAL_DEFAULT); rc != CURLE_OK) {
    return Fail(Errorf("libcurl could not start: %s", lib.easy_strerror(rc)));
  }
  return lib;
}

}  // namespace

Result<const CurlLib*> LoadCurl() {
  // Initialised once even when several threads call together. A failure is kept too: later calls
  // return the same error without another try.
  static const Result<CurlLib> lib = load();
  if (!lib) return Fail(lib.error());
  return &*lib;
}

}  // namespace vexlar
