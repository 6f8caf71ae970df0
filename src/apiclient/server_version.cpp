/*
 * Asks the server for its version, with headers that name the domain and the user. These come from
 * the stored profile or, when it names neither, from a second request whose JSON answer is decoded
 * strictly. GetServerVersion runs that look-up first and reads the token afterwards, an order that
 * has to stay. It keeps the look-up's result unopened until the other headers are set, and uses it
 * only if it succeeded.
 */
#include "apiclient/server_version.h"

#include "apiclient/endpoints.h"
#include "config/config.h"
#include "support/encoding.h"
#include "support/json.h"

namespace tessvar::apiclient {

using support::Json;
using support::Result;

namespace {

std::string base64(const std::string& text) { return support::Base64Encode(text); }

// One text member of the user profile: absent and null read as empty, any
// other kind is a decoding failure.
Result<std::string> profileText(const Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::string();
  if (!it->is_string()) return support::NewError(std::string("用户信息字段 ") + key + " 不是字符串");
  return it->get<std::string>();
}

struct userProfile {
  std::string domId;
  std::string loginId;
  std::string email;
};

// A null body, or an absent or null "response", gives an empty user and counts as success. A wrong
// type fails the whole decoding: a numeric email discards a good loginId too.
Result<userProfile> decodeUserProfile(std::string_view body) {
  auto parsed = support::ParseJson(body);
  if (!parsed.ok()) return parsed.error();
  userProfile user;
  if (parsed->is_null()) return user;
  if (!parsed->is_object()) return support::NewError("用户信息不是 JSON 对象");
  auto response = parsed->find("response");
  if (response == parsed->end() || response->is_null()) return user;
  if (!response->is_object()) return support::NewError("用户信息 response 不是 JSON 对象");
  for (auto [key, field] :
       {std::pair{"domId", &user.domId}, std::pair{"loginId", &user.loginId}, std::pair{"email", &user.email}}) {
    auto value = profileText(*response, key);
    if (!value.ok()) return value.error();
    *field = std::move(*value);
  }
  return user;
}

}  // namespace

Result<HeaderMap> metricAttributionContextHeaders(Client& c) {
  HeaderMap headers;
  if (const config::ProfilePtr& p = c.Profile()) {
    if (!p->Domain.empty()) headers["x-dom-id"] = base64(p->Domain);
    if (!p->LoginID.empty()) headers["user-id"] = base64(p->LoginID);
  }
  // One name is enough to stop here: a profile with a domain but no login id yields "x-dom-id"
  // alone, and the server is not asked for the user.
  if (!headers.empty()) return headers;

  auto body = WhoAmI(c);
  if (!body.ok()) return body.error();
  auto user = decodeUserProfile(*body);
  if (!user.ok()) return user.error();
  if (!user->domId.empty()) headers["x-dom-id"] = base64(user->domId);
  // The email stands in only for an empty login id; with both empty, "user-id" is left out.
  if (!user->loginId.empty()) {
    headers["user-id"] = base64(user->loginId);
  } else if (!user->email.empty()) {
    headers["user-id"] = base64(user->email);
  }
  return headers;
}

Result<std::string> GetServerVersion(Client& c) {
  // The version is worth having even when the user cannot be looked up.
  auto context = metricAttributionContextHeaders(c);
  HeaderMap headers;
  headers["Accept"] = "application/json";
  // Read after the look-up, which may have renewed the token.
  if (const config::ProfilePtr& p = c.Profile()) {
    if (!p->Token.empty() && p->AuthMethod != config::kAuthPersonalToken) headers["token"] = p->Token;
  }
  const std::string baseURL = c.ProfileBaseURL();
  if (!baseURL.empty()) headers["Referer"] = baseURL + "/admin/about/license";
  if (context.ok()) {
    for (const auto& [name, value] : *context) headers[name] = value;
  }
  return c.DoWithHeaders("GET", "/api/server-version", "", headers);
}

}  // namespace tessvar::apiclient
