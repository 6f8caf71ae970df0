/*
 * Builds immutable error values and searches their trees of causes. NewError, Wrap and Join put a
 * leaf or wrapping value behind an Error handle, and the wrapping ones share ownership of their
 * causes. FindAlongChain walks those causes for Is, which compares addresses, and for As, which
 * compares types.
 */
#include "support/error.h"

namespace tessvar::support {
namespace {

class SimpleError final : public ErrorValue {
 public:
  explicit SimpleError(std::string m) : msg_(std::move(m)) {}
  std::string Message() const override { return msg_; }

 private:
  std::string msg_;
};

class WrappedError final : public ErrorValue {
 public:
  WrappedError(std::string m, std::vector<std::shared_ptr<const ErrorValue>> causes)
      : msg_(std::move(m)), causes_(std::move(causes)) {}
  std::string Message() const override { return msg_; }
  std::vector<std::shared_ptr<const ErrorValue>> Causes() const override { return causes_; }

 private:
  std::string msg_;
  std::vector<std::shared_ptr<const ErrorValue>> causes_;
};

}  // namespace

Error NewError(std::string message) { return MakeError<SimpleError>(std::move(message)); }

Error Wrap(const Error& cause, std::string message) {
  std::vector<std::shared_ptr<const ErrorValue>> causes;
  // An empty cause is left out, so no null pointer gets into the list.
  if (cause) causes.push_back(cause.ptr());
  return MakeError<WrappedError>(std::move(message), std::move(causes));
}

const Error& ErrEmptyResult() {
  // Created once, so that each call returns the same identity and Is can recognise it.
  static const Error err = NewError("内部错误: 结果既无值也无错误");
  return err;
}

// An empty cause has an empty message, so the text is then the prefix followed by ": ".
Error WrapPrefix(const Error& cause, const std::string& prefix) { return Wrap(cause, prefix + ": " + cause.Message()); }

Error Join(const std::vector<Error>& errs) {
  std::vector<std::shared_ptr<const ErrorValue>> causes;
  std::string msg;
  for (const auto& e : errs) {
    if (!e) continue;
    // Tests the causes and not the text, so that a first error with an empty message still takes
    // up a line.
    if (!causes.empty()) msg += "\n";
    msg += e.Message();
    causes.push_back(e.ptr());
  }
  if (causes.empty()) return Error();
  // A single remaining error is wrapped too: the result is a new identity, and Is still finds the
  // original inside.
  return MakeError<WrappedError>(std::move(msg), std::move(causes));
}

namespace detail {
// Tests an error before its causes and finishes one cause's subtree before the next. The pointer
// returned is borrowed, so the caller must keep the error alive while using it.
const ErrorValue* FindAlongChain(const std::shared_ptr<const ErrorValue>& e,
                                 bool (*pred)(const ErrorValue*, const void*), const void* arg) {
  if (!e) return nullptr;
  if (pred(e.get(), arg)) return e.get();
  for (const auto& c : e->Causes()) {
    if (const ErrorValue* found = FindAlongChain(c, pred, arg)) return found;
  }
  return nullptr;
}
}  // namespace detail

bool Is(const Error& err, const Error& target) {
  // An empty target matches an empty error and nothing else.
  if (!target) return !err;
  const void* want = target.get();
  return detail::FindAlongChain(
             err.ptr(), [](const ErrorValue* e, const void* w) { return e == w; }, want) != nullptr;
}

}  // namespace tessvar::support
