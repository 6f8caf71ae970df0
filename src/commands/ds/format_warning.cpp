/*
 * Looks through the preview for string columns whose texts follow a number, percent or duration
 * pattern and writes one warning for each. buildDatasetPreviewFormatWarnings drives it: it picks
 * the string columns, gathers the texts at the same position in each row, has them classified and
 * words the result. A column without usable samples or without a class stays silent.
 */
#include "commands/ds/format_warning.h"

#include <re2/re2.h>

#include <fmt/format.h>

#include "support/textfmt.h"
#include "support/unicode.h"

namespace tessvar::commands::ds {

using support::Json;

namespace {

// Compiled once for the whole run; each must match a sample whole.
struct SamplePatterns {
  // Takes "12", "-3.5" and ".5", but not "5.", "1,234" or "1e5".
  re2::RE2 number{R"(^[+-]?(?:\d+(?:\.\d+)?|\.\d+)$)"};
  re2::RE2 percent{R"(^[+-]?(?:\d+(?:\.\d+)?|\.\d+)%$)"};
  // The group repeats, so "1小时30分钟" matches as two number and unit pairs. A trailing number
  // without a unit does not match.
  re2::RE2 duration{R"(^(?:[+-]?(?:\d+(?:\.\d+)?|\.\d+)\s*(?:天|小时|时|分钟|分|秒)\s*)+$)"};
};

const SamplePatterns& samplePatterns() {
  static const SamplePatterns kPatterns;
  return kPatterns;
}

}  // namespace

// The comparison is exact apart from letter case: "varchar" is a string type, "VARCHAR(20)" is
// not.
bool isStringField(const Json& column) {
  const std::string type = support::ToUpper(firstColumnString(column, {"fdType", "dataType", "type"}));
  if (type.empty()) return true;
  return type == "STRING" || type == "VARCHAR" || type == "CHAR" || type == "TEXT" || type == "LONGTEXT";
}

std::vector<std::string> sampledColumnStrings(const Json& rows, size_t index) {
  std::vector<std::string> samples;
  if (!rows.is_array()) return samples;
  for (const Json& row : rows) {
    // Rows too short for the index and cells that are not JSON strings are passed over, so a real
    // JSON number does not become a sample.
    if (!row.is_array() || index >= row.size() || !row[index].is_string()) continue;
    std::string_view text = support::TrimSpace(row[index].get_ref<const std::string&>());
    if (!text.empty()) samples.emplace_back(text);
  }
  return samples;
}

bool firstMatchingSample(const std::vector<std::string>& samples, const re2::RE2& pattern, std::string* out) {
  for (const std::string& s : samples) {
    if (re2::RE2::FullMatch(s, pattern)) {
      *out = s;
      return true;
    }
  }
  return false;
}

bool allSamplesMatch(const std::vector<std::string>& samples, const re2::RE2& pattern) {
  // An empty list would otherwise pass as a match, and the number class then reads
  // samples.front().
  if (samples.empty()) return false;
  for (const std::string& s : samples) {
    if (!re2::RE2::FullMatch(s, pattern)) return false;
  }
  return true;
}

// One hit is enough for percent and duration, while a number needs all samples to agree: "12%"
// with "n/a" is a percentage, "12" with "n/a" has no class. The percent test comes first and wins
// in a column that mixes both.
bool classifyFormattedStringSamples(const std::vector<std::string>& samples, SampleClass* out) {
  const SamplePatterns& p = samplePatterns();
  std::string sample;
  if (firstMatchingSample(samples, p.percent, &sample)) {
    *out = {"百分比格式字符串", "先去除 %，并确认业务语义是 27.69 还是 0.2769", sample};
    return true;
  }
  if (firstMatchingSample(samples, p.duration, &sample)) {
    *out = {"中文时长格式字符串", "解析为明确数值单位（如分钟或秒）后再声明数值类型", sample};
    return true;
  }
  if (allSamplesMatch(samples, p.number)) {
    *out = {"纯数字字符串", "确认该字段不是编码/ID 后再 cast 为数值类型", samples.front()};
    return true;
  }
  return false;
}

std::string firstColumnString(const Json& object, const std::vector<std::string_view>& keys) {
  for (std::string_view key : keys) {
    const std::string* v = support::JsonStringMember(object, key);
    if (v == nullptr) continue;
    std::string_view trimmed = support::TrimSpace(*v);
    if (!trimmed.empty()) return std::string(trimmed);
  }
  return "";
}

std::vector<std::string> buildDatasetPreviewFormatWarnings(const Json& preview) {
  std::vector<std::string> warnings;
  const Json* columns = support::JsonMember(preview, "columns");
  const Json* rows = support::JsonMember(preview, "preview");
  if (columns == nullptr || rows == nullptr || !columns->is_array() || !rows->is_array() || columns->empty() ||
      rows->empty()) {
    return warnings;
  }
  // i runs over the full column list, skipped entries included, because it is also the position of
  // the cell in each row.
  for (size_t i = 0; i < columns->size(); ++i) {
    const Json& column = (*columns)[i];
    if (!column.is_object() || !isStringField(column)) continue;
    const std::vector<std::string> samples = sampledColumnStrings(*rows, i);
    if (samples.empty()) continue;
    SampleClass found;
    if (!classifyFormattedStringSamples(samples, &found)) continue;
    std::string name = firstColumnString(column, {"alias", "showName", "displayName", "name", "columnName", "title"});
    if (name.empty()) name = "Unknown";
    warnings.push_back(fmt::format("字段 {} 声明为 STRING，但预览样本包含{} {}；DWD 建层前请显式解析/转换，{}",
                                   support::Quote(name), found.kind, support::Quote(found.sample), found.advice));
  }
  return warnings;
}

}  // namespace tessvar::commands::ds
