/*
 * Turns dotted version texts into lists of numbers and compares two such lists position by
 * position, so 8.10 ranks above 8.9 where a plain text comparison would not.
 */
#include "cmdcore/version.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "support/unicode.h"

namespace tessvar::cmdcore {

namespace {

// The leading digits as a signed 64-bit number; 0 past its range.
int64_t versionPieceValue(std::string_view piece) {
  int64_t v = 0;
  for (char c : piece) {
    if (c < '0' || c > '9') break;
    int digit = c - '0';
    // Tested before the multiplication, since signed overflow is undefined; v * 10 + digit fits
    // exactly when v is at most (max - digit) / 10.
    if (v > (std::numeric_limits<int64_t>::max() - digit) / 10) return 0;
    v = v * 10 + digit;
  }
  return v;
}

}  // namespace

std::vector<int64_t> parseVersionSegments(std::string_view version) {
  std::vector<int64_t> out;
  for (const std::string& piece : support::Split(support::TrimSpace(version), ".")) {
    out.push_back(versionPieceValue(piece));
  }
  return out;
}

int CompareVersions(std::string_view a, std::string_view b) {
  std::vector<int64_t> pa = parseVersionSegments(a), pb = parseVersionSegments(b);
  size_t n = std::max(pa.size(), pb.size());
  for (size_t i = 0; i < n; ++i) {
    int64_t x = i < pa.size() ? pa[i] : 0;
    int64_t y = i < pb.size() ? pb[i] : 0;
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

}  // namespace tessvar::cmdcore
