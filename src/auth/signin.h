// Password sign-in: exchanging a domain, login id and password for the
// session token (the uIdToken) of password profiles.
#pragma once

#include <string>
#include <string_view>

#include "config/config.h"
#include "http/http.h"
#include "requestmeta/requestmeta.h"
#include "support/error.h"

namespace tessvar::auth {

// Posts the credentials to "/api/user/sign-in" under the base URL and returns
// the token of the reply. `client` nullptr means a client without time-out.
// A reply from another origin than the base URL's gives no token, and a
// token that could not travel in the Cookie header is refused
// (CheckCookieToken), so that no later request fails on it. The request
// carries the headers of `meta`, the run's request metadata.
support::Result<std::string> SignIn(const http::Client* client, std::string_view baseURL, std::string_view domain,
                                    std::string_view loginID, std::string_view password,
                                    const requestmeta::Metadata& meta = {});

// The token of a sign-in reply: the "X-Auth-Token" or "Authorization"
// header, then "uIdToken", "authToken" or "token" of the JSON body or of its
// "response" object, then a "uIdToken" cookie.
support::Result<std::string> ExtractToken(const http::Response& resp, std::string_view body);

// Whether a uIdToken can travel in the Cookie header: ";", blanks or control
// characters would end it or start another cookie. The error is the one
// every request of such a profile would fail with.
support::Error CheckCookieToken(std::string_view token);

// Whether TryRelogin can sign the profile in again: a "password" profile
// with a base URL, domain, login id and kept password.
bool CanRelogin(const config::Profile& profile);

// Signs a password profile whose password is kept in again, stores the new
// token in the profile and, when `cfg` is given, in the profile of the file
// as it is now (config::SaveProfileToken; a failed save is ignored). The
// sign-in carries the headers of `meta`.
support::Result<std::string> TryRelogin(config::Config* cfg, config::Profile* profile, const http::Client* client,
                                        const requestmeta::Metadata& meta = {});

}  // namespace tessvar::auth
