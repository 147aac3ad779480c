// Result<T, E>: the value of an operation that can fail with a subsystem's
// error type. Errors are values; nothing here throws.
#pragma once

#include <cassert>
#include <type_traits>
#include <utility>
#include <variant>

namespace corvane::support {

// Wraps an error so that `return Err{e};` converts to any Result<_, E>.
template <class E>
struct Err {
  E error;
};
template <class E>
Err(E) -> Err<E>;

template <class T, class E>
class [[nodiscard]] Result {
 public:
  using value_type = T;
  using error_type = E;

  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  template <class U, class = std::enable_if_t<std::is_convertible_v<U, E>>>
  Result(Err<U> err) : v_(std::in_place_index<1>, std::move(err.error)) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { assert(ok()); return std::get<0>(v_); }
  const T& value() const& { assert(ok()); return std::get<0>(v_); }
  T&& value() && { assert(ok()); return std::get<0>(std::move(v_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  E& error() & { assert(!ok()); return std::get<1>(v_); }
  const E& error() const& { assert(!ok()); return std::get<1>(v_); }
  E&& error() && { assert(!ok()); return std::get<1>(std::move(v_)); }

  // For early returns: the error re-wrapped for a Result of another type.
  Err<E> take_err() && { return Err<E>{std::get<1>(std::move(v_))}; }

 private:
  std::variant<T, E> v_;
};

// A result without a value.
template <class E>
class [[nodiscard]] Result<void, E> {
 public:
  using value_type = void;
  using error_type = E;

  Result() = default;
  template <class U, class = std::enable_if_t<std::is_convertible_v<U, E>>>
  Result(Err<U> err) : failed_(true), error_(std::move(err.error)) {}

  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  void value() const { assert(ok()); }

  E& error() & { assert(!ok()); return error_; }
  const E& error() const& { assert(!ok()); return error_; }
  E&& error() && { assert(!ok()); return std::move(error_); }
  Err<E> take_err() && { return Err<E>{std::move(error_)}; }

 private:
  bool failed_ = false;
  E error_{};
};

template <class E>
using Status = Result<void, E>;

}  // namespace corvane::support

#define CVN_CONCAT_INNER(a, b) a##b
#define CVN_CONCAT(a, b) CVN_CONCAT_INNER(a, b)

// CVN_TRY(auto x, expr);  evaluates expr, returns its error early, else binds
// the value. CVN_TRY_VOID(expr); for results without a value.
#define CVN_TRY(decl, expr)                                       \
  auto CVN_CONCAT(cvn_try_, __LINE__) = (expr);                   \
  if (!CVN_CONCAT(cvn_try_, __LINE__).ok())                       \
    return std::move(CVN_CONCAT(cvn_try_, __LINE__)).take_err();  \
  decl = std::move(CVN_CONCAT(cvn_try_, __LINE__)).value()

#define CVN_TRY_VOID(expr)                                        \
  do {                                                            \
    auto cvn_try_v = (expr);                                      \
    if (!cvn_try_v.ok()) return std::move(cvn_try_v).take_err();  \
  } while (0)
