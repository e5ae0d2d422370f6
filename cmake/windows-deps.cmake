# The Windows libraries, all static, from the prefix scripts/windows-deps
# builds (found through the toolchain file's root paths) and MinGW's zlib.
# MinGW's zlib comes as a static library and a DLL's import library: the
# static one, also for curl's own lookup of it.
find_library(ZLIB_STATIC libz.a REQUIRED)
find_path(ZLIB_INCLUDE_DIR zlib.h REQUIRED)
set(ZLIB_LIBRARY ${ZLIB_STATIC} CACHE FILEPATH "zlib, static" FORCE)
find_package(CURL CONFIG REQUIRED)
find_package(re2 CONFIG REQUIRED)
find_library(LIBARCHIVE_STATIC libarchive.a REQUIRED)
find_path(HTTPLIB_INCLUDE httplib.h REQUIRED)
find_path(ARCHIVE_INCLUDE archive.h REQUIRED)

add_library(vexlar_archive STATIC IMPORTED)
set_target_properties(vexlar_archive PROPERTIES
  IMPORTED_LOCATION ${LIBARCHIVE_STATIC}
  INTERFACE_INCLUDE_DIRECTORIES ${ARCHIVE_INCLUDE}
  INTERFACE_COMPILE_DEFINITIONS LIBARCHIVE_STATIC
  INTERFACE_LINK_LIBRARIES ${ZLIB_STATIC})

# HTTPS is curl's through Schannel; hashes and random bytes are BCrypt's;
# sockets are Winsock's.
target_include_directories(vexlar_deps INTERFACE ${HTTPLIB_INCLUDE})
target_compile_definitions(vexlar_deps INTERFACE CURL_STATICLIB)
target_link_libraries(vexlar_deps INTERFACE CURL::libcurl re2::re2 vexlar_archive ${ZLIB_STATIC}
  ws2_32 bcrypt crypt32 secur32 iphlpapi advapi32 shell32)
