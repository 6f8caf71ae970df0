// Lexical forms of slash-separated paths, and paths made absolute.
#pragma once

#include <string>
#include <string_view>

#include "support/error.h"

namespace tessvar::support {

// Lexical clean of a slash-separated path: repeated "/" collapse, "."
// elements go, ".." removes the element before it (and nothing at the root),
// no trailing "/" except for the root itself; "" becomes ".".
std::string CleanPath(std::string_view path);

// The path, joined to the working folder unless it begins with "/", then
// cleaned. Fails only when the working folder cannot be had.
Result<std::string> AbsPath(std::string_view path);

// The last element of a path, trailing "/" ignored: "/a/b/" gives "b", "/"
// gives "/", "" gives ".".
std::string PathBase(std::string_view path);

// The folder a path names its file in, as written: everything before the
// last "/" ("." for a bare name, "/" for a name at the root). Nothing is
// cleaned, so ".." and links keep the meaning the file system gives them:
// the folder where a file beside the path is made.
std::string PathFolder(std::string_view path);

// All but the last element, cleaned: "/a/b" gives "/a", "b" gives ".".
std::string PathDir(std::string_view path);

}  // namespace tessvar::support
