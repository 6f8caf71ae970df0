/*
 * Reworks slash-separated paths as text; only AbsPath asks the system for anything, the working
 * folder. CleanPath does the normalizing: AbsPath and PathDir build a path and pass it through
 * there, while PathBase and PathFolder cut around the last slash and clean nothing.
 */
#include "support/paths.h"

#include <unistd.h>

#include <cerrno>
#include <vector>

#include "support/files.h"

namespace tessvar::support {

std::string CleanPath(std::string_view path) {
  if (path.empty()) return ".";
  const bool rooted = path.front() == '/';
  std::vector<std::string_view> parts;
  size_t i = 0;
  // `<=` lets an index equal to the size yield one last empty element, dropped below: "a/" steps i
  // through 0, 2 and then 3, which ends the loop.
  while (i <= path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    std::string_view elem = path.substr(i, j - i);
    if (elem.empty() || elem == ".") {
      // dropped
    } else if (elem == "..") {
      // A kept ".." cannot be cancelled by the next one, so "../../a" stays whole, while "/../a"
      // becomes "/a".
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(elem);
      }
    } else {
      parts.push_back(elem);
    }
    i = j + 1;
  }
  std::string out = rooted ? "/" : "";
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k > 0) out += '/';
    out += parts[k];
  }
  if (out.empty()) return ".";
  return out;
}

Result<std::string> AbsPath(std::string_view path) {
  if (!path.empty() && path.front() == '/') return CleanPath(path);
  std::vector<char> buf(4096);
  while (::getcwd(buf.data(), buf.size()) == nullptr) {
    // ERANGE means the buffer was too small: it doubles from 4096 bytes to at most 2 MiB.
    if (errno != ERANGE || buf.size() > (1u << 20)) return PathError("getwd", "", errno);
    buf.resize(buf.size() * 2);
  }
  std::string joined(buf.data());
  joined += '/';
  joined += path;
  return CleanPath(joined);
}

std::string PathBase(std::string_view path) {
  if (path.empty()) return ".";
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  if (path.empty()) return "/";
  size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string PathFolder(std::string_view path) {
  size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  if (slash == 0) return "/";
  return std::string(path.substr(0, slash));
}

std::string PathDir(std::string_view path) { return CleanPath(PathFolder(path)); }

}  // namespace tessvar::support
