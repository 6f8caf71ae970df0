// Compiler quirks handled in one place.
#pragma once

// GCC 12 at -O2 and above reports impossible memcpy bounds and overlaps
// (-Wstringop-overflow, -Wrestrict, -Warray-bounds) inside std::string code
// it inlined: operator+(const char*, std::string&&), assigning a literal, a
// std::pair<std::string, …> built from one. It is GCC bug 105329 and its
// relatives, fixed in later releases. The diagnostic is judged at the
// function holding the string operation and at each function it is inlined
// into, so these brackets go around exactly the functions the warning names,
// and nowhere else.
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ == 12
#define TESSVAR_GCC12_STRING_BOUNDS_BEGIN                                                  \
  _Pragma("GCC diagnostic push") _Pragma("GCC diagnostic ignored \"-Wstringop-overflow\"") \
      _Pragma("GCC diagnostic ignored \"-Wrestrict\"") _Pragma("GCC diagnostic ignored \"-Warray-bounds\"")
#define TESSVAR_GCC12_STRING_BOUNDS_END _Pragma("GCC diagnostic pop")
#else
#define TESSVAR_GCC12_STRING_BOUNDS_BEGIN
#define TESSVAR_GCC12_STRING_BOUNDS_END
#endif
