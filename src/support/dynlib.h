#pragma once

// Libraries that only a few commands need are opened at run time, so that
// every start of the program does not pay for loading them.

#include <string>

#include "support/error.h"

namespace tessvar::support {

// dlopen with every symbol bound now and kept out of the global scope (so a
// library's names can never stand in for the program's own). The error is
// "无法加载 <soname>: <the loader's reason>".
Result<void*> OpenSharedLibrary(const std::string& soname);

}  // namespace tessvar::support
