// A signed-in profile of the fake server, as the command tests store it.
#pragma once

#include <string>

#include "config/config.h"

namespace tessvar::commandtest {

inline config::Profile AcmeProfile(const std::string& name, const std::string& baseURL, const std::string& method,
                                   const std::string& token) {
  config::Profile p;
  p.Name = name;
  p.BaseURL = baseURL;
  p.AuthMethod = method;
  p.Token = token;
  p.Domain = "acme";
  p.LoginID = "alice";
  return p;
}

}  // namespace tessvar::commandtest
