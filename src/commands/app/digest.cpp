// SHA-256 digests of the files the app commands download.
#include <openssl/evp.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "commands/app/internal.h"
#include "support/encoding.h"
#include "support/files.h"

namespace tessvar::commands::app {

// Feeds what is left on the descriptor through one OpenSSL digest context, 64 KiB at a time, so
// memory use does not grow with the file. The descriptor stays open, and closing it is the
// caller's job; an input with no bytes still gives a valid digest.
support::Result<std::string> sha256OfFd(int fd, const std::string& path) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!md || EVP_DigestInit_ex(md.get(), EVP_sha256(), nullptr) != 1) {
    return support::NewError("EVP_DigestInit_ex failed");
  }
  char buf[64 * 1024];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    // A read interrupted by a signal took no bytes, so repeating it skips nothing.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return support::PathError("read", path, errno);
    if (n == 0) break;
    if (EVP_DigestUpdate(md.get(), buf, static_cast<size_t>(n)) != 1) {
      return support::NewError("EVP_DigestUpdate failed");
    }
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_DigestFinal_ex(md.get(), digest, &len) != 1) return support::NewError("EVP_DigestFinal_ex failed");
  // SHA-256 sets len to 32, which gives 64 hexadecimal digits.
  return support::HexEncode(std::string_view(reinterpret_cast<const char*>(digest), len));
}

}  // namespace tessvar::commands::app
