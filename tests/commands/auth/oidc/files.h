// Reading the files a login leaves in the configuration directory.
#pragma once

#include <fstream>
#include <sstream>
#include <string>

namespace tessvar::authoidc_test {

// The whole file; empty when it does not exist.
inline std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace tessvar::authoidc_test
