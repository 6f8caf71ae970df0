/*
 * Turns theme lists, query answers and insight answers into Markdown for display. Theme and query
 * data go straight to renderMarkdownTable. An insight answer is first searched for fenced chart
 * blocks; the JSON of each is decoded, its cells are formatted by the measure named like their
 * column, and the resulting table takes the place of the block. A block that cannot be decoded
 * stays in the text as it was, so a bad chart does not cost the user the rest of the answer. The
 * functions keep no state between calls.
 */
#include "askvane/markdown.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <map>

#include <fmt/format.h>

#include "support/markdown.h"
#include "support/textfmt.h"
#include "support/unicode.h"

namespace tessvar::askvane {

using support::Error;
using support::Json;
using support::Result;

namespace {

// Both markers include a line break: the opening one must end its line, and backticks close the
// block only at the start of a line.
constexpr std::string_view kBlockOpen = "```Quelliz.json\n";
constexpr std::string_view kBlockClose = "\n```";

std::string truncationNote(int64_t rowLimit) {
  // A limit of 0 is also what a chart block without "row_limit" has, so the note then names no row
  // count.
  if (rowLimit > 0) return fmt::format("结果已截断，仅展示前 {} 行。", rowLimit);
  return "结果已截断，仅展示部分数据。";
}

// The finite number a cell value stands for, if any.
std::optional<double> cellNumber(const Json& value) {
  if (value.is_number()) return support::JsonNumber(value);
  if (!value.is_string()) return std::nullopt;
  std::string_view text = support::TrimSpace(value.get_ref<const std::string&>());
  if (!support::IsPlainDecimal(text)) return std::nullopt;
  // from_chars accepts a leading minus but no plus, so "+5" would fail without this step.
  if (text.front() == '+') text.remove_prefix(1);
  double d = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), d);
  // The whole text must be consumed and the value must fit a double; otherwise the cell counts as
  // text and is shown unchanged.
  if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(d)) return std::nullopt;
  return d;
}

std::string fixedDecimals(double v, int decimals) {
  // Division by a very small number can overflow to infinity, so the value is checked again here.
  if (!std::isfinite(v)) return support::FormatFloat(v);
  // The first call only measures. For 3.14159 with two decimals it returns 4, the buffer gets 5
  // bytes for the terminating zero, and the final resize leaves "3.14".
  int n = std::snprintf(nullptr, 0, "%.*f", decimals, v);
  if (n <= 0) return support::FormatFloat(v);
  std::string out(static_cast<size_t>(n) + 1, '\0');
  std::snprintf(out.data(), out.size(), "%.*f", decimals, v);
  out.resize(static_cast<size_t>(n));
  return out;
}

// The members of a chart block that the table needs.
struct quellizBlock {
  // Cell i of a preview row belongs to columns[i], while formats are found by column name.
  std::vector<std::string> columns;
  std::vector<std::vector<Json>> preview;
  bool truncated = false;
  int64_t rowLimit = 0;
  std::map<std::string, NumberFormat> formats;
};

// Fills `out` from fieldFormat.numberFormat. An absent level is no error and leaves the defaults;
// a member of the wrong type is one, and `path` tells the reader where it sits.
Error decodeNumberFormat(const Json& metric, NumberFormat& out, const std::string& path) {
  auto fieldFormat = decode::Object(metric, "fieldFormat", path);
  if (!fieldFormat.ok()) return fieldFormat.error();
  if (*fieldFormat == nullptr) return {};
  std::string ffPath = path + ".fieldFormat";
  auto numberFormat = decode::Object(**fieldFormat, "numberFormat", ffPath);
  if (!numberFormat.ok()) return numberFormat.error();
  if (*numberFormat == nullptr) return {};
  const Json& nf = **numberFormat;
  std::string nfPath = ffPath + ".numberFormat";
  if (Error err = decode::Number(nf, "divideDataBy", out.DivideDataBy, nfPath)) return err;
  if (Error err = decode::Int(nf, "decimalPlaces", out.DecimalPlaces, nfPath)) return err;
  if (Error err = decode::String(nf, "suffix", out.Suffix, nfPath)) return err;
  if (Error err = decode::Bool(nf, "useThousandsSeparator", out.UseThousandsSeparator, nfPath)) return err;
  return {};
}

Result<quellizBlock> decodeQuellizBlock(std::string_view jsonText) {
  auto parsed = support::ParseJson(jsonText);
  if (!parsed.ok()) return parsed.error();
  const Json& root = *parsed;
  if (Error err = decode::RequireObject(root, "")) return err;
  quellizBlock b;
  // A JSON null yields an empty block, which convertQuellizBlock then refuses for its missing
  // columns.
  if (root.is_null()) return b;

  auto info = decode::Object(root, "data_info", "");
  if (!info.ok()) return info.error();
  if (*info != nullptr) {
    const Json& di = **info;
    auto columns = decode::List(di, "columns", "data_info");
    if (!columns.ok()) return columns.error();
    if (*columns != nullptr) {
      size_t i = 0;
      for (const Json& c : **columns) {
        std::string path = fmt::format("data_info.columns[{}]", i++);
        if (Error err = decode::RequireObject(c, path)) return err;
        std::string name;
        if (c.is_object()) {
          if (Error err = decode::String(c, "name", name, path)) return err;
        }
        // An entry without a name still adds an empty one. Skipping it would shift the later
        // columns against their cells.
        b.columns.push_back(std::move(name));
      }
    }
    if (Error err = decode::Rows(di, "preview", b.preview, "data_info")) return err;
    if (Error err = decode::Bool(di, "truncated", b.truncated, "data_info")) return err;
    // The optional keeps an absent "row_limit" apart from a given one; when absent, rowLimit stays
    // 0.
    std::optional<int64_t> limit;
    if (Error err = decode::Int(di, "row_limit", limit, "data_info")) return err;
    if (limit) b.rowLimit = *limit;
  }

  // viz_config.chartMeta.chartMain.zoneData.metric
  const Json* node = &root;
  std::string path;
  // Each step goes one object deeper, and `path` grows with it, as in "viz_config.chartMeta", for
  // error messages. The node pointers refer into `parsed`, which must outlive the walk.
  for (const char* key : {"viz_config", "chartMeta", "chartMain", "zoneData"}) {
    auto next = decode::Object(*node, key, path);
    if (!next.ok()) return next.error();
    // A chart without measure settings is still a valid table; its cells are just not formatted.
    if (*next == nullptr) return b;
    node = *next;
    path = path.empty() ? key : path + "." + key;
  }
  auto metrics = decode::List(*node, "metric", path);
  if (!metrics.ok()) return metrics.error();
  if (*metrics == nullptr) return b;
  size_t i = 0;
  for (const Json& m : **metrics) {
    std::string mpath = fmt::format("{}.metric[{}]", path, i++);
    if (Error err = decode::RequireObject(m, mpath)) return err;
    std::string name;
    NumberFormat format;
    if (m.is_object()) {
      if (Error err = decode::String(m, "name", name, mpath)) return err;
      if (Error err = decodeNumberFormat(m, format, mpath)) return err;
    }
    b.formats[name] = format;  // a later measure of the same name wins
  }
  return b;
}

}  // namespace

// ---------------------------------------------------------------------------
// Tables.

std::string renderMarkdownTable(const std::vector<std::string>& headers, const std::vector<std::vector<Json>>& rows) {
  std::vector<std::string> lines;
  lines.reserve(rows.size() + 2);
  lines.push_back(support::MarkdownTableRow(headers));
  std::string separator = "|";
  // Two headers build "|", " --- ", "| --- " and "|", which together read "| --- | --- |".
  for (size_t i = 0; i < headers.size(); ++i) separator += i == 0 ? " --- " : "| --- ";
  separator += "|";
  lines.push_back(std::move(separator));
  for (const auto& row : rows) {
    std::vector<std::string> cells;
    cells.reserve(headers.size());
    // The headers set the width: a short row is filled up with "-" and surplus cells are dropped,
    // so the table stays rectangular.
    for (size_t i = 0; i < headers.size(); ++i) {
      if (i >= row.size() || row[i].is_null()) {
        cells.emplace_back("-");
      } else {
        cells.push_back(support::FormatValue(row[i]));
      }
    }
    lines.push_back(support::MarkdownTableRow(cells));
  }
  return support::Join(lines, "\n");
}

// ---------------------------------------------------------------------------
// Answers.

std::string FormatThemeListMarkdown(const std::vector<Theme>& themes) {
  if (themes.empty()) return "当前没有可用主题。";
  std::vector<std::vector<Json>> rows;
  rows.reserve(themes.size());
  for (const Theme& t : themes) rows.push_back({Json(t.ID), Json(t.Name)});
  return renderMarkdownTable({"theme_id", "theme_name"}, rows);
}

// Builds the answer from up to four parts: the explanation, a note for an empty result, the table
// and the truncation note. Blank lines between them keep Markdown from joining a paragraph with
// the table.
std::string FormatQueryMarkdown(const QueryMessage* msg) {
  constexpr const char* kNothing = "查询已完成，但没有可展示的 markdown 内容。";
  if (msg == nullptr) return kNothing;
  std::vector<std::string> parts;
  std::string explain = support::TrimmedCopy(msg->Answer.Explain);
  if (!explain.empty()) parts.push_back(std::move(explain));
  const QueryResult& result = msg->QueryResult;
  // Without columns there is no table, and preview rows or a truncation mark are ignored.
  if (!result.Columns.empty()) {
    if (result.Preview.empty()) parts.emplace_back("查询结果为空。");
    std::vector<std::string> headers;
    headers.reserve(result.Columns.size());
    for (const QueryColumn& c : result.Columns) headers.push_back(c.Name);
    parts.push_back(renderMarkdownTable(headers, result.Preview));
    if (result.Truncated) parts.push_back(truncationNote(result.RowLimit));
  }
  if (parts.empty()) return kNothing;
  return support::Join(parts, "\n\n");
}

// The answer comes first, then the detail, then a fixed sentence. Only the answer has its chart
// blocks converted.
std::string FormatInsightMarkdown(const InsightPoll* poll) {
  if (poll != nullptr) {
    std::string answer = support::TrimmedCopy(poll->Answer);
    if (!answer.empty()) return convertQuellizBlocksToTables(answer);
    std::string detail = support::TrimmedCopy(poll->Detail);
    if (!detail.empty()) return detail;
  }
  return "分析已完成，但没有可展示的 markdown 内容。";
}

// ---------------------------------------------------------------------------
// Chart blocks.

std::string convertQuellizBlocksToTables(std::string_view text) {
  std::string out;
  // `pos` is the first byte not yet copied to the output. Each round moves it past a closed block,
  // so the loop ends.
  size_t pos = 0;
  while (true) {
    size_t start = text.find(kBlockOpen, pos);
    if (start == std::string_view::npos) break;
    size_t bodyStart = start + kBlockOpen.size();
    size_t close = text.find(kBlockClose, bodyStart);
    if (close == std::string_view::npos) break;  // unclosed: the rest stays as it is
    size_t end = close + kBlockClose.size();
    out.append(text.substr(pos, start - pos));
    auto table = convertQuellizBlock(text.substr(bodyStart, close - bodyStart));
    if (table.ok()) {
      out += *table;
    } else {
      // The copy runs from `start` to `end`, so the fences stay around the unconverted JSON.
      out.append(text.substr(start, end - start));
    }
    pos = end;
  }
  out.append(text.substr(pos));
  return out;
}

Result<std::string> convertQuellizBlock(std::string_view jsonText) {
  auto block = decodeQuellizBlock(jsonText);
  if (!block.ok()) return block.error();
  if (block->columns.empty()) return support::NewError("missing columns");
  std::vector<std::vector<Json>> rows;
  rows.reserve(block->preview.size());
  for (const auto& row : block->preview) {
    std::vector<Json> cells;
    cells.reserve(block->columns.size());
    for (size_t i = 0; i < block->columns.size(); ++i) {
      // The loop runs over the columns, so a row may be shorter or longer than them. A null cell
      // is passed on and becomes "-" in renderMarkdownTable.
      if (i >= row.size()) {
        cells.emplace_back("-");
        continue;
      }
      auto format = block->formats.find(block->columns[i]);
      // Only columns that share their name with a measure are formatted; others, such as
      // dimensions, keep their raw value even when it is a number.
      cells.push_back(format == block->formats.end() ? row[i] : formatNumber(row[i], format->second));
    }
    rows.push_back(std::move(cells));
  }
  std::string table = renderMarkdownTable(block->columns, rows);
  if (block->truncated) table += "\n\n" + truncationNote(block->rowLimit);
  return table;
}

// ---------------------------------------------------------------------------
// Numbers.

Json formatNumber(const Json& value, const NumberFormat& format) {
  // Text that is no plain number comes back untouched, without the suffix.
  std::optional<double> number = cellNumber(value);
  if (!number) return value;
  double v = *number;
  // 0 and 1 both mean no scaling, and skipping 0 avoids a division by zero. With a divisor of
  // 10000, thousands separators and the suffix "万", 12345678 becomes 1234.5678, then "1234.57",
  // then "1,234.57万".
  if (format.DivideDataBy != 0 && format.DivideDataBy != 1) v /= format.DivideDataBy;
  int64_t decimals = 2;
  if (format.DecimalPlaces && *format.DecimalPlaces >= 0) {
    // Absent or negative places fall back to two; larger requests are capped, which bounds the
    // length of the text.
    decimals = std::min(*format.DecimalPlaces, kMaxDecimalPlaces);
  }
  std::string text = fixedDecimals(v, static_cast<int>(decimals));
  if (format.UseThousandsSeparator) text = addThousandsSeparators(text);
  // The result is a JSON string, so the table shows these digits and does not format the number
  // again.
  return Json(text + format.Suffix);
}

std::string addThousandsSeparators(std::string_view text) {
  if (text.empty()) return std::string(text);
  std::string_view rest = text;
  std::string sign;
  // A lone "-" is not split here; it has no digits and is returned unchanged below.
  if (rest.front() == '-' && rest.size() > 1) {
    sign = "-";
    rest.remove_prefix(1);
  }
  size_t dot = rest.find('.');
  std::string_view intPart = rest.substr(0, dot);
  // The fraction keeps its dot and is put back as it was, so no commas get into the decimals.
  std::string_view fraction = dot == std::string_view::npos ? std::string_view() : rest.substr(dot);

  // The integer part must read as a signed 64-bit decimal integer.
  std::string_view digits = intPart;
  std::string innerSign;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    innerSign = std::string(1, digits.front());
    digits.remove_prefix(1);
  }
  if (digits.empty()) return std::string(text);
  for (char c : digits) {
    if (c < '0' || c > '9') return std::string(text);
  }
  // The plus sign is left out of the checked text because from_chars would refuse it; it returns
  // in the result, so "+1234" gives "+1,234".
  std::string check = (innerSign == "-" ? "-" : "") + std::string(digits);
  int64_t parsed = 0;
  auto [end, ec] = std::from_chars(check.data(), check.data() + check.size(), parsed);
  // The parsed value serves only as a range check. Digits beyond 64 bits, such as
  // 9223372036854775808, are returned without separators.
  if (ec != std::errc() || end != check.data() + check.size()) return std::string(text);

  std::string grouped;
  grouped.reserve(digits.size() + digits.size() / 3);
  for (size_t i = 0; i < digits.size(); ++i) {
    // A comma goes in wherever the digits left are a multiple of three. In "1234567" that is
    // before index 1, with six left, and index 4, with three left: "1,234,567". Index 0 is
    // excluded so that "123" gets no leading comma.
    if (i > 0 && (digits.size() - i) % 3 == 0) grouped.push_back(',');
    grouped.push_back(digits[i]);
  }
  return sign + innerSign + grouped + std::string(fraction);
}

}  // namespace tessvar::askvane
