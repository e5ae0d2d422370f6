#pragma once

#include <concepts>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

#include "util/error.h"

namespace vexlar {

// One argument of Sprintf. Holds a view, so it must not outlive the value.
class FmtArg {
 public:
  enum class Type { String, Int, Uint, Float, Bool, Err };

  FmtArg(std::string_view s) : type_(Type::String), str_(s) {}
  FmtArg(const std::string& s) : type_(Type::String), str_(s) {}
  FmtArg(const char* s) : type_(Type::String), str_(s ? s : "") {}
  FmtArg(bool b) : type_(Type::Bool), int_(b) {}
  template <std::signed_integral I>
  FmtArg(I v) : type_(Type::Int), int_(v) {}
  template <std::unsigned_integral U>
    requires(!std::same_as<U, bool>)
  FmtArg(U v) : type_(Type::Uint), uint_(v) {}
  FmtArg(double d) : type_(Type::Float), float_(d) {}
  FmtArg(const Error& e) : type_(Type::Err), str_(e.message), err_(&e) {}

  Type type() const { return type_; }
  std::string_view str() const { return str_; }
  int64_t i() const { return int_; }
  uint64_t u() const { return uint_; }
  double f() const { return float_; }
  const Error* err() const { return err_; }

 private:
  Type type_;
  std::string_view str_;
  int64_t int_ = 0;
  uint64_t uint_ = 0;
  double float_ = 0;
  const Error* err_ = nullptr;
};

// Go's strconv.Quote: double quotes, backslash escapes for quotes, backslashes
// and anything that is not printable, \x for invalid bytes.
std::string Quote(std::string_view s);

// printf-style formatting with Go's verbs: %s %d %q %v %w %x %f %g %c %t %%,
// flags "-+ 0#", width and precision (a width or precision of * takes an int
// argument). Widths and string precisions count code points, never bytes, and
// a value is never cut to fit a width. wrapped, when given, receives the
// argument formatted by %w.
std::string FormatArgs(std::string_view format, std::span<const FmtArg> args,
                       const Error** wrapped = nullptr);

template <class... A>
std::string Sprintf(std::string_view format, const A&... args) {
  if constexpr (sizeof...(A) == 0) {
    return FormatArgs(format, {});
  } else {
    const FmtArg list[] = {FmtArg(args)...};
    return FormatArgs(format, list);
  }
}

// Builds an error from a format; a %w argument becomes the cause.
template <class... A>
Error Errorf(std::string_view format, const A&... args) {
  const Error* wrapped = nullptr;
  Error e;
  if constexpr (sizeof...(A) == 0) {
    e.message = FormatArgs(format, {}, &wrapped);
  } else {
    const FmtArg list[] = {FmtArg(args)...};
    e.message = FormatArgs(format, list, &wrapped);
  }
  if (wrapped != nullptr) e.cause = std::make_shared<const Error>(*wrapped);
  return e;
}

template <class... A>
std::unexpected<Error> Failf(std::string_view format, const A&... args) {
  return Fail(Errorf(format, args...));
}

}  // namespace vexlar
