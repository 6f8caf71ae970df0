#include "render/format.h"

#include <optional>

#include "support/textfmt.h"
#include "support/unicode.h"

namespace tessvar::render {

namespace {

std::optional<std::string_view> LookupFormat(std::string_view typed) {
  const std::string lower = support::ToLower(typed);
  if (lower.empty() || lower == "auto") return kFormatAuto;
  if (lower == "csv") return kFormatCSV;
  if (lower == "json") return kFormatJSON;
  if (lower == "excel" || lower == "xls") return kFormatExcel;
  if (lower == "table") return kFormatTable;
  if (lower == "expanded" || lower == "vertical" || lower == "pg") return kFormatExpanded;
  return std::nullopt;
}

}  // namespace

std::string ParseFormat(std::string_view name) { return std::string(LookupFormat(name).value_or(kFormatAuto)); }

support::Result<std::string> ParseFormatStrict(std::string_view name) {
  if (auto canonical = LookupFormat(name)) return std::string(*canonical);
  return support::NewError("不支持的输出格式 " + support::Quote(name) +
                           "，可选: auto, csv, excel, expanded, table, json");
}

}  // namespace tessvar::render
