// The road of command-core code to the server: the Transport interface and
// its optional companions.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>

#include "support/error.h"

namespace tessvar::cmdcore {

// Extra request headers, name to value; empty means none.
using HeaderMap = std::map<std::string, std::string>;
// Multipart uploads: form field name to local file path, and field to value.
using FileMap = std::map<std::string, std::string>;
using FieldMap = std::map<std::string, std::string>;

// An answer of any status.
struct HTTPResponse {
  int StatusCode = 0;
  HeaderMap Headers;  // header name to its first value
  std::string Body;
};

class ParallelSafeDoer {
 public:
  virtual ~ParallelSafeDoer() = default;
  // The same call as Transport::Do, marked safe to send again.
  virtual support::Result<std::string> DoParallelSafe(std::string_view method, std::string_view path,
                                                      std::string_view body, const HeaderMap& headers) const = 0;
};

class ResponseDoer {
 public:
  virtual ~ResponseDoer() = default;
  // The answer whatever its status.
  virtual support::Result<HTTPResponse> DoResponse(std::string_view method, std::string_view path,
                                                   std::string_view body, const HeaderMap& headers) const = 0;
};

struct RequestBudget {
  int used = 0;
  int limit = 0;  // 0 or less: no limit
};

class RequestBudgeter {
 public:
  virtual ~RequestBudgeter() = default;
  virtual cmdcore::RequestBudget RequestBudget() const = 0;
};

// Transports are immutable once made and may be called from several threads.
class Transport {
 public:
  virtual ~Transport() = default;

  // The path is relative to the profile's base URL and may carry a query;
  // the body is JSON text or empty.
  virtual support::Result<std::string> Do(std::string_view method, std::string_view path, std::string_view body,
                                          const HeaderMap& headers) const = 0;
  // Writes the answer's body to `destPath`; returns the bytes written.
  virtual support::Result<int64_t> Download(std::string_view method, std::string_view path, std::string_view body,
                                            const std::string& destPath, const HeaderMap& headers) const = 0;
  virtual support::Result<std::string> Multipart(std::string_view method, std::string_view path, const FileMap& files,
                                                 const FieldMap& fields, const HeaderMap& headers) const = 0;

  // The optional companions; nullptr when this transport does not offer one.
  virtual const ParallelSafeDoer* AsParallelSafe() const { return nullptr; }
  virtual const ResponseDoer* AsResponseDoer() const { return nullptr; }
  virtual const RequestBudgeter* AsRequestBudgeter() const { return nullptr; }
};

}  // namespace tessvar::cmdcore
