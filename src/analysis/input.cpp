#include "analysis/input.h"

#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstring>

#include "analysis/internal.h"
#include "support/files.h"
#include "support/workers.h"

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
  ReadStretches();
  while (!eof_) {
    if (support::Error err = ReadSome()) return err;
  }
  return {};
}

void Input::ReadStretches() {
  // A large file is read by several threads at once, each into its own
  // stretch of the buffer, so that setting up the buffer's fresh pages (most
  // of the cost of reading a file the system holds in memory) is spread over
  // the processors. Reading on in order takes over after the first stretch
  // that came back short, however it ended. On two processors, per round
  // against reading in order: align inner of bench/analyze 0.93x (1.96 s,
  // 1.99 s), topn 0.92x (0.24 s, 0.28 s), normalize 1.03x (0.72 s, 0.69 s).
  constexpr size_t kMinBytes = size_t{8} << 20;
  const size_t threads = ProcessorsToUse();
  const off_t at = ::lseek(fd_, 0, SEEK_CUR);
  if (threads < 2 || at < 0 || static_cast<size_t>(at) != dropped_ + end) return;
  const size_t room = buf_.size() - end;
  if (sizeHint_ <= static_cast<size_t>(at) || room < 2) return;
  const size_t want = std::min(sizeHint_ - static_cast<size_t>(at), room - 1);
  if (want < kMinBytes) return;
  const size_t share = (want + threads - 1) / threads;
  std::vector<size_t> got(threads, 0);
  auto read = [&](size_t k) {
    const size_t from = k * share, len = std::min(share, want - std::min(want, from));
    while (got[k] < len) {
      ssize_t n = ::pread(fd_, buf_.data() + end + from + got[k], len - got[k], at + static_cast<off_t>(from + got[k]));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      got[k] += static_cast<size_t>(n);
    }
  };
  support::RunConcurrently(threads, read);
  size_t n = 0;
  for (size_t k = 0; k < threads; ++k) {
    n += got[k];
    if (got[k] < std::min(share, want - std::min(want, k * share))) break;
  }
  if (::lseek(fd_, at + static_cast<off_t>(n), SEEK_SET) < 0) return;  // nothing taken: read on in order
  end += n;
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
