#pragma once

#include <expected>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace vexlar {

// What the job machinery needs to recognise an error by; everything else is
// plain text for the user.
enum class ErrorKind { Plain, InTheWay, LostVessels };

struct Error {
  std::string message;
  ErrorKind kind = ErrorKind::Plain;
  // The wrapped error, kept when a message was built with %w.
  std::shared_ptr<const Error> cause;
  // For InTheWay: the game-relative files that stand in the way; for
  // LostVessels: the sentences saying what a change would lose.
  std::vector<std::string> files;

  Error() = default;
  explicit Error(std::string text) : message(std::move(text)) {}

  const std::string& what() const { return message; }
  // True when this error or any error it wraps has the kind.
  bool is(ErrorKind k) const;
};

// A value or the error that stopped it. Marked so that the compiler insists
// on its being looked at: a dropped result is a failure gone unreported.
template <class T = void>
class [[nodiscard]] Result : public std::expected<T, Error> {
 public:
  using std::expected<T, Error>::expected;
  Result(std::expected<T, Error> e) : std::expected<T, Error>(std::move(e)) {}  // NOLINT: implicit on purpose
};
using Status = Result<void>;

inline std::unexpected<Error> Fail(Error e) { return std::unexpected<Error>(std::move(e)); }
inline std::unexpected<Error> Fail(std::string text) { return Fail(Error(std::move(text))); }

}  // namespace vexlar
