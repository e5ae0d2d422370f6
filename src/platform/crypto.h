#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace vexlar {

// A SHA-1 or SHA-256 digest fed in pieces: OpenSSL's on Linux, the system's
// crypto API (BCrypt) on Windows, so no TLS library is built for it there.
class Digest {
 public:
  enum class Kind { SHA1, SHA256 };
  explicit Digest(Kind kind);
  ~Digest();
  Digest(const Digest&) = delete;
  Digest& operator=(const Digest&) = delete;

  void Update(const void* data, size_t n);
  // The digest's bytes; the object is spent afterwards.
  std::string Final();

 private:
  struct State;
  std::unique_ptr<State> s_;
};

// Fills the buffer from the system's cryptographic random source; false when
// there is none to read.
bool RandomBytes(void* buf, size_t n);

// Equality in time that depends only on the lengths.
bool ConstantTimeEqual(std::string_view a, std::string_view b);

}  // namespace vexlar
