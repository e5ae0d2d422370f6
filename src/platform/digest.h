#pragma once

#include <string>
#include <string_view>

namespace vexlar {

enum class DigestKind { None, SHA1, SHA256 };

// A digest computed over bytes as they come; DigestKind::None computes
// nothing and gives "".
class Digest {
 public:
  explicit Digest(DigestKind kind = DigestKind::None);
  Digest(Digest&& other) noexcept;
  Digest& operator=(Digest&& other) noexcept;
  Digest(const Digest&) = delete;
  Digest& operator=(const Digest&) = delete;
  ~Digest();

  DigestKind kind() const { return kind_; }
  // Starts again from no bytes.
  void reset();
  void update(std::string_view bytes);
  // Lower-case hexadecimal of the bytes so far; the digest can go on after it.
  std::string hex() const;

 private:
  DigestKind kind_;
  void* ctx_ = nullptr;  // EVP_MD_CTX; on Windows a BCrypt algorithm and hash
};

// The first n bytes of the SHA-1 digest of a text, in lower-case hexadecimal.
std::string Sha1Hex(std::string_view text, size_t n);

}  // namespace vexlar
