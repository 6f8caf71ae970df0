// Buffered reading of one input file, shared by the CSV and JSON readers.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "analysis/value.h"
#include "support/error.h"

namespace tessvar::analysis {

class Input {
 public:
  Input(int fd, std::string path);
  // The bytes [from, to) of an input read whole, read-only and without
  // copying them: the view sees them as a complete input. Several views of
  // one input may be parsed at the same time.
  Input(const Input& whole, size_t from, size_t to);
  ~Input();
  Input(const Input&) = delete;
  Input& operator=(const Input&) = delete;

  // Reads until at least `n` bytes are buffered from pos or the input ends.
  // Keeps the bytes from pos on (moving them to the front when needed and
  // growing the buffer when n exceeds it).
  support::Error Want(size_t n);
  // Reads more bytes after the ones buffered; false at the end of the input
  // or on a read error (then err() is set).
  bool More();
  // Reads the rest of the input into the buffer in one piece (sized from the
  // file's size), so that it can be parsed from pos again and again.
  support::Error ReadAll();

  const char* data() const { return view_ ? view_ : buf_.data(); }
  size_t pos = 0;
  size_t end = 0;
  bool eof() const { return eof_; }
  const support::Error& err() const { return err_; }
  const std::string& path() const { return path_; }
  // Bytes dropped from the front so far (positions are buffer-relative).
  size_t dropped() const { return dropped_; }
  // Bytes consumed from the start of the file.
  size_t consumed() const { return dropped_ + pos; }
  // The file's size when known (0 otherwise), for sizing tables up front.
  size_t sizeHint() const { return sizeHint_; }

  // How many items of which `done` took consumed() bytes the whole file
  // probably holds (0 when the size is unknown).
  size_t Estimate(size_t done) const {
    if (sizeHint_ == 0 || consumed() == 0) return 0;
    double per = static_cast<double>(consumed()) / static_cast<double>(done);
    return static_cast<size_t>(static_cast<double>(sizeHint_) / per * 1.05) + 16;
  }

 private:
  support::Error ReadSome();
  void ReadStretches();

  int fd_;
  std::string path_;
  const char* view_ = nullptr;
  std::vector<char, LargeAllocator<char>> buf_;
  bool eof_ = false;
  support::Error err_;
  size_t dropped_ = 0;
  size_t sizeHint_ = 0;
};

}  // namespace tessvar::analysis
