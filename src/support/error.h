// Errors as values.
//
// An Error is a nullable handle to an immutable error value. A default
// constructed Error means "no error". Errors are compared by identity:
// sentinel errors are created once and tested with Is(); typed errors are
// subclasses of ErrorValue and found along the chain with As<T>().
// Nothing in the project throws across a package boundary.
#pragma once

#include <cassert>
#include <memory>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace tessvar::support {

class ErrorValue {
 public:
  virtual ~ErrorValue() = default;
  // The full message of this error (for a wrapping error it already
  // contains the cause's text).
  virtual std::string Message() const = 0;
  // The wrapped causes, outermost first. Empty for a leaf error.
  virtual std::vector<std::shared_ptr<const ErrorValue>> Causes() const { return {}; }
};

class [[nodiscard]] Error {
 public:
  Error() = default;
  explicit Error(std::shared_ptr<const ErrorValue> v) : v_(std::move(v)) {}

  explicit operator bool() const { return v_ != nullptr; }
  bool ok() const { return v_ == nullptr; }
  // The message; empty when there is no error.
  std::string Message() const { return v_ ? v_->Message() : std::string(); }
  const ErrorValue* get() const { return v_.get(); }
  const std::shared_ptr<const ErrorValue>& ptr() const { return v_; }

  // Identity comparison (two distinct errors with the same text differ).
  friend bool operator==(const Error& a, const Error& b) { return a.v_ == b.v_; }

 private:
  std::shared_ptr<const ErrorValue> v_;
};

// A leaf error with a fixed message (errors.New).
Error NewError(std::string message);

// A wrapping error: `message` is the complete text (callers usually build it
// as fmt::format("...: {}", cause.Message())); `cause` stays reachable for
// Is() and As(). Wrapping an empty cause still gives an error with the
// given message.
Error Wrap(const Error& cause, std::string message);

// Convenience: prefix + ": " + cause.Message(), cause kept.
Error WrapPrefix(const Error& cause, const std::string& prefix);

// Several causes; the message is the causes' messages, one per line, the
// first first. Empty errors are skipped; no error when all are empty.
Error Join(const std::vector<Error>& errs);

// Builds an Error around a typed value: MakeError<APIError>(args...).
template <class T, class... Args>
Error MakeError(Args&&... args) {
  return Error(std::make_shared<const T>(std::forward<Args>(args)...));
}

// True when `target` (by identity) is `err` or any error along its chain.
bool Is(const Error& err, const Error& target);

// The first error along the chain (depth first, outermost first) that is a T.
template <class T>
const T* As(const Error& err);

namespace detail {
const ErrorValue* FindAlongChain(const std::shared_ptr<const ErrorValue>& e,
                                 bool (*pred)(const ErrorValue*, const void*), const void* arg);
template <class T>
bool IsType(const ErrorValue* e, const void*) {
  return dynamic_cast<const T*>(e) != nullptr;
}
}  // namespace detail

template <class T>
const T* As(const Error& err) {
  if (!err) return nullptr;
  return dynamic_cast<const T*>(detail::FindAlongChain(err.ptr(), &detail::IsType<T>, nullptr));
}

// "内部错误: 结果既无值也无错误": what a Result built from an empty Error
// holds instead, so that the fault is reported rather than taken for success.
const Error& ErrEmptyResult();

namespace detail {
// `err`, or ErrEmptyResult() for an empty one; debug builds stop there.
inline Error NonEmptyError(Error err) {
  assert(err && "Result built from an empty Error");
  return err ? std::move(err) : ErrEmptyResult();
}
}  // namespace detail

// Result<T>: a value or an error. It is built from an error only when there
// is one: an empty Error is a programming fault (an assertion in debug
// builds, ErrEmptyResult() otherwise).
//
// value(), * and -> are for a Result that is ok(): on an error they throw
// std::bad_variant_access, which nothing in the program catches. Check ok()
// (or the bool conversion) first.
template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}                         // NOLINT
  Result(Error err) : v_(std::in_place_index<1>, detail::NonEmptyError(std::move(err))) {}  // NOLINT

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  // The error; an empty Error when ok().
  Error error() const { return ok() ? Error() : std::get<1>(v_); }

 private:
  std::variant<T, Error> v_;
};

}  // namespace tessvar::support
