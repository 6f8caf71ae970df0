/*
 * Copies one environment variable into a string; a variable that is set but empty looks the same
 * as an unset one.
 */
#include "support/env.h"

#include <cstdlib>

namespace tessvar::support {

std::string EnvValue(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr ? std::string(v) : std::string();
}

}  // namespace tessvar::support
