# All third-party libraries come from Debian packages (see scripts/deps.sh).
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(nlohmann_json 3.11 REQUIRED)

# Every shared library costs the dynamic loader time at each start, and most
# commands run for a few milliseconds. Outside the sanitizer builds (where the
# shared libraries keep the many test executables quick to link), fmt is used
# header-only and RE2 and utf8proc come from their static archives.
set(TESSVAR_LEAN_LINK OFF)
if(TESSVAR_LEAN_STARTUP AND NOT (TESSVAR_SANITIZE OR TESSVAR_TSAN OR TESSVAR_FUZZ))
  set(TESSVAR_LEAN_LINK ON)
endif()

if(TESSVAR_LEAN_LINK)
  # The same targets as fmt's own package file defines, both header-only.
  find_path(FMT_INCLUDE_DIR fmt/format-inl.h REQUIRED)
  foreach(_fmt_target fmt::fmt fmt::fmt-header-only)
    add_library(${_fmt_target} INTERFACE IMPORTED)
    set_target_properties(${_fmt_target} PROPERTIES
      INTERFACE_INCLUDE_DIRECTORIES "${FMT_INCLUDE_DIR}"
      INTERFACE_COMPILE_DEFINITIONS "FMT_HEADER_ONLY=1")
  endforeach()
else()
  find_package(fmt REQUIRED)
endif()
find_package(OpenSSL REQUIRED)
pkg_check_modules(CURL REQUIRED IMPORTED_TARGET libcurl)
pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
pkg_check_modules(RE2 REQUIRED IMPORTED_TARGET re2)
pkg_check_modules(UTF8PROC REQUIRED IMPORTED_TARGET libutf8proc)
pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip)
# Headers only: the keyring opens libsecret at run time.
pkg_check_modules(LIBSECRET REQUIRED libsecret-1)

if(TESSVAR_LEAN_LINK)
  foreach(_static RE2:re2 UTF8PROC:utf8proc)
    string(REPLACE ":" ";" _static ${_static})
    list(GET _static 0 _prefix)
    list(GET _static 1 _name)
    find_library(${_prefix}_STATIC_LIBRARY lib${_name}.a REQUIRED)
    set_property(TARGET PkgConfig::${_prefix} PROPERTY
      INTERFACE_LINK_LIBRARIES "${${_prefix}_STATIC_LIBRARY};Threads::Threads")
  endforeach()
endif()
if(TESSVAR_BUILD_TESTS)
  find_package(GTest REQUIRED)
  # The fake server compresses some answers itself (zlib1g-dev comes with libzip-dev).
  find_package(ZLIB REQUIRED)
  # And brotli-compresses its usual answers at a fast level (libbrotli-dev
  # comes with libcpp-httplib-dev).
  pkg_check_modules(BROTLIENC REQUIRED IMPORTED_TARGET libbrotlienc)
endif()
