// The chat service's answers as Markdown: theme lists and query results as
// tables, and insight answers (Markdown written by the service) with their
// embedded chart blocks ("```Quelliz.json") turned into tables with the
// chart's number formats applied. Pure: text in, text out.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "askvane/records.h"
#include "support/error.h"
#include "support/json.h"

namespace tessvar::askvane {

std::string FormatThemeListMarkdown(const std::vector<Theme>& themes);
// `msg` may be null.
std::string FormatQueryMarkdown(const QueryMessage* msg);
// `poll` may be null.
std::string FormatInsightMarkdown(const InsightPoll* poll);

// The pieces, for the tests.

// A Markdown table: each row cut or padded ("-") to the headers' width,
// null as "-", other values in their %v form; headers and cells escaped by
// support::MarkdownTableCell; lines joined with "\n", none after the last.
std::string renderMarkdownTable(const std::vector<std::string>& headers,
                                const std::vector<std::vector<support::Json>>& rows);
// Every complete chart block of the text replaced by its table; blocks that
// do not convert stay as they are, and an unclosed one ends the scan.
std::string convertQuellizBlocksToTables(std::string_view text);
// The table of one block's JSON text.
support::Result<std::string> convertQuellizBlock(std::string_view jsonText);

// One measure's number format.
struct NumberFormat {
  double DivideDataBy = 0;               // "divideDataBy"; 0 and 1 divide nothing
  std::optional<int64_t> DecimalPlaces;  // "decimalPlaces"; absent or negative: 2
  std::string Suffix;                    // "suffix"
  bool UseThousandsSeparator = false;    // "useThousandsSeparator"
};
// The most digits after the decimal point one cell is written with.
inline constexpr int64_t kMaxDecimalPlaces = 100;

// A number (or a text that reads as a decimal number) written with the
// format, as a JSON string; any other value unchanged.
support::Json formatNumber(const support::Json& value, const NumberFormat& format);
// "," between every three digits of the integer part of a decimal text;
// a text whose integer part is no 64-bit integer stays unchanged.
std::string addThousandsSeparators(std::string_view text);

}  // namespace tessvar::askvane
