// Test helpers of the card tests: an in-process transport whose answers
// come from a handler and which logs every call, and JSON decoding.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cmdcore/runtime.h"
#include "cmdcore/transport.h"
#include "support/error.h"
#include "support/json.h"

namespace tessvar::cmdcore::card::testing {

struct Call {
  std::string method;
  std::string path;
  std::string body;
};

class FakeTransport : public Transport {
 public:
  using Handler = std::function<support::Result<std::string>(const Call&)>;
  explicit FakeTransport(Handler h) : handler_(std::move(h)) {}

  support::Result<std::string> Do(std::string_view method, std::string_view path, std::string_view body,
                                  const HeaderMap&) const override {
    Call c{std::string(method), std::string(path), std::string(body)};
    calls_->push_back(c);
    return handler_(c);
  }
  support::Result<int64_t> Download(std::string_view, std::string_view, std::string_view, const std::string&,
                                    const HeaderMap&) const override {
    return support::NewError("download not expected");
  }
  support::Result<std::string> Multipart(std::string_view, std::string_view, const FileMap&, const FieldMap&,
                                         const HeaderMap&) const override {
    return support::NewError("multipart not expected");
  }

  const std::vector<Call>& calls() const { return *calls_; }

 private:
  Handler handler_;
  std::shared_ptr<std::vector<Call>> calls_ = std::make_shared<std::vector<Call>>();
};

// A JSON text decoded; a test failure (and null) when it does not parse.
inline support::Json Parse(const std::string& text) {
  auto v = support::ParseJson(text);
  EXPECT_TRUE(v.ok()) << v.error().Message() << " in " << text;
  return v.ok() ? *v : support::Json();
}

// A runtime over a fake transport.
inline Runtime FakeRuntime(const std::shared_ptr<FakeTransport>& t) {
  Runtime rt;
  rt.T = t;
  return rt;
}

}  // namespace tessvar::cmdcore::card::testing
