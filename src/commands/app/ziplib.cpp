/*
 * Loads libzip at run time and hands out its functions through one process-wide table. The first
 * call to RequireZipLibrary() or Zip() opens the library and resolves every listed symbol; the
 * table or the error is then kept, so later calls repeat neither step. Callers check
 * RequireZipLibrary() first, because Zip() and ZipErrorText() abort without a loaded table.
 */
#include "commands/app/ziplib.h"

#include <dlfcn.h>

#include <cstdlib>

#include "support/dynlib.h"

namespace tessvar::commands::app {

namespace {

constexpr const char* kZipSoname = "libzip.so.4";

struct SystemZip {
  std::shared_ptr<const ZipLibrary> lib;
  support::Error err;
};

const SystemZip& systemZip() {
  static const SystemZip loaded = [] {
    auto lib = OpenZipLibrary(kZipSoname);
    return lib.ok() ? SystemZip{*lib, {}} : SystemZip{nullptr, lib.error()};
  }();
  return loaded;
}

}  // namespace

support::Result<std::shared_ptr<const ZipLibrary>> OpenZipLibrary(const std::string& soname) {
  auto opened = support::OpenSharedLibrary(soname);
  if (!opened.ok()) return opened.error();
  void* handle = *opened;
  auto lib = std::make_shared<ZipLibrary>();
  lib->handle = handle;
  const char* missing = nullptr;
// For `close` this looks up "zip_close" and stores it in lib->close. The scan goes on after a
// miss, but only the first missing name is kept.
#define TESSVAR_ZIP_RESOLVE(name)                                  \
  if (void* sym = ::dlsym(handle, "zip_" #name); sym != nullptr) { \
    lib->name = reinterpret_cast<decltype(lib->name)>(sym);        \
  } else if (missing == nullptr) {                                 \
    missing = "zip_" #name;                                        \
  }
  TESSVAR_ZIP_FUNCTIONS(TESSVAR_ZIP_RESOLVE)
#undef TESSVAR_ZIP_RESOLVE
  if (missing != nullptr) {
    ::dlclose(handle);
    return support::NewError(soname + " 缺少函数 " + missing);
  }
  return std::shared_ptr<const ZipLibrary>(std::move(lib));
}

support::Error RequireZipLibrary() { return systemZip().err; }

const ZipLibrary& Zip() {
  const auto& z = systemZip();
  // A caller that skipped RequireZipLibrary is a programming error.
  if (!z.lib) std::abort();
  return *z.lib;
}

std::string ZipErrorText(int code) {
  const ZipLibrary& z = Zip();
  zip_error_t err;
  z.error_init_with_code(&err, code);
  // Copied before error_fini, which may free the string that error_strerror returned.
  std::string text = z.error_strerror(&err);
  z.error_fini(&err);
  return text;
}

}  // namespace tessvar::commands::app
