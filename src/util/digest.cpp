/*
 * Computes SHA-1 or SHA-256 piece by piece with OpenSSL's EVP contexts. A digest of kind None
 * holds no context, and reset, update and hex test for that null pointer, so a caller can run the
 * same steps whether or not it wants a checksum.
 */
#include "util/digest.h"

#include <openssl/evp.h>

#include <utility>

#include "util/text.h"

namespace vexlar {

namespace {

const EVP_MD* algorithm(DigestKind kind) { return kind == DigestKind::SHA256 ? EVP_sha256() : EVP_sha1(); }

}  // namespace

Digest::Digest(DigestKind kind) : kind_(kind) {
  if (kind_ == DigestKind::None) return;
  ctx_ = EVP_MD_CTX_new();
  reset();
}

// The source keeps its kind but gives up its context, so from then on it acts like None and hex
// gives "".
Digest::Digest(Digest&& other) noexcept : kind_(other.kind_), ctx_(std::exchange(other.ctx_, nullptr)) {}

Digest& Digest::operator=(Digest&& other) noexcept {
  if (this != &other) {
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
  // Finalising ends a context, so it is done on a copy and ctx_ can take more bytes.
  EVP_MD_CTX* copy = EVP_MD_CTX_new();
  EVP_MD_CTX_copy_ex(copy, static_cast<EVP_MD_CTX*>(ctx_));
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestFinal_ex(copy, digest, &len);
  EVP_MD_CTX_free(copy);
  return HexLower(digest, len);
}

}  // namespace vexlar
