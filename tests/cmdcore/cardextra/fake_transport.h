// A transport that answers from canned bodies by method and path and records
// every request, for the card steps that talk to the server.
#pragma once

#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "cmdcore/runtime.h"
#include "cmdcore/status_error.h"
#include "cmdcore/transport.h"
#include "support/error.h"

namespace tessvar::cmdcore::card::testing {

class FakeTransport : public Transport {
 public:
  struct Call {
    std::string method, path, body;
    HeaderMap headers;
  };

  // Answers by "METHOD path"; a missing one is a 404 StatusError.
  void answer(const std::string& methodPath, std::string body) {
    // A second answer for the same key replaces the first, where a plain insert would keep the old
    // one.
    answers_.insert_or_assign(methodPath, support::Result<std::string>(std::move(body)));
  }
  void answer(const std::string& methodPath, support::Error err) {
    answers_.insert_or_assign(methodPath, support::Result<std::string>(std::move(err)));
  }

  support::Result<std::string> Do(std::string_view method, std::string_view path, std::string_view body,
                                  const HeaderMap& headers) const override {
    std::lock_guard<std::mutex> lock(mu_);
    // Logged before the look-up, so a request that ends in the 404 below still shows up in
    // calls().
    calls_.push_back({std::string(method), std::string(path), std::string(body), headers});
    // The path is matched exactly as passed, query included: an answer for "GET /a" does not serve
    // a request for "/a?x=1".
    auto it = answers_.find(std::string(method) + " " + std::string(path));
    if (it == answers_.end()) {
      return support::MakeError<StatusError>(
          404, "API 404 Not Found (" + std::string(method) + " " + std::string(path) + ")", 0);
    }
    // A copy goes out and the entry stays, so repeating a request gets the same answer again.
    return it->second;
  }
  support::Result<int64_t> Download(std::string_view, std::string_view, std::string_view, const std::string&,
                                    const HeaderMap&) const override {
    // Fails without touching the log, so calls() holds only what came through Do.
    return support::NewError("unexpected download");
  }
  support::Result<std::string> Multipart(std::string_view, std::string_view, const FileMap&, const FieldMap&,
                                         const HeaderMap&) const override {
    return support::NewError("unexpected upload");
  }

  std::vector<Call> calls() const {
    // The copy is made under the lock, so a test can walk it while other threads go on calling Do.
    std::lock_guard<std::mutex> lock(mu_);
    return calls_;
  }

 private:
  std::map<std::string, support::Result<std::string>> answers_;
  mutable std::mutex mu_;
  mutable std::vector<Call> calls_;
};

// A runtime over a fake transport with captured output and error streams.
struct FakeRuntime {
  // Shared with each Runtime made below, so a test can add answers and read the calls after
  // handing the runtime over.
  std::shared_ptr<FakeTransport> transport = std::make_shared<FakeTransport>();
  std::ostringstream out;
  std::ostringstream err;

  Runtime runtime(std::string format = "", bool verbose = false) {
    Runtime rt;
    rt.T = transport;
    // Out and Err point into this struct, so it must outlive the Runtime and its copies.
    rt.Out = &out;
    rt.Err = &err;
    rt.Format = std::move(format);
    rt.Verbose = verbose;
    return rt;
  }
};

}  // namespace tessvar::cmdcore::card::testing
