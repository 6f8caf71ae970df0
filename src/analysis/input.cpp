#include "analysis/input.h"

#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstring>

#include "analysis/internal.h"
#include "support/files.h"

namespace tessvar::analysis {

namespace {
constexpr size_t kReadSize = size_t{1} << 20;
}

size_t ProcessorsToUse() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof(set), &set) != 0) return 1;
  return static_cast<size_t>(std::clamp(CPU_COUNT(&set), 1, 8));
}

Input::Input(int fd, std::string path) : fd_(fd), path_(std::move(path)), buf_(kReadSize) {
  struct stat st {};
  if (::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode)) sizeHint_ = static_cast<size_t>(st.st_size);
}

Input::Input(const Input& whole, size_t from, size_t to)
    : pos(from), end(to), fd_(-1), path_(whole.path_), view_(whole.data()), eof_(true) {}

Input::~Input() {
  if (fd_ >= 0) ::close(fd_);  // a close error after reading changes nothing
}

support::Error Input::ReadSome() {
  if (pos > 0 && (end == buf_.size() || pos == end)) {
    std::memmove(buf_.data(), buf_.data() + pos, end - pos);
    end -= pos;
    dropped_ += pos;
    pos = 0;
  }
  if (end == buf_.size()) buf_.resize(buf_.size() * 2);
  for (;;) {
    ssize_t n = ::read(fd_, buf_.data() + end, buf_.size() - end);
    if (n < 0) {
      if (errno == EINTR) continue;
      err_ = support::PathError("read", path_, errno);
      return err_;
    }
    if (n == 0) eof_ = true;
    end += static_cast<size_t>(n);
    return {};
  }
}

support::Error Input::Want(size_t n) {
  while (end - pos < n && !eof_) {
    if (pos + n > buf_.size() && pos > 0) {
      std::memmove(buf_.data(), buf_.data() + pos, end - pos);
      end -= pos;
      dropped_ += pos;
      pos = 0;
    }
    while (n > buf_.size()) buf_.resize(buf_.size() * 2);
    if (support::Error err = ReadSome()) return err;
  }
  return {};
}

support::Error Input::ReadAll() {
  if (pos > 0) {
    std::memmove(buf_.data(), buf_.data() + pos, end - pos);
    end -= pos;
    dropped_ += pos;
    pos = 0;
  }
  // One byte more than the file holds, so that its end is seen without
  // growing the buffer.
  if (sizeHint_ >= dropped_ && sizeHint_ - dropped_ + 1 > buf_.size()) buf_.resize(sizeHint_ - dropped_ + 1);
  while (!eof_) {
    if (support::Error err = ReadSome()) return err;
  }
  return {};
}

bool Input::More() {
  if (eof_ || err_) return false;
  size_t before = end - pos;
  while (end - pos == before && !eof_) {
    if (ReadSome()) return false;
  }
  return end - pos > before;
}

}  // namespace tessvar::analysis
