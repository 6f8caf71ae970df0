/*
 * Finds a provider's OIDC endpoints from a base URL and checks them before they are handed out.
 * Discover builds one or two well-known addresses and tries them in turn through FetchDiscovery,
 * which tells for each failure whether the next address is worth trying. The endpoints in the
 * document then pass through ValidateURL, which wants HTTPS unless the host is loopback or plain
 * HTTP is permitted. InsecureHTTPAllowedFor decides that permission host by host.
 */
#include <fmt/format.h>

#include "oidc/internal.h"
#include "oidc/oidc.h"
#include "support/unicode.h"

namespace tessvar::oidc {

using internal::ParseURLParts;
using internal::URLParts;

namespace {

constexpr size_t kMaxDiscoveryBytes = 4 * 1024 * 1024;

support::Error Unsupported(std::string_view explanation) {
  return support::Wrap(ErrOIDCUnsupported(), fmt::format("{}：{}", ErrOIDCUnsupported().Message(), explanation));
}

// Matches a body such as {"error":{"status":5001,"message":"No static resource
// .well-known/openid-configuration"}}. Each part must be present with the right type; a body that
// is not JSON, or a status written as a string, gives false.
bool IsMissingDiscoveryEndpoint(std::string_view body) {
  auto parsed = support::ParseJson(body);
  if (!parsed.ok() || !parsed->is_object()) return false;
  auto err = parsed->find("error");
  if (err == parsed->end() || !err->is_object()) return false;
  auto status = err->find("status");
  if (status == err->end() || !status->is_number_integer() || *status != 5001) return false;
  auto message = err->find("message");
  if (message == err->end() || message->is_null()) return false;
  if (!message->is_string()) return false;
  std::string lower = support::ToLower(message->get<std::string>());
  return lower.find("no static resource") != std::string::npos &&
         lower.find("openid-configuration") != std::string::npos;
}

// Holds either doc or err; tryNext matters only together with err.
struct CandidateOutcome {
  std::optional<DiscoveryDocument> doc;
  support::Error err;
  bool tryNext = false;
};

// A failed request ends the search, while an undecodable 2xx body, a recognised missing endpoint
// or a 404 lets the next candidate be tried. Other statuses, such as 503, stop it.
CandidateOutcome FetchDiscovery(const support::Context& ctx, const http::Client& client, const std::string& url) {
  CandidateOutcome out;
  http::Request req;
  req.method = "GET";
  req.url = url;
  auto fetched = internal::Fetch(ctx, client, std::move(req), kMaxDiscoveryBytes);
  if (auto err = internal::FetchFailureError(
          fetched, {"创建 OIDC Discovery 请求失败", "OIDC Discovery 请求失败", "读取 OIDC Discovery 响应失败"})) {
    out.err = err;
    return out;
  }
  const int status = fetched.response.status;
  const std::string& body = fetched.response.body;
  if (status >= 200 && status <= 299) {
    DiscoveryDocument doc;
    auto obj = internal::DecodeObject(body);
    support::Error err = obj.error();
    if (!err) {
      err = internal::DecodeTextMembers(*obj, {{"issuer", &doc.Issuer},
                                               {"authorization_endpoint", &doc.AuthorizationEndpoint},
                                               {"token_endpoint", &doc.TokenEndpoint},
                                               {"jwks_uri", &doc.JWKSURI},
                                               {"revocation_endpoint", &doc.RevocationEndpoint},
                                               {"end_session_endpoint", &doc.EndSessionEndpoint}});
    }
    if (err) {
      // Typically an HTML page served for any unknown path.
      out.err = support::WrapPrefix(err, "解析 OIDC Discovery 响应失败");
      out.tryNext = true;
      return out;
    }
    out.doc = std::move(doc);
    return out;
  }
  // Comes before the status is judged, so a 500 with this body still moves on to the next
  // candidate and is reported as unsupported.
  if (IsMissingDiscoveryEndpoint(body)) {
    out.err = Unsupported("服务端未提供 OIDC Discovery 接口，请联系管理员开启 OIDC 功能或升级 BI 版本");
    out.tryNext = true;
    return out;
  }
  out.err = support::NewError(fmt::format("OIDC Discovery 返回 HTTP {}", status));
  out.tryNext = status == 404;
  return out;
}

}  // namespace

const support::Error& ErrOIDCUnsupported() {
  // Built on first use and shared by all callers; C++ makes this initialisation thread-safe.
  static const support::Error err = support::NewError("目标 BI 环境不支持 OIDC");
  return err;
}

bool IsLoopbackHost(std::string_view host) {
  std::string h = support::ToLower(support::TrimSpace(host));
  return h == "127.0.0.1" || h == "::1" || h == "localhost";
}

// The label only names the URL in error texts. A query is allowed and kept; the scheme comes back
// in lower case, the other parts as parsed.
support::Result<http::URL> ValidateURL(std::string_view label, std::string_view text, bool allowInsecureHTTP) {
  auto u = ParseURLParts(support::TrimSpace(text));
  if (!u || u->scheme.empty() || u->host.empty()) {
    return support::NewError(fmt::format("OIDC {} 不是合法的绝对 URL", label));
  }
  if (u->hasUserinfo || u->hasFragment) {
    return support::NewError(fmt::format("OIDC {} 不能包含用户信息或 fragment", label));
  }
  std::string scheme = support::ToLower(u->scheme);
  // Permission for plain HTTP does not open other schemes: "ftp" fails whatever the flag says.
  bool ok = scheme == "https" || (scheme == "http" && (allowInsecureHTTP || IsLoopbackHost(u->host)));
  if (!ok) return support::NewError(fmt::format("OIDC {} 必须使用 HTTPS", label));
  http::URL out;
  out.scheme = scheme;
  out.host = u->host;
  out.port = u->port;
  out.path = u->path;
  out.query = u->query;
  return out;
}

// Ports are not compared, only hosts and without regard to case. An https base URL gives no
// permission for http unless the flag does.
bool InsecureHTTPAllowedFor(std::string_view baseURL, std::string_view host, bool allowInsecureHTTP) {
  if (allowInsecureHTTP) return true;
  auto base = ParseURLParts(support::TrimSpace(baseURL));
  if (!base || !support::EqualFold(base->scheme, "http")) return false;
  // An http base URL vouches only for its own host: a document fetched in
  // clear must not send secrets in clear to a host it names.
  return !base->host.empty() && support::EqualFold(base->host, host);
}

support::Result<DiscoveryDocument> Discover(const support::Context& ctx, const http::Client& client,
                                            std::string_view baseURL, bool allowInsecureHTTP) {
  // Plain HTTP is accepted for the base URL whatever allowInsecureHTTP says; the flag governs the
  // endpoints checked further down.
  if (auto v = ValidateURL("base_url", baseURL, true); !v.ok()) return v.error();
  // Dereferenced without a test because ValidateURL has just parsed the same trimmed text.
  URLParts base = *ParseURLParts(support::TrimSpace(baseURL));

  // "/app/" becomes "/app" and gives one candidate below it. "/" becomes empty and gives two, the
  // root first and then "/backend".
  std::string basePath = base.path;
  while (!basePath.empty() && basePath.back() == '/') basePath.pop_back();
  std::vector<std::string> candidates;
  if (!basePath.empty()) {
    candidates.push_back(basePath + "/.well-known/openid-configuration");
  } else {
    candidates.push_back("/.well-known/openid-configuration");
    candidates.push_back("/backend/.well-known/openid-configuration");
  }

  std::optional<DiscoveryDocument> doc;
  for (size_t i = 0; i < candidates.size(); ++i) {
    std::string url = base.scheme + "://" + base.HostPort() + candidates[i];
    auto outcome = FetchDiscovery(ctx, client, url);
    if (outcome.doc) {
      doc = std::move(outcome.doc);
      break;
    }
    // The caller gets the error of the last candidate tried. As the list is never empty, leaving
    // the loop means that doc is set.
    if (i + 1 == candidates.size() || !outcome.tryNext) return outcome.err;
  }

  // Permission is worked out afresh for each endpoint's host. If the value cannot be parsed, allow
  // stays false and ValidateURL reports the error.
  auto check = [&](std::string_view label, const std::string& value) -> support::Error {
    bool allow = allowInsecureHTTP;
    if (!allow) {
      auto u = ParseURLParts(support::TrimSpace(value));
      if (u) allow = InsecureHTTPAllowedFor(baseURL, u->host, false);
    }
    return ValidateURL(label, value, allow).error();
  };
  // These four are required, since an empty value fails ValidateURL; the two after them are
  // checked only when present.
  if (auto err = check("issuer", doc->Issuer)) return err;
  if (auto err = check("authorization_endpoint", doc->AuthorizationEndpoint)) return err;
  if (auto err = check("token_endpoint", doc->TokenEndpoint)) return err;
  if (auto err = check("jwks_uri", doc->JWKSURI)) return err;
  if (!doc->RevocationEndpoint.empty()) {
    if (auto err = check("revocation_endpoint", doc->RevocationEndpoint)) return err;
  }
  if (!doc->EndSessionEndpoint.empty()) {
    if (auto err = check("end_session_endpoint", doc->EndSessionEndpoint)) return err;
  }
  return *doc;
}

}  // namespace tessvar::oidc
