// The runtime provider handed to every command-core group constructor.
#pragma once

#include <functional>
#include <memory>

#include "support/error.h"

namespace tessvar::cli {
class Command;
}

namespace tessvar::cmdcore {

struct Runtime;

// Given the running command, returns the Runtime it works with, or an error.
using Provider = std::function<support::Result<std::shared_ptr<Runtime>>(cli::Command&)>;

}  // namespace tessvar::cmdcore
