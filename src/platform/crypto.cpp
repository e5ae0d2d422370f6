#include "platform/crypto.h"

#ifdef _WIN32
#include <windows.h>
#include <bcrypt.h>
#else
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#endif

namespace vexlar {

struct Digest::State {
#ifdef _WIN32
  BCRYPT_ALG_HANDLE alg = nullptr;
  BCRYPT_HASH_HANDLE hash = nullptr;
#else
  EVP_MD_CTX* ctx = nullptr;
#endif
};

Digest::Digest(Kind kind) : s_(std::make_unique<State>()) {
#ifdef _WIN32
  BCryptOpenAlgorithmProvider(&s_->alg, kind == Kind::SHA256 ? BCRYPT_SHA256_ALGORITHM : BCRYPT_SHA1_ALGORITHM,
                              nullptr, 0);
  if (s_->alg) BCryptCreateHash(s_->alg, &s_->hash, nullptr, 0, nullptr, 0, 0);
#else
  s_->ctx = EVP_MD_CTX_new();
  EVP_DigestInit_ex(s_->ctx, kind == Kind::SHA256 ? EVP_sha256() : EVP_sha1(), nullptr);
#endif
}

Digest::~Digest() {
#ifdef _WIN32
  if (s_->hash) BCryptDestroyHash(s_->hash);
  if (s_->alg) BCryptCloseAlgorithmProvider(s_->alg, 0);
#else
  EVP_MD_CTX_free(s_->ctx);
#endif
}

void Digest::Update(const void* data, size_t n) {
#ifdef _WIN32
  auto* p = static_cast<unsigned char*>(const_cast<void*>(data));
  while (n > 0 && s_->hash) {
    ULONG chunk = static_cast<ULONG>(n > (1u << 30) ? (1u << 30) : n);
    BCryptHashData(s_->hash, p, chunk, 0);
    p += chunk;
    n -= chunk;
  }
#else
  EVP_DigestUpdate(s_->ctx, data, n);
#endif
}

std::string Digest::Final() {
#ifdef _WIN32
  DWORD len = 0;
  ULONG got = 0;
  if (!s_->alg || !s_->hash ||
      BCryptGetProperty(s_->alg, BCRYPT_HASH_LENGTH, reinterpret_cast<PUCHAR>(&len), sizeof len, &got, 0) != 0) {
    return {};
  }
  std::string out(len, '\0');
  if (BCryptFinishHash(s_->hash, reinterpret_cast<PUCHAR>(out.data()), len, 0) != 0) return {};
  return out;
#else
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestFinal_ex(s_->ctx, digest, &len);
  return std::string(reinterpret_cast<const char*>(digest), len);
#endif
}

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
  volatile unsigned char diff = 0;
  for (size_t i = 0; i < a.size(); ++i) diff = diff | static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
#else
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
#endif
}

}  // namespace vexlar
