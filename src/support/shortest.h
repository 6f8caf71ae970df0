// Internal: the shortest decimal digits of a double, shared by the %v form
// and the JSON writer.
#pragma once

#include <string>

namespace tessvar::support::detail {

// value = (neg ? -1 : 1) * 0.d1d2...dn * 10^dp; for zero, digits is empty.
// Only for finite values.
struct ShortestDecimal {
  bool neg = false;
  std::string digits;
  int dp = 0;
};
ShortestDecimal Shortest(double v);

// d.ddde±XX with `prec` digits after the point (at least two exponent digits).
void AppendExp(std::string& out, const ShortestDecimal& d, int prec);
// Plain notation with `prec` digits after the point.
void AppendFixed(std::string& out, const ShortestDecimal& d, int prec);

}  // namespace tessvar::support::detail
