// Base URL validation and the lookup of profiles by URL: the input is a URL
// text; it is checked, and looked up among profiles of a few base URLs, one
// of them the input itself.
#include <algorithm>

#include "config/config.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tessvar;
  const std::string url(fuzz::AsText(data, size));
  support::Error err = config::ValidateBaseURL(url);
  config::Config cfg;
  for (const char* base : {"https://h", "https://h:443/bi", "http://[::1]:8080/x"}) {
    config::Profile p;
    p.Name = base;
    p.BaseURL = base;
    cfg.SetProfile(p);
  }
  config::Profile self;
  self.Name = "self";
  self.BaseURL = url;
  cfg.SetProfile(self);
  auto names = cfg.ProfileNamesByURL(url);
  // A valid base URL always serves itself.
  if (!err && names.ok() && std::find(names->begin(), names->end(), "self") == names->end()) __builtin_trap();
  return 0;
}
