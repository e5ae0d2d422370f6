#pragma once

#include <curl/curl.h>

#include "util/error.h"

namespace vexlar {

// The libcurl functions downloads call. On Linux the library is loaded the
// first time something is downloaded rather than when the program starts:
// with the thirty-odd libraries it brings along, loading it took about 4 ms
// of every start, and only downloads use it. On Windows it is linked in.
#define VEXLAR_CURL_FUNCTIONS(X) \
  X(global_init)                 \
  X(easy_init)                   \
  X(easy_setopt)                 \
  X(easy_getinfo)                \
  X(easy_cleanup)                \
  X(easy_strerror)               \
  X(multi_init)                  \
  X(multi_add_handle)            \
  X(multi_remove_handle)         \
  X(multi_perform)               \
  X(multi_poll)                  \
  X(multi_info_read)             \
  X(multi_cleanup)               \
  X(slist_append)                \
  X(slist_free_all)              \
  X(url)                         \
  X(url_set)                     \
  X(url_get)                     \
  X(url_cleanup)                 \
  X(free)

struct CurlLib {
#define VEXLAR_CURL_MEMBER(name) decltype(&curl_##name) name = nullptr;
  VEXLAR_CURL_FUNCTIONS(VEXLAR_CURL_MEMBER)
#undef VEXLAR_CURL_MEMBER
};

// The library, loaded and initialised (curl_global_init) once for the
// process; an error saying why when it can't be loaded.
Result<const CurlLib*> LoadCurl();

}  // namespace vexlar
