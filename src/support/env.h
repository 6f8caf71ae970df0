// Reading the process environment.
#pragma once

#include <string>

namespace tessvar::support {

// The value of the environment variable, empty when it is not set.
std::string EnvValue(const char* name);

}  // namespace tessvar::support
