#pragma once

// libzip, opened with dlopen the first time an archive is read or written:
// only the open-app commands need it, and every start of the program would
// otherwise pay for loading it. Its header gives the types and signatures.

#include <zip.h>

#include <memory>
#include <string>

#include "support/error.h"

namespace tessvar::commands::app {

// One function per line: the formatter does not settle on a layout for
// this list.
// clang-format off
#define TESSVAR_ZIP_FUNCTIONS(X) \
  X(close) \
  X(discard) \
  X(error_fini) \
  X(error_init) \
  X(error_init_with_code) \
  X(error_set) \
  X(error_strerror) \
  X(error_to_data) \
  X(fclose) \
  X(file_add) \
  X(file_get_external_attributes) \
  X(file_set_external_attributes) \
  X(file_set_mtime) \
  X(file_strerror) \
  X(fopen_index) \
  X(fread) \
  X(get_error) \
  X(get_name) \
  X(get_num_entries) \
  X(open) \
  X(set_file_compression) \
  X(source_free) \
  X(source_function) \
  X(stat_init) \
  X(strerror)
// clang-format on

struct ZipLibrary {
#define TESSVAR_ZIP_FIELD(name) decltype(&::zip_##name) name = nullptr;
  TESSVAR_ZIP_FUNCTIONS(TESSVAR_ZIP_FIELD)
#undef TESSVAR_ZIP_FIELD
  // Kept loaded for the life of the process once opened.
  void* handle = nullptr;
};

// Opens `soname` and resolves every function above; the error names the
// library or the first missing function.
support::Result<std::shared_ptr<const ZipLibrary>> OpenZipLibrary(const std::string& soname);

// Loads the system's libzip once per process (a failed load is final too);
// an archive step calls this before it uses Zip().
support::Error RequireZipLibrary();

// The loaded library; only after RequireZipLibrary() succeeded.
const ZipLibrary& Zip();

// libzip's text for one of its error codes.
std::string ZipErrorText(int code);

}  // namespace tessvar::commands::app
