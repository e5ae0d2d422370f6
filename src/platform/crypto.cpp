/*
 * Draws random bytes from Windows CNG or OpenSSL, and compares byte strings without stopping at
 * the first difference.
 */
#include "platform/crypto.h"

#ifdef _WIN32
#include <windows.h>
#include <bcrypt.h>
#else
#include <openssl/crypto.h>
#include <openssl/rand.h>
#endif

namespace vexlar {

bool RandomBytes(void* buf, size_t n) {
#ifdef _WIN32
  return BCryptGenRandom(nullptr, static_cast<PUCHAR>(buf), static_cast<ULONG>(n), BCRYPT_USE_SYSTEM_PREFERRED_RNG) == 0;
#else
  return RAND_bytes(static_cast<unsigned char*>(buf), static_cast<int>(n)) == 1;
#endif
}

bool ConstantTimeEqual(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
#ifdef _WIN32
  // Differences are gathered over the whole length; volatile keeps the compiler from ending the
  // loop early.
  volatile unsigned char diff = 0;
  for (size_t i = 0; i < a.size(); ++i) diff = diff | static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
#else
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
#endif
}

}  // namespace vexlar
