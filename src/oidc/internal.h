// Helpers shared by the files of this package.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "http/http.h"
#include "support/context.h"
#include "support/error.h"
#include "support/json.h"

namespace tessvar::oidc::internal {

// An absolute URL split into its parts (scheme://[userinfo@]host[:port]
// path[?query][#fragment]); the parts are kept as written.
struct URLParts {
  std::string scheme;  // as written
  bool hasUserinfo = false;
  std::string host;  // without brackets
  std::string port;
  std::string path;
  bool hasQuery = false;
  std::string query;
  bool hasFragment = false;
  std::string fragment;

  // host, bracketed when it holds ":", with ":" + port when given.
  std::string HostPort() const;
};

// Nullopt when the text is no URL at all. A URL without "//" authority has
// an empty host.
std::optional<URLParts> ParseURLParts(std::string_view text);

// "host:port" split (brackets removed from an IPv6 host); nullopt when the
// text has no port separator or the brackets are unbalanced.
std::optional<std::pair<std::string, std::string>> SplitHostPort(std::string_view hostport);
// host:port with the host bracketed when it holds ":".
std::string JoinHostPort(std::string_view host, std::string_view port);

// The answer of one GET or POST, its body cut to `limit` bytes.
struct Fetched {
  int status = 0;
  std::string body;
};
enum class FetchFailure { None, Build, Transport, Read };
struct FetchOutcome {
  Fetched response;
  FetchFailure failure = FetchFailure::None;
  support::Error err;
};
FetchOutcome Fetch(const support::Context& ctx, const http::Client& client, http::Request req, size_t limit);
// The failure of a fetch wrapped with the prefix for its kind ("<prefix>:
// cause"); no error when the fetch got an answer.
struct FetchMessages {
  std::string_view build, transport, read;
};
support::Error FetchFailureError(const FetchOutcome& outcome, const FetchMessages& messages);

// Reads text members of a decoded object into fields (Go-style decoding:
// a missing or null member keeps the field; another type is an error).
support::Error DecodeTextMembers(const support::Json& obj,
                                 const std::vector<std::pair<const char*, std::string*>>& fields);
// Decodes a JSON object body (null gives an empty object); error for other
// values.
support::Result<support::Json> DecodeObject(std::string_view body);

}  // namespace tessvar::oidc::internal
