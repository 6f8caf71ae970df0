// Private directories for the configuration and the credential file store.
#pragma once

#include <sys/types.h>
#include <string>

#include "support/error.h"

namespace tessvar::keyring {

// Creates `dir` and its missing parents with `mode` (existing directories
// keep theirs). A path that exists but is no directory is an error.
support::Error MakeDirAll(const std::string& dir, mode_t mode);

}  // namespace tessvar::keyring
