/*
 * Computes SHA-1 or SHA-256 over bytes fed in pieces and returns the result as lower-case hex. Two
 * builds of the same class share kind_ and ctx_, an untyped pointer to the backend's state that
 * the object owns. Construction ends in reset(), so update() can follow at once, and hex() may be
 * called midway. With a null ctx_, as after a move, update() does nothing and hex() returns an
 * empty string.
 */
#include "platform/digest.h"

#ifdef _WIN32
#include <windows.h>
#include <bcrypt.h>
#else
#include <openssl/evp.h>
#endif

#include <algorithm>
#include <string>
#include <utility>

#include "util/text.h"

namespace vexlar {

// OpenSSL's digests on Linux; on Windows the system's crypto API (BCrypt), so
// no TLS library is built for the Windows program.

#ifdef _WIN32
namespace {

// The algorithm handle is kept beside the running hash because reset() and hex() need it again.
struct Hash {
  BCRYPT_ALG_HANDLE alg = nullptr;
  BCRYPT_HASH_HANDLE hash = nullptr;
};

// Releases the hash before the provider it was created from.
void destroy(void* ctx) {
  auto* h = static_cast<Hash*>(ctx);
  if (h == nullptr) return;
  if (h->hash) BCryptDestroyHash(h->hash);
  if (h->alg) BCryptCloseAlgorithmProvider(h->alg, 0);
  delete h;
}

}  // namespace

Digest::Digest(DigestKind kind) : kind_(kind) {
  if (kind_ == DigestKind::None) return;
  auto* h = new Hash;
  BCryptOpenAlgorithmProvider(&h->alg, kind == DigestKind::SHA256 ? BCRYPT_SHA256_ALGORITHM : BCRYPT_SHA1_ALGORITHM,
                              nullptr, 0);
  // Must be set before reset(), which reads it to create the first hash.
  ctx_ = h;
  reset();
}

Digest::~Digest() { destroy(ctx_); }

Digest& Digest::operator=(Digest&& other) noexcept {
  // Without this check, self-assignment would destroy the state and then keep a pointer to it.
  if (this != &other) {
    destroy(ctx_);
    kind_ = other.kind_;
    ctx_ = std::exchange(other.ctx_, nullptr);
  }
  return *this;
}

void Digest::reset() {
  auto* h = static_cast<Hash*>(ctx_);
  if (h == nullptr || h->alg == nullptr) return;
  if (h->hash) BCryptDestroyHash(h->hash);
  // Cleared first, so a failed creation can't leave a destroyed handle behind.
  h->hash = nullptr;
  BCryptCreateHash(h->alg, &h->hash, nullptr, 0, nullptr, 0, 0);
}

void Digest::update(std::string_view bytes) {
  auto* h = static_cast<Hash*>(ctx_);
  if (h == nullptr || h->hash == nullptr) return;
  // BCrypt takes a 32-bit length, so large input goes in pieces of at most 1 GiB: 2.5 GiB becomes
  // 1, 1 and 0.5.
  while (!bytes.empty()) {
    ULONG chunk = static_cast<ULONG>(bytes.size() > (1u << 30) ? (1u << 30) : bytes.size());
    BCryptHashData(h->hash, reinterpret_cast<PUCHAR>(const_cast<char*>(bytes.data())), chunk, 0);
    bytes.remove_prefix(chunk);
  }
}

std::string Digest::hex() const {
  auto* h = static_cast<Hash*>(ctx_);
  if (h == nullptr || h->hash == nullptr) return "";
  DWORD len = 0;
  ULONG got = 0;
  if (BCryptGetProperty(h->alg, BCRYPT_HASH_LENGTH, reinterpret_cast<PUCHAR>(&len), sizeof len, &got, 0) != 0) {
    return "";
  }
  // Finishing a copy lets the digest go on.
  BCRYPT_HASH_HANDLE copy = nullptr;
  if (BCryptDuplicateHash(h->hash, &copy, nullptr, 0, 0) != 0) return "";
  std::string out(len, '\0');
  NTSTATUS st = BCryptFinishHash(copy, reinterpret_cast<PUCHAR>(out.data()), len, 0);
  // Freed before the status is checked, so the failure return doesn't leak it.
  BCryptDestroyHash(copy);
  if (st != 0) return "";
  return HexLower(reinterpret_cast<const unsigned char*>(out.data()), out.size());
}

#else

namespace {

const EVP_MD* algorithm(DigestKind kind) { return kind == DigestKind::SHA256 ? EVP_sha256() : EVP_sha1(); }

}  // namespace

Digest::Digest(DigestKind kind) : kind_(kind) {
  if (kind_ == DigestKind::None) return;
  ctx_ = EVP_MD_CTX_new();
  reset();
}

Digest& Digest::operator=(Digest&& other) noexcept {
  if (this != &other) {
    // OpenSSL accepts null here, so assigning to a moved-from digest works.
    EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(ctx_));
    kind_ = other.kind_;
    ctx_ = std::exchange(other.ctx_, nullptr);
  }
  return *this;
}

Digest::~Digest() { EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(ctx_)); }

void Digest::reset() {
  if (ctx_ != nullptr) EVP_DigestInit_ex(static_cast<EVP_MD_CTX*>(ctx_), algorithm(kind_), nullptr);
}

void Digest::update(std::string_view bytes) {
  if (ctx_ != nullptr) EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(ctx_), bytes.data(), bytes.size());
}

std::string Digest::hex() const {
  if (ctx_ == nullptr) return "";
  // Finalizing ends a context, so a copy is finished and the original can take more bytes.
  EVP_MD_CTX* copy = EVP_MD_CTX_new();
  EVP_MD_CTX_copy_ex(copy, static_cast<EVP_MD_CTX*>(ctx_));
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestFinal_ex(copy, digest, &len);
  EVP_MD_CTX_free(copy);
  return HexLower(digest, len);
}

#endif

// Nulling the source leaves one owner, so the state is freed once.
Digest::Digest(Digest&& other) noexcept : kind_(other.kind_), ctx_(std::exchange(other.ctx_, nullptr)) {}

std::string Sha1Hex(std::string_view text, size_t n) {
  Digest d(DigestKind::SHA1);
  d.update(text);
  std::string hex = d.hex();
  // n counts digest bytes, two hex digits each: 4 gives 8 characters, and 100 is capped at SHA-1's
  // 40.
  return hex.substr(0, std::min(2 * n, hex.size()));
}

}  // namespace vexlar
