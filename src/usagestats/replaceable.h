// A function value that tests may replace while other threads read it.
#pragma once

#include <mutex>
#include <utility>

namespace tessvar::usagestats {

template <class F>
class Replaceable {
 public:
  void Set(F fn) {
    std::lock_guard<std::mutex> lock(mu_);
    fn_ = std::move(fn);
  }
  // A copy of the current function (empty when none is set).
  F Get() const {
    std::lock_guard<std::mutex> lock(mu_);
    return fn_;
  }

 private:
  mutable std::mutex mu_;
  F fn_;
};

}  // namespace tessvar::usagestats
