/*
 * Signs in with domain, login ID and password and returns the token for later requests. SignIn
 * sends the request and reads the token only from a 200 response of the requested origin;
 * ExtractToken finds it and CheckCookieToken refuses one that does not fit a Cookie header.
 * TryRelogin repeats this from a stored profile, then updates that profile and, given a config,
 * saves it. Errors are prefixed by the stage that failed.
 */
#include "auth/signin.h"

#include <fmt/format.h>

#include "requestmeta/requestmeta.h"
#include "support/encoding.h"
#include "support/json.h"
#include "support/textfmt.h"

namespace tessvar::auth {
namespace {

constexpr size_t kMaxErrorBody = 200;

std::string ShortBody(std::string_view body) {
  if (body.size() <= kMaxErrorBody) return std::string(body);
  return std::string(body.substr(0, kMaxErrorBody)) + "...";
}

std::string TokenMember(const support::Json& object) {
  return support::JsonFirstText(object, {"uIdToken", "authToken", "token"});
}

}  // namespace

support::Result<std::string> SignIn(const http::Client* client, std::string_view baseURL, std::string_view domain,
                                    std::string_view loginID, std::string_view password,
                                    const requestmeta::Metadata& meta) {
  support::OrderedJson payload = support::OrderedJson::object();
  payload["domain"] = std::string(domain);
  payload["loginId"] = std::string(loginID);
  payload["password"] = support::Base64Encode(password);

  // Trailing slashes go first, so that a base with none, one or several gives the same URL.
  std::string_view base = baseURL;
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);

  http::Request req;
  req.method = "POST";
  req.url = std::string(base) + "/api/user/sign-in";
  req.body = support::WriteJson(payload);
  req.headers.Set("Content-Type", "application/json");
  req.headers.Set("raw-backend-response", "TRUE");
  for (const auto& [name, value] : requestmeta::Headers(meta)) req.headers.Set(name, value);
  if (support::Error err = http::ValidateRequest(req)) {
    return support::WrapPrefix(err, "创建登录请求失败");
  }

  static const http::Client noTimeout;
  const http::Client& c = client ? *client : noTimeout;
  auto resp = c.Do(req);
  if (!resp.ok()) {
    support::Error err = resp.error();
    // Tells a response whose body could not be read from a request that failed otherwise.
    if (support::As<http::BodyError>(err)) {
      return support::WrapPrefix(err, "读取登录响应失败");
    }
    return support::WrapPrefix(err, "登录请求失败");
  }
  if (resp->statusCode != 200) {
    return support::NewError(fmt::format("登录失败 (HTTP {}): {}", resp->statusCode, ShortBody(resp->body)));
  }
  // Must stay ahead of ExtractToken, so that a token sent by another origin is never taken over.
  if (!http::FromOrigin(*resp, req.url)) {
    return support::NewError(fmt::format("登录响应来自其他来源 {}，已忽略其中的 token", support::Quote(resp->url)));
  }
  auto token = ExtractToken(*resp, resp->body);
  if (!token.ok()) return token;
  if (support::Error err = CheckCookieToken(*token)) return err;
  return token;
}

// The unsigned char matters: where plain char is signed, bytes from 0x80 up would be negative,
// fall below 0x20 and be refused.
support::Error CheckCookieToken(std::string_view token) {
  for (unsigned char c : token) {
    if (c == ';' || c == ' ' || c == '\t' || c < 0x20 || c == 0x7f) {
      return support::NewError("uIdToken 包含分号、空白或控制字符，已拒绝放入 Cookie 请求头");
    }
  }
  return {};
}

// The first non-empty value wins: the two headers, the body's top level, its "response" object,
// then the uIdToken cookie. A body that is not JSON is no error, as the cookies may still hold the
// token.
support::Result<std::string> ExtractToken(const http::Response& resp, std::string_view body) {
  for (const char* header : {"X-Auth-Token", "Authorization"}) {
    std::string v = resp.headers.Value(header);
    if (!v.empty()) return v;
  }
  auto parsed = support::ParseJson(body);
  if (parsed.ok() && parsed->is_object()) {
    std::string t = TokenMember(*parsed);
    if (!t.empty()) return t;
    auto inner = parsed->find("response");
    if (inner != parsed->end() && inner->is_object()) {
      t = TokenMember(*inner);
      if (!t.empty()) return t;
    }
  }
  for (const auto& cookie : resp.Cookies()) {
    if (cookie.name == "uIdToken" && !cookie.value.empty()) return cookie.value;
  }
  return support::NewError("响应中未找到 auth token");
}

bool CanRelogin(const config::Profile& p) {
  return p.AuthMethod == config::kAuthPassword && !p.BaseURL.empty() && !p.Domain.empty() && !p.LoginID.empty() &&
         !p.Password.empty();
}

support::Result<std::string> TryRelogin(config::Config* cfg, config::Profile* profile, const http::Client* client,
                                        const requestmeta::Metadata& meta) {
  if (profile == nullptr) return support::NewError("缺少 profile，无法自动重新登录");
  if (profile->AuthMethod != config::kAuthPassword) {
    return support::NewError("非密码登录方式，无法自动重新登录");
  }
  // The method was tested separately above just for its own message; what fails here is an empty
  // base URL, domain, login ID or password.
  if (!CanRelogin(*profile)) return support::NewError("缺少登录信息，无法自动重新登录");
  auto token = SignIn(client, profile->BaseURL, profile->Domain, profile->LoginID, profile->Password, meta);
  if (!token.ok()) {
    return support::WrapPrefix(token.error(), "自动重新登录失败");
  }
  // Reached only after a successful sign-in, so a failed one leaves the profile's old token in
  // place.
  profile->UpdateToken(*token);
  if (cfg != nullptr) {
    // The new token serves the rest of the run even when it cannot be kept.
    (void)config::SaveProfileToken(*cfg, *profile);
  }
  return token;
}

}  // namespace tessvar::auth
