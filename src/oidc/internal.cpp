/*
 * Takes URLs and host:port texts apart, runs one HTTP request with a capped body, and decodes JSON
 * objects into string fields. The text parsers signal rejection with nullopt, while the HTTP and
 * JSON helpers carry an error. For a token request the path is Fetch, then FetchFailureError to
 * turn its outcome into an error, then DecodeObject and DecodeTextMembers on the body. Nothing is
 * kept between calls.
 */
#include "oidc/internal.h"

#include <fmt/format.h>

namespace tessvar::oidc::internal {

namespace {

bool IsSchemeChar(char c, bool first) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  if (first) return false;
  return (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

bool HasControlOrSpace(std::string_view s) {
  // Reading the bytes as unsigned keeps non-ASCII text: as signed char, UTF-8 bytes from 0x80 up
  // would be negative and fall under 0x20.
  for (unsigned char c : s) {
    if (c < 0x20 || c == 0x7f || c == ' ') return true;
  }
  return false;
}

}  // namespace

std::string URLParts::HostPort() const {
  std::string out = host.find(':') != std::string::npos ? "[" + host + "]" : host;
  if (!port.empty()) out += ":" + port;
  return out;
}

std::optional<URLParts> ParseURLParts(std::string_view text) {
  if (HasControlOrSpace(text)) return std::nullopt;
  URLParts u;
  std::string_view rest = text;
  // The fragment is cut before the query because a "?" after "#" belongs to the fragment:
  // "/a?x#y?z" gives query "x" and fragment "y?z".
  if (auto hash = rest.find('#'); hash != std::string_view::npos) {
    u.hasFragment = true;
    u.fragment = std::string(rest.substr(hash + 1));
    rest = rest.substr(0, hash);
  }
  if (auto q = rest.find('?'); q != std::string_view::npos) {
    u.hasQuery = true;
    u.query = std::string(rest.substr(q + 1));
    rest = rest.substr(0, q);
  }
  size_t i = 0;
  while (i < rest.size() && IsSchemeChar(rest[i], i == 0)) ++i;
  if (i > 0 && i < rest.size() && rest[i] == ':') {
    u.scheme = std::string(rest.substr(0, i));
    rest = rest.substr(i + 1);
  } else if (!rest.empty() && rest.find(':') < rest.find('/')) {
    // Without a "/" the second find gives npos, the largest value, so "1a:b" is rejected, while
    // "/a:b" passes because its slash is at 0.
    return std::nullopt;  // "a b:c" style: a colon in the first segment
  }
  if (rest.substr(0, 2) == "//") {
    rest = rest.substr(2);
    size_t end = rest.find('/');
    std::string_view authority = rest.substr(0, end);
    u.path = end == std::string_view::npos ? "" : std::string(rest.substr(end));
    // The last "@" ends the user information, so "a@b@h" yields host "h"; its presence is
    // recorded, its text is not.
    if (auto at = authority.rfind('@'); at != std::string_view::npos) {
      u.hasUserinfo = true;
      authority = authority.substr(at + 1);
    }
    if (!authority.empty() && authority[0] == '[') {
      auto close = authority.find(']');
      if (close == std::string_view::npos) return std::nullopt;
      u.host = std::string(authority.substr(1, close - 1));
      std::string_view after = authority.substr(close + 1);
      if (!after.empty()) {
        if (after[0] != ':') return std::nullopt;
        u.port = std::string(after.substr(1));
      }
    } else {
      auto colon = authority.rfind(':');
      if (colon != std::string_view::npos) {
        u.host = std::string(authority.substr(0, colon));
        u.port = std::string(authority.substr(colon + 1));
      } else {
        u.host = std::string(authority);
      }
    }
    for (char c : u.port) {
      if (c < '0' || c > '9') return std::nullopt;
    }
  } else {
    u.path = std::string(rest);
  }
  return u;
}

std::optional<std::pair<std::string, std::string>> SplitHostPort(std::string_view hp) {
  if (!hp.empty() && hp[0] == '[') {
    auto close = hp.find(']');
    // In "[::1]:80" the bracket closes at 4, the colon must sit at 5 and the port starts at 6; a
    // bare "[::1]" has no port and is refused.
    if (close == std::string_view::npos || close + 1 >= hp.size() || hp[close + 1] != ':') {
      return std::nullopt;
    }
    return std::make_pair(std::string(hp.substr(1, close - 1)), std::string(hp.substr(close + 2)));
  }
  auto colon = hp.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view host = hp.substr(0, colon);
  if (host.find(':') != std::string_view::npos) return std::nullopt;  // "too many colons"
  return std::make_pair(std::string(host), std::string(hp.substr(colon + 1)));
}

std::string JoinHostPort(std::string_view host, std::string_view port) {
  // Expects the host without brackets, since "[::1]" would be wrapped a second time.
  if (host.find(':') != std::string_view::npos) return fmt::format("[{}]:{}", host, port);
  return fmt::format("{}:{}", host, port);
}

FetchOutcome Fetch(const support::Context& ctx, const http::Client& client, http::Request req, size_t limit) {
  FetchOutcome out;
  req.ctx = ctx;
  // Checked ahead of Do so that a malformed request is reported as Build, not as Transport.
  if (auto err = http::ValidateRequest(req)) {
    out.failure = FetchFailure::Build;
    out.err = err;
    return out;
  }
  // Shared, because copies of the sink must all fill the one string that is read after Do.
  auto body = std::make_shared<std::string>();
  req.sinkFor = [body, limit](const http::Response&) -> http::BodySink {
    return [body, limit](std::string_view chunk) -> support::Error {
      // Bytes past the limit are dropped without an error, so a long answer comes back cut and
      // still counts as fetched. With limit 10 and 8 bytes held, a chunk of 5 adds 2; the size
      // test keeps the subtraction from wrapping.
      if (body->size() < limit) body->append(chunk.substr(0, limit - body->size()));
      return {};
    };
  };
  auto resp = client.Do(req);
  if (!resp.ok()) {
    out.failure = support::As<http::BodyError>(resp.error()) ? FetchFailure::Read : FetchFailure::Transport;
    out.err = resp.error();
    return out;
  }
  out.response.status = resp->statusCode;
  out.response.body = std::move(*body);
  return out;
}

support::Error FetchFailureError(const FetchOutcome& outcome, const FetchMessages& messages) {
  switch (outcome.failure) {
    case FetchFailure::Build: return support::WrapPrefix(outcome.err, std::string(messages.build));
    case FetchFailure::Transport: return support::WrapPrefix(outcome.err, std::string(messages.transport));
    case FetchFailure::Read: return support::WrapPrefix(outcome.err, std::string(messages.read));
    case FetchFailure::None: break;
  }
  return {};
}

// A wrong type does not end the loop: later fields are still filled, and the first error is the
// one returned. From {"error": 5, "error_description": "x"} the description is still read.
support::Error DecodeTextMembers(const support::Json& obj,
                                 const std::vector<std::pair<const char*, std::string*>>& fields) {
  support::Error first;
  for (const auto& [key, field] : fields) {
    auto it = obj.find(key);
    if (it == obj.end() || it->is_null()) continue;
    if (!it->is_string()) {
      if (!first) {
        first = support::NewError(
            fmt::format("json: cannot unmarshal {} into field {} of type string", it->type_name(), key));
      }
      continue;
    }
    *field = it->get<std::string>();
  }
  return first;
}

support::Result<support::Json> DecodeObject(std::string_view body) {
  auto parsed = support::ParseJson(body);
  if (!parsed.ok()) return parsed.error();
  if (parsed->is_null()) return support::Json::object();
  if (!parsed->is_object()) {
    return support::NewError(fmt::format("json: cannot unmarshal {} into an object", parsed->type_name()));
  }
  return parsed;
}

}  // namespace tessvar::oidc::internal
