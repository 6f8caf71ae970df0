/*
 * Parses a date of exactly ten characters, checking form, month and day in that order, so the
 * error names the first thing wrong.
 */
#include "support/dates.h"

#include "support/textfmt.h"

namespace tessvar::support {

Result<std::chrono::year_month_day> ParseDateYMD(std::string_view text) {
  const std::string head = "parsing time " + Quote(text) + ": ";
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return NewError(head + "not in the form YYYY-MM-DD");
  unsigned parts[3] = {0, 0, 0};
  // Offset and length of year, month and day: "2023-02-30" yields 2023, 2 and 30, and ok() then
  // rejects the day.
  const std::pair<size_t, size_t> spans[3] = {{0, 4}, {5, 2}, {8, 2}};
  for (int i = 0; i < 3; ++i) {
    for (size_t k = 0; k < spans[i].second; ++k) {
      const char c = text[spans[i].first + k];
      if (c < '0' || c > '9') return NewError(head + "not in the form YYYY-MM-DD");
      parts[i] = parts[i] * 10 + static_cast<unsigned>(c - '0');
    }
  }
  // Tested separately because ok() would also fail for month 13 and the error would blame the day.
  if (parts[1] < 1 || parts[1] > 12) return NewError(head + "month out of range");
  const std::chrono::year_month_day d{std::chrono::year{static_cast<int>(parts[0])}, std::chrono::month{parts[1]},
                                      std::chrono::day{parts[2]}};
  if (!d.ok()) return NewError(head + "day out of range");
  return d;
}

}  // namespace tessvar::support
