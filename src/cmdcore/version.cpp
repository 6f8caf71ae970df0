#include "cmdcore/version.h"

#include <limits>

#include "support/unicode.h"

namespace tessvar::cmdcore {

namespace {

int64_t leadingNumber(std::string_view piece) {
  int64_t n = 0;
  for (char c : piece) {
    if (c < '0' || c > '9') break;
    int digit = c - '0';
    if (n > (std::numeric_limits<int64_t>::max() - digit) / 10) return 0;
    n = n * 10 + digit;
  }
  return n;
}

}  // namespace

std::vector<int64_t> parseVersionSegments(std::string_view version) {
  std::vector<int64_t> segments;
  for (const std::string& piece : support::Split(support::TrimSpace(version), ".")) {
    segments.push_back(leadingNumber(piece));
  }
  return segments;
}

int CompareVersions(std::string_view a, std::string_view b) {
  std::vector<int64_t> left = parseVersionSegments(a);
  std::vector<int64_t> right = parseVersionSegments(b);
  for (size_t i = 0; i < left.size() || i < right.size(); ++i) {
    int64_t x = i < left.size() ? left[i] : 0;
    int64_t y = i < right.size() ? right[i] : 0;
    if (x > y) return 1;
    if (x < y) return -1;
  }
  return 0;
}

}  // namespace tessvar::cmdcore
