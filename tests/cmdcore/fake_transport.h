// An in-process Transport for command-core tests: answers come from a table
// keyed by "METHOD path" (the path with its query, exactly as sent) or from a
// handler, every call is logged, and calls may come from several threads,
// as the Transport interface promises its callers. A request that neither
// the table nor the handler answers fails the running test, and so does,
// when the transport goes, a table answer that no call asked for: a test
// can neither pass on a request it only believes was made nor on one it
// never expected.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <ostream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "cli/command.h"
#include "cmdcore/provider.h"
#include "cmdcore/runtime.h"
#include "cmdcore/status_error.h"
#include "cmdcore/transport.h"
#include "support/error.h"
#include "support/json.h"

namespace tessvar::cmdcore::testing {

struct Call {
  std::string method;
  std::string path;  // with its query
  std::string body;
  HeaderMap headers;
  bool parallelSafe = false;  // came through DoParallelSafe
};

class FakeTransport : public Transport, public ParallelSafeDoer {
 public:
  using Handler = std::function<support::Result<std::string>(const Call&)>;

  FakeTransport() = default;
  // Every call the table does not answer goes to `handler`.
  explicit FakeTransport(Handler handler) : handler_(std::move(handler)) {}
  FakeTransport(const FakeTransport&) = delete;
  FakeTransport& operator=(const FakeTransport&) = delete;
  // A test failure (never an abort) for every table answer nothing asked
  // for, unless allowUnusedAnswers() was called.
  ~FakeTransport() override {
    if (!allowUnused_) expectAllAnswersUsed();
  }

  // Answers "METHOD path" with a body, or fails it with an error. A later
  // answer for the same key replaces the earlier one.
  void answer(const std::string& methodPath, std::string body) {
    std::lock_guard<std::mutex> lock(mu_);
    answers_.insert_or_assign(methodPath, Entry{support::Result<std::string>(std::move(body)), false});
  }
  void answer(const std::string& methodPath, support::Error err) {
    std::lock_guard<std::mutex> lock(mu_);
    answers_.insert_or_assign(methodPath, Entry{support::Result<std::string>(std::move(err)), false});
  }
  // Fails "METHOD path" with a StatusError of this HTTP status.
  void answerStatus(const std::string& methodPath, int status, std::string message = "", int businessStatus = 0) {
    if (message.empty()) message = "API " + std::to_string(status) + " (" + methodPath + ")";
    answer(methodPath, support::MakeError<StatusError>(status, std::move(message), businessStatus));
  }

  support::Result<std::string> Do(std::string_view method, std::string_view path, std::string_view body,
                                  const HeaderMap& headers) const override {
    return call(method, path, body, headers, false);
  }
  support::Result<std::string> DoParallelSafe(std::string_view method, std::string_view path, std::string_view body,
                                              const HeaderMap& headers) const override {
    return call(method, path, body, headers, true);
  }
  support::Result<int64_t> Download(std::string_view, std::string_view, std::string_view, const std::string&,
                                    const HeaderMap&) const override {
    return support::NewError("unexpected download");
  }
  support::Result<std::string> Multipart(std::string_view, std::string_view, const FileMap&, const FieldMap&,
                                         const HeaderMap&) const override {
    return support::NewError("unexpected upload");
  }
  const ParallelSafeDoer* AsParallelSafe() const override { return this; }

  // The calls so far, in arrival order.
  std::vector<Call> calls() const {
    std::lock_guard<std::mutex> lock(mu_);
    return calls_;
  }
  // The table answers no call has asked for yet.
  std::vector<std::string> unusedAnswers() const {
    std::lock_guard<std::mutex> lock(mu_);
    std::vector<std::string> out;
    for (const auto& [key, entry] : answers_) {
      if (!entry.used) out.push_back(key);
    }
    return out;
  }
  // A test failure naming every table answer that was never asked for.
  void expectAllAnswersUsed() const {
    for (const std::string& key : unusedAnswers()) ADD_FAILURE() << "answer never asked for: " << key;
  }
  // Turns the check at destruction off, for a test that leaves answers
  // unused on purpose; the caller says why.
  void allowUnusedAnswers() {
    std::lock_guard<std::mutex> lock(mu_);
    allowUnused_ = true;
  }

 private:
  struct Entry {
    support::Result<std::string> result;
    bool used = false;
  };

  support::Result<std::string> call(std::string_view method, std::string_view path, std::string_view body,
                                    const HeaderMap& headers, bool parallelSafe) const {
    Call c{std::string(method), std::string(path), std::string(body), headers, parallelSafe};
    Handler handler;
    {
      std::lock_guard<std::mutex> lock(mu_);
      calls_.push_back(c);
      auto it = answers_.find(c.method + " " + c.path);
      if (it != answers_.end()) {
        it->second.used = true;
        return it->second.result;
      }
      handler = handler_;
    }
    if (handler) return handler(c);
    // A request the test has no answer for is a fault of the test or of
    // the code, never a server's "not found" that a command may take as a
    // reason to go another way.
    ADD_FAILURE() << "request without an answer: " << c.method << " " << c.path;
    return support::NewError("fake transport: no answer for " + c.method + " " + c.path);
  }

  Handler handler_;
  bool allowUnused_ = false;
  mutable std::mutex mu_;
  mutable std::map<std::string, Entry> answers_;
  mutable std::vector<Call> calls_;
};

// A runtime over a fake transport, with captured output and error streams.
struct FakeRuntime {
  std::shared_ptr<FakeTransport> transport = std::make_shared<FakeTransport>();
  std::ostringstream out;
  std::ostringstream err;

  Runtime runtime(std::string format = "auto", bool raw = false, bool verbose = false, bool brief = false) {
    Runtime rt;
    rt.T = transport;
    rt.Out = &out;
    rt.Err = &err;
    rt.Format = std::move(format);
    rt.Raw = raw;
    rt.Verbose = verbose;
    rt.Brief = brief;
    rt.InvocationStamp = "20240131_235959";
    return rt;
  }
};

// A bare runtime over `t`: no output streams, default flags.
inline Runtime RuntimeOver(std::shared_ptr<Transport> t) {
  Runtime rt;
  rt.T = std::move(t);
  return rt;
}

// A provider that hands out copies of `rt`, as the command layer's would.
inline Provider ProviderOf(const Runtime& rt) {
  return [rt](cli::Command&) -> support::Result<std::shared_ptr<Runtime>> { return std::make_shared<Runtime>(rt); };
}

// Runs `group` with `args`, its output and error both on `out`; the
// framework's error.
inline support::Error RunGroup(std::unique_ptr<cli::Command> group, std::vector<std::string> args, std::ostream& out) {
  group->SetOut(&out);
  group->SetErr(&out);
  group->SetArgs(std::move(args));
  return group->Execute().err;
}

// A JSON text decoded; a test failure (and null) when it does not parse.
inline support::Json ParseJsonOrFail(const std::string& text) {
  auto v = support::ParseJson(text);
  EXPECT_TRUE(v.ok()) << (v.ok() ? "" : v.error().Message()) << " in " << text;
  return v.ok() ? *v : support::Json();
}

}  // namespace tessvar::cmdcore::testing
