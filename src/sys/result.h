// What a function of sys/ that can fail gives back: its value, or the errno
// of the system call that failed (always positive). Result<void> is the
// same for an operation that has no value. The errno is taken where the
// call failed, so that a caller can log or map it after any amount of other
// work (a log line, a destructor that closes a descriptor) that would have
// overwritten the global errno.
//
//   sys::Result<std::string> folder = sys::CreatePrivateFolder();
//   if (!folder.ok()) return Fail(folder.error());
//   Use(folder.value());
//
// Inside a function that itself returns a Result, the TRY macros hand a
// failure on as it is:
//
//   sys::Result<void> Prepare() {
//     SYS_TRY(sys::CopyFileExclusive(from, to));
//     SYS_TRY_ASSIGN(const std::string folder, sys::CreatePrivateFolder());
//     ...
//     return {};
//   }
//
// The macros are plain statements with a `return` in the caller's body, not
// GNU statement expressions ("({ ... })"): those are an extension that the
// tree's -std=c++20 without extensions does not promise, that clang warns
// about under -pedantic, and whose value semantics for move-only types have
// differed between compilers. Standard statements behave the same under
// GCC 12 and clang 14.
#pragma once

#include <string.h>

#include <cassert>
#include <cerrno>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

namespace sys {

// A failure's errno, spelt out where a Result is made from one:
// `return sys::Errno(ENOENT);`.
struct Errno {
  // A failure never reads as success: a call that failed without setting
  // errno (0) is reported as EIO rather than as 0, which would be "ok". Not
  // asserted: such a call is the library's doing, not a mistake of ours.
  constexpr explicit Errno(int value) : value(value > 0 ? value : EIO) {}
  int value;
};

// The errno that the system call which just failed left: call it before
// anything else can change errno.
inline Errno LastErrno() { return Errno(errno); }

namespace result_detail {
// strerror_r comes in two forms: GNU's gives the text (in the buffer or not),
// POSIX's fills the buffer and returns 0.
inline const char* StrerrorRText(const char* text, const char*) { return text; }
inline const char* StrerrorRText(int failed, const char* buffer) { return failed == 0 ? buffer : "Unknown error"; }
}  // namespace result_detail

// The English text of an errno (strerror's), for messages. Thread-safe, and
// it leaves strerror's own buffer alone: strerror itself, and the standard
// library's error categories, which call it, are neither.
inline std::string ErrnoText(int error) {
  char buffer[256];
  return result_detail::StrerrorRText(::strerror_r(error, buffer, sizeof buffer), buffer);
}

template <typename T>
class [[nodiscard]] Result {
  static_assert(!std::is_reference_v<T>, "a Result holds its value");

 public:
  // Implicit, both: `return value;` and `return sys::Errno(e);` read as
  // what they are at the return statement.
  Result(T value) : value_(std::move(value)) {}  // NOLINT(google-explicit-constructor)
  Result(Errno error) : error_(error.value) {}  // NOLINT(google-explicit-constructor)

  bool ok() const { return error_ == 0; }
  // The errno; 0 only when ok().
  int error() const { return error_; }
  std::string ErrorText() const { return ErrnoText(error_); }

  // Only when ok(): asserted.
  T& value() & {
    assert(ok());
    return *value_;
  }
  const T& value() const& {
    assert(ok());
    return *value_;
  }
  T&& value() && {
    assert(ok());
    return std::move(*value_);
  }
  // The value, or `fallback` when the call failed and its error does not
  // matter to the caller.
  template <typename U>
    requires std::is_copy_constructible_v<T>
  T value_or(U&& fallback) const& {
    return ok() ? *value_ : static_cast<T>(std::forward<U>(fallback));
  }
  template <typename U>
  T value_or(U&& fallback) && {
    return ok() ? std::move(*value_) : static_cast<T>(std::forward<U>(fallback));
  }

 private:
  std::optional<T> value_;
  int error_ = 0;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  // Success: `return {};`.
  Result() = default;
  Result(Errno error) : error_(error.value) {}  // NOLINT(google-explicit-constructor)

  bool ok() const { return error_ == 0; }
  int error() const { return error_; }
  std::string ErrorText() const { return ErrnoText(error_); }

 private:
  int error_ = 0;
};

// Success, or the errno of the failed call, of a call that reports failure as
// -1 (or any non-zero value) with errno set.
inline Result<void> CheckCall(int returned) {
  if (returned == 0) return {};
  return LastErrno();
}

}  // namespace sys

#define SYS_TRY_CONCAT_INNER_(a, b) a##b
#define SYS_TRY_CONCAT_(a, b) SYS_TRY_CONCAT_INNER_(a, b)

// Returns the failure of `expr` (a Result of any type) from the enclosing
// function, which returns a Result of any type; goes on when it succeeded.
#define SYS_TRY(expr)                                                       \
  do {                                                                      \
    if (const auto& sys_try_result_ = (expr); !sys_try_result_.ok()) {      \
      return ::sys::Errno(sys_try_result_.error());                         \
    }                                                                       \
  } while (false)

// `lhs = value of expr`, or returns its failure as SYS_TRY does. `lhs` may be
// a declaration (`SYS_TRY_ASSIGN(auto fd, OpenIt())`) that lives on in the
// enclosing block, so the macro is several statements, not one: it belongs
// in a block of its own, never as the lone body of an unbraced if or loop.
// The value is moved out, so move-only values work.
#define SYS_TRY_ASSIGN(lhs, expr) SYS_TRY_ASSIGN_IMPL_(SYS_TRY_CONCAT_(sys_try_value_, __LINE__), lhs, expr)
#define SYS_TRY_ASSIGN_IMPL_(holder, lhs, expr)            \
  auto holder = (expr);                                    \
  if (!holder.ok()) return ::sys::Errno(holder.error());   \
  lhs = std::move(holder).value()
