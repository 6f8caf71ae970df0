/*
 * Maps typed format names to OutputFormat values and those back to canonical names. LookupFormat
 * holds the single alias list; the lenient parser, the strict parser and FormatChoice all go
 * through it and differ in how they treat an unknown name.
 */
#include "render/format.h"

#include <ostream>

#include "support/textfmt.h"
#include "support/unicode.h"

namespace tessvar::render {

std::string_view FormatName(OutputFormat format) {
  switch (format) {
    case OutputFormat::Auto: return kFormatAuto;
    case OutputFormat::CSV: return kFormatCSV;
    case OutputFormat::Excel: return kFormatExcel;
    case OutputFormat::Expanded: return kFormatExpanded;
    case OutputFormat::Table: return kFormatTable;
    case OutputFormat::JSON: return kFormatJSON;
  }
  // Reached only by a value outside the enumerators. Leaving `default` out of the switch lets a
  // compiler warn when a new format is not handled.
  return kFormatAuto;
}

std::optional<OutputFormat> LookupFormat(std::string_view typed) {
  const std::string lower = support::ToLower(typed);
  if (lower.empty() || lower == "auto") return OutputFormat::Auto;
  if (lower == "csv") return OutputFormat::CSV;
  if (lower == "json") return OutputFormat::JSON;
  if (lower == "excel" || lower == "xls") return OutputFormat::Excel;
  if (lower == "table") return OutputFormat::Table;
  if (lower == "expanded" || lower == "vertical" || lower == "pg") return OutputFormat::Expanded;
  return std::nullopt;
}

std::string ParseFormat(std::string_view name) {
  return std::string(FormatName(LookupFormat(name).value_or(OutputFormat::Auto)));
}

support::Error UnknownFormatError(std::string_view name) {
  return support::NewError("不支持的输出格式 " + support::Quote(name) +
                           "，可选: auto, csv, excel, expanded, table, json");
}

support::Result<std::string> ParseFormatStrict(std::string_view name) {
  if (auto canonical = LookupFormat(name)) return std::string(FormatName(*canonical));
  return UnknownFormatError(name);
}

// kind() alone cannot tell a chosen "auto" from a mistake: "foo" gives Auto with known_ false,
// while an empty text gives Auto with known_ true.
FormatChoice::FormatChoice(std::string typed) : text_(std::move(typed)) {
  const std::optional<OutputFormat> found = LookupFormat(text_);
  known_ = found.has_value();
  kind_ = found.value_or(OutputFormat::Auto);
}

std::ostream& operator<<(std::ostream& os, const FormatChoice& f) { return os << f.text(); }

}  // namespace tessvar::render
