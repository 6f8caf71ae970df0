// The analysis loaders over an input held in memory: the bytes go into an
// anonymous file, which the loader reads like any other.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <string>

#include "analysis/table.h"

namespace tessvar::fuzz {

inline void LoadFromMemory(const uint8_t* data, size_t size, const char* format) {
  int fd = ::memfd_create("fuzz-input", MFD_CLOEXEC);
  if (fd < 0) return;
  size_t off = 0;
  while (off < size) {
    ssize_t n = ::write(fd, data + off, size - off);
    if (n <= 0) break;
    off += static_cast<size_t>(n);
  }
  auto table = analysis::LoadFile("/proc/self/fd/" + std::to_string(fd), format, std::nullopt);
  ::close(fd);
  if (!table.ok()) return;
  // Every cell reads back without touching freed or foreign memory.
  volatile size_t bytes = 0;
  for (size_t r = 0; r < table->RowCount(); ++r) {
    for (size_t c = 0; c < table->Width(); ++c) {
      analysis::Value v = table->At(r, c);
      if (v.kind() == analysis::Kind::Text || v.kind() == analysis::Kind::Number) {
        for (char ch : v.text()) bytes = bytes + static_cast<unsigned char>(ch);
      }
      if (v.kind() == analysis::Kind::List) bytes = bytes + v.list().items.size() + v.list().members.size();
    }
  }
}

}  // namespace tessvar::fuzz
