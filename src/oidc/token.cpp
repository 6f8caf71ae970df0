/*
 * Sends form-encoded requests to the token endpoint and turns the answers into a TokenSet or an
 * error. ExchangeCode and Refresh only build the form; request adds the client's credentials,
 * posts it and checks the answer. A status outside 2xx becomes an OAuthError, whose code
 * IsInvalidGrant tests. ValidateClientCredentials relies on that by sending a placeholder code and
 * reading the refusal as proof that the client was accepted.
 */
#include <limits>

#include <fmt/format.h>

#include "oidc/internal.h"
#include "oidc/oidc.h"
#include "support/encoding.h"
#include "support/unicode.h"

namespace tessvar::oidc {

namespace {

constexpr size_t kMaxTokenBytes = 1024 * 1024;
constexpr std::string_view kValidationCode = "tessvar-client-credentials-validation";

TimePoint AddSeconds(TimePoint t, int64_t secs) {
  // Far beyond any real lifetime: keep the sum representable.
  constexpr int64_t kMax = 100LL * 365 * 24 * 3600;
  // The cap is 3,153,600,000 seconds. A 64-bit clock counting nanoseconds reaches about 292 years
  // past 1970, so a huge expires_in added as it is would overflow.
  if (secs > kMax) secs = kMax;
  return t + std::chrono::seconds(secs);
}

}  // namespace

std::string OAuthError::Message() const {
  if (Description.empty()) return fmt::format("OIDC token endpoint 返回 {}", Code);
  return fmt::format("OIDC token endpoint 返回 {}: {}", Code, Description);
}

bool IsInvalidGrant(const support::Error& err) {
  const OAuthError* e = support::As<OAuthError>(err);
  return e != nullptr && e->Code == "invalid_grant";
}

// The verifier must belong to the challenge sent with the authorization request, and redirectURI
// must equal the one used there, or the provider refuses the code.
support::Result<TokenSet> TokenClient::ExchangeCode(const support::Context& ctx, const std::string& code,
                                                    const std::string& codeVerifier,
                                                    const std::string& redirectURI) const {
  return request(ctx, {{"grant_type", "authorization_code"},
                       {"client_id", ClientID},
                       {"code", code},
                       {"code_verifier", codeVerifier},
                       {"redirect_uri", redirectURI}});
}

// When the answer holds no refresh_token, the set's RefreshToken is empty; the one passed in is
// not copied over.
support::Result<TokenSet> TokenClient::Refresh(const support::Context& ctx, const std::string& refreshToken) const {
  return request(ctx, {{"grant_type", "refresh_token"}, {"client_id", ClientID}, {"refresh_token", refreshToken}});
}

support::Error TokenClient::ValidateClientCredentials(const support::Context& ctx, const std::string& codeVerifier,
                                                      const std::string& redirectURI) const {
  auto r = ExchangeCode(ctx, std::string(kValidationCode), codeVerifier, redirectURI);
  if (r.ok()) return support::NewError("OIDC Client 预检异常：占位授权码意外兑换成功");
  // The endpoint authenticated the client and refused only the code.
  if (IsInvalidGrant(r.error())) return {};
  return r.error();
}

std::string BasicClientAuthorization(std::string_view clientID, std::string_view clientSecret) {
  // Escaping before the join leaves one raw ":" as the separator: "app" with the secret "a:b"
  // becomes "app:a%3Ab" before Base64.
  return "Basic " + support::Base64Encode(support::QueryEscape(clientID) + ":" + support::QueryEscape(clientSecret));
}

support::Result<TokenSet> TokenClient::request(const support::Context& ctx,
                                               std::vector<std::pair<std::string, std::string>> form) const {
  if (support::TrimSpace(TokenEndpoint).empty() || support::TrimSpace(ClientID).empty()) {
    return support::NewError("token_endpoint 和 client_id 不能为空");
  }
  // The secret goes into the form here or into the header below, never both; another method name
  // sends neither. This has to precede EncodeQuery, which fixes the body.
  if (ClientAuthMethod == kClientSecretPost) form.emplace_back("client_secret", ClientSecret);

  http::Request req;
  req.method = "POST";
  req.url = TokenEndpoint;
  req.body = support::EncodeQuery(form);
  req.headers.Set("Content-Type", "application/x-www-form-urlencoded");
  req.headers.Set("Accept", "application/json");
  if (ClientAuthMethod == kClientSecretBasic) {
    req.headers.Set("Authorization", BasicClientAuthorization(ClientID, ClientSecret));
  }
  auto fetched = internal::Fetch(ctx, HTTPClient, std::move(req), kMaxTokenBytes);
  if (auto err = internal::FetchFailureError(
          fetched, {"创建 OIDC Token 请求失败", "OIDC Token 请求失败", "读取 OIDC Token 响应失败"})) {
    return err;
  }
  const int status = fetched.response.status;
  const std::string& body = fetched.response.body;

  if (status < 200 || status > 299) {
    std::string code, description;
    auto obj = internal::DecodeObject(body);
    // A body that is no JSON object is not an error of its own: a 502 with an HTML page yields the
    // code "HTTP_502" and no description.
    if (obj.ok()) {
      (void)internal::DecodeTextMembers(*obj, {{"error", &code}, {"error_description", &description}});
    }
    if (code.empty()) code = fmt::format("HTTP_{}", status);
    return support::MakeError<OAuthError>(code, description, status);
  }

  TokenSet set;
  std::string scope;
  std::optional<int64_t> expiresIn;
  auto obj = internal::DecodeObject(body);
  support::Error err = obj.error();
  if (!err) {
    err = internal::DecodeTextMembers(*obj, {{"access_token", &set.AccessToken},
                                             {"refresh_token", &set.RefreshToken},
                                             {"id_token", &set.IDToken},
                                             {"token_type", &set.TokenType},
                                             {"scope", &scope}});
  }
  if (!err) {
    auto it = obj->find("expires_in");
    if (it != obj->end() && !it->is_null()) {
      // An unsigned value above the int64 maximum, such as 9223372036854775808, would turn
      // negative in the conversion, so it is refused like a string or a fraction.
      if (it->is_number_integer() &&
          (it->is_number_unsigned() ? it->get<uint64_t>() <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())
                                    : true)) {
        expiresIn = it->get<int64_t>();
      } else {
        err = support::NewError(
            fmt::format("json: cannot unmarshal {} into field expires_in of type int64", it->type_name()));
      }
    }
  }
  if (err) return support::WrapPrefix(err, "解析 OIDC Token 响应失败");
  if (set.AccessToken.empty()) return support::NewError("OIDC Token 响应缺少 access_token");
  if (!support::EqualFold(set.TokenType, "Bearer")) {
    return support::NewError("OIDC Token 响应 token_type 必须为 Bearer");
  }
  // A missing or null expires_in ends here too, as do zero and negative lifetimes, so AddSeconds
  // gets positive values only.
  if (!expiresIn || *expiresIn <= 0) return support::NewError("OIDC Token 响应 expires_in 无效");
  set.TokenType = "Bearer";
  set.Scope = support::Fields(scope);
  // The clock is read after the answer has arrived, so the lifetime counts from receipt.
  TimePoint now = Now ? Now() : std::chrono::system_clock::now();
  set.ExpiresAt = AddSeconds(now, *expiresIn);
  return set;
}

}  // namespace tessvar::oidc
