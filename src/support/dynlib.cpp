/*
 * Opens a shared library by name, turning the loader's null handle into an error that carries its
 * reason.
 */
#include "support/dynlib.h"

#include <dlfcn.h>

namespace tessvar::support {

Result<void*> OpenSharedLibrary(const std::string& soname) {
  void* handle = ::dlopen(soname.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    // dlerror clears its stored message when read, so it is called once and the pointer kept.
    const char* why = ::dlerror();
    return NewError("无法加载 " + soname + ": " + (why != nullptr ? why : "unknown error"));
  }
  return handle;
}

}  // namespace tessvar::support
