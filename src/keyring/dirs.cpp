#include "keyring/dirs.h"

#include <sys/stat.h>
#include <cerrno>

#include "support/files.h"

namespace tessvar::keyring {

support::Error MakeDirAll(const std::string& dir, mode_t mode) {
  if (dir.empty()) return {};
  struct stat st {};
  if (::stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return support::PathError("mkdir", dir, ENOTDIR);
  }
  // Parents first; a trailing run of "/" is not a parent boundary.
  size_t end = dir.size();
  while (end > 1 && dir[end - 1] == '/') --end;
  size_t slash = dir.rfind('/', end - 1);
  if (slash != std::string::npos && slash > 0) {
    if (auto err = MakeDirAll(dir.substr(0, slash), mode)) return err;
  }
  if (::mkdir(dir.c_str(), mode) != 0) {
    int e = errno;
    // Another process may have made it meanwhile.
    if (e == EEXIST && ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
    return support::PathError("mkdir", dir, e);
  }
  return {};
}

}  // namespace tessvar::keyring
