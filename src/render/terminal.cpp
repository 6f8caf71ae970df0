// The formats meant for reading at a terminal: auto, table and expanded, and
// the printing of write results.
#include <algorithm>
#include <string>

#include "render/tabular_internal.h"
#include "support/compiler.h"
#include "support/json.h"
#include "support/terminal.h"
#include "support/unicode.h"

namespace tessvar::render {

namespace {

// The widths below count columns as displayWidth does, with every non-ASCII rune taking two, so a
// limit of 40 admits 40 ASCII letters or 20 Chinese characters.
constexpr size_t kAutoCellMax = 40;
// Keep this limit and the row limit even: buildDisplayIndices keeps limit / 2 entries at each end,
// while the closing note of auto reports C - 10 and R - 20 as omitted. A limit of 11 would keep 10
// columns, and the note would be one short.
constexpr size_t kAutoColumnLimit = 10;
constexpr size_t kAutoRowLimit = 20;
constexpr size_t kTableColumnMax = 40;
constexpr size_t kExpandedCellMax = 80;
constexpr std::string_view kEllipsis = "...";

// Uses the same rule as displayWidth, undecodable bytes included, so that what cutToWidth adds up
// agrees with what the padding measures later.
size_t RuneWidth(const support::DecodedRune& d) { return d.valid && d.rune < 0x80 ? 1 : 2; }

// The header lines of a table: HeaderRows when given, else Headers alone.
const std::vector<std::vector<std::string>>& HeaderLines(const TabularData& t,
                                                         std::vector<std::vector<std::string>>& storage) {
  // The result refers either into the table or into `storage`, so the caller must keep both alive
  // while it uses the lines.
  if (!t.HeaderRows.empty()) return t.HeaderRows;
  storage.assign(1, t.Headers);
  return storage;
}

// The opening of the table and expanded formats: the title (underlined when
// asked), the summary lines, and "(no data)" for an empty table. Returns
// false when the table is empty and nothing more is to be written.
bool WriteHeading(std::string& out, const TabularData& t, bool underline) {
  if (!t.Title.empty()) {
    out += t.Title;
    out += '\n';
    if (underline) {
      out.append(60, '=');
      out += '\n';
    }
  }
  for (const auto& item : t.Summary) {
    out += "  ";
    out += item.Key;
    out += ": ";
    out += item.Value;
    out += '\n';
  }
  if (!t.Summary.empty()) out += '\n';
  // Rows without headers count as empty too, because both formats take their number of columns
  // from Headers. The callers return on false, so the footer is left out as well.
  if (t.Headers.empty() || t.Rows.empty()) {
    out += "(no data)\n";
    return false;
  }
  return true;
}

void WriteFooter(std::string& out, const std::string& footer) {
  if (footer.empty()) return;
  out += '\n';
  out += footer;
  out += '\n';
}

// Needs at least as many widths as cells, as widths[j] is not checked; fewer cells are fine. The
// last cell is padded too, so lines can end in spaces.
void WritePaddedLine(std::string& out, const std::vector<std::string>& cells, const std::vector<size_t>& widths,
                     std::string_view sep) {
  for (size_t j = 0; j < cells.size(); ++j) {
    if (j > 0) out += sep;
    appendPadded(out, cells[j], widths[j]);
  }
  out += '\n';
}

}  // namespace

// ---- widths, padding, cutting ---------------------------------------------

size_t displayWidth(std::string_view text) {
  // ASCII bytes are counted without decoding and every other rune as two columns: "ab血" is 1 + 1 +
  // 2 = 4.
  size_t width = 0;
  for (size_t i = 0; i < text.size();) {
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      ++width;
      ++i;
      continue;
    }
    const support::DecodedRune d = support::DecodeRune(text, i);
    width += 2;
    // Moves on by at least one byte, so the loop ends even if the decoder reports size 0.
    i += d.size > 0 ? d.size : 1;
  }
  return width;
}

// Only ever adds spaces: a text wider than `width` is written whole and pushes the rest of its
// line to the right, so callers with a limit cut first.
void appendPadded(std::string& out, std::string_view text, size_t width) {
  out += text;
  const size_t w = displayWidth(text);
  if (w < width) out.append(width - w, ' ');
}

std::string padRight(std::string_view text, size_t width) {
  std::string out;
  appendPadded(out, text, width);
  return out;
}

// Three columns are reserved for the ellipsis: 12 ASCII letters with max 10 give 7 letters and
// "...". The arithmetic is signed because a max under 3 makes limit negative; the loop then stops
// at once and only the ellipsis is left.
std::string cutToWidth(std::string_view text, long max) {
  if (static_cast<long>(displayWidth(text)) <= max) return std::string(text);
  const long limit = max - 3;
  std::string out;
  long width = 0;
  for (size_t i = 0; i < text.size();) {
    const support::DecodedRune d = support::DecodeRune(text, i);
    const long w = static_cast<long>(RuneWidth(d));
    // A two-column rune is never split, so the result can be one column short of max: with max 40
    // the limit is 37, Chinese text stops after 18 runes (36 columns), and the ellipsis makes 39.
    if (width + w > limit) break;
    if (d.valid) {
      out.append(text.substr(i, d.size));
    } else {
      // An undecodable byte becomes the replacement character, which also measures two columns.
      // This happens only in text that is cut; text that fits is returned with its bytes
      // unchanged.
      support::AppendRune(out, support::kReplacementChar);
    }
    width += w;
    i += d.size > 0 ? d.size : 1;
  }
  out += kEllipsis;
  return out;
}

// Turns each break or tab into a backslash and a letter, which keeps a cell on one line.
// Backslashes already in the text are not doubled, so the result cannot be turned back reliably.
std::string foldLineBreaks(std::string_view text) {
  std::string line;
  line.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '\n': line += "\\n"; break;
      case '\r': line += "\\r"; break;
      case '\t': line += "\\t"; break;
      default: line += c;
    }
  }
  return line;
}

// Folding comes before measuring because it lengthens the text: 39 letters and a line break fold
// to 41 columns, so with max 40 the cell is cut to 37 letters and "...".
std::string truncateCell(std::string_view text, long max) {
  std::string line = foldLineBreaks(text);
  if (static_cast<long>(displayWidth(line)) <= max) return line;
  return cutToWidth(line, max);
}

// ---- terminal safety ------------------------------------------------------

std::optional<TabularData> escapedForTerminal(const TabularData& t, std::string_view format) {
  const bool folds = format != "table";  // auto and expanded fold cell line breaks
  bool changed = false;
  // Detects a change by length alone, which relies on EscapeControls never swapping a text for a
  // different one of the same length.
  auto shown = [&changed](std::string_view text) {
    std::string out = support::EscapeControls(text);
    changed = changed || out.size() != text.size();
    return out;
  };
  // Folds first, so line breaks and tabs in a folded cell do not count as a change; the auto and
  // expanded writers fold them again from the original anyway.
  auto cell = [&](std::string_view text) { return folds ? shown(foldLineBreaks(text)) : shown(text); };
  auto cells = [&](const std::vector<std::string>& line, bool folded) {
    std::vector<std::string> out;
    out.reserve(line.size());
    for (const auto& text : line) out.push_back(folded ? cell(text) : shown(text));
    return out;
  };
  // RawRows and SortRows are not carried over, so this copy is for printing only; sorting and
  // cutting have to happen before it is made.
  TabularData copy;
  copy.Title = shown(t.Title);
  for (const auto& item : t.Summary) copy.Summary.push_back({shown(item.Key), shown(item.Value)});
  // The expanded format prints its labels unfolded; auto cuts headers like
  // cells.
  const bool headersFold = format != "table" && format != "expanded";
  copy.Headers = cells(t.Headers, headersFold);
  for (const auto& line : t.HeaderRows) copy.HeaderRows.push_back(cells(line, headersFold));
  copy.HeaderAliases = t.HeaderAliases;
  copy.Rows.reserve(t.Rows.size());
  for (const auto& row : t.Rows) copy.Rows.push_back(cells(row, true));
  copy.Footer = shown(t.Footer);
  // No value means the table can be printed as it stands. The flag is final only here, once every
  // printed text has passed through `shown`.
  if (!changed) return std::nullopt;
  return copy;
}

// Lists the positions to print, with -1 marking the gap: 12 columns with limit 10 give 0 to 4, -1,
// 7 to 11.
std::vector<long> buildDisplayIndices(size_t count, size_t limit, bool elide) {
  std::vector<long> plan;
  const size_t half = limit / 2;
  // The second test keeps the two halves from overlapping when the caller asks for elision on a
  // short list.
  if (!elide || count <= 2 * half) {
    plan.reserve(count);
    for (size_t i = 0; i < count; ++i) plan.push_back(static_cast<long>(i));
    return plan;
  }
  plan.reserve(2 * half + 1);
  for (size_t i = 0; i < half; ++i) plan.push_back(static_cast<long>(i));
  plan.push_back(-1);
  for (size_t i = count - half; i < count; ++i) plan.push_back(static_cast<long>(i));
  return plan;
}

// Cells past `positions` are ignored and short lines count only for the cells they have; a column
// no line reaches keeps width 0.
std::vector<size_t> computeColWidths(const std::vector<std::vector<std::string>>& headerLines,
                                     const std::vector<std::vector<std::string>>& dataLines, size_t positions) {
  std::vector<size_t> widths(positions, 0);
  for (const auto* lines : {&headerLines, &dataLines}) {
    for (const auto& line : *lines) {
      for (size_t j = 0; j < line.size() && j < positions; ++j) {
        widths[j] = std::max(widths[j], displayWidth(line[j]));
      }
    }
  }
  return widths;
}

// Puts all items on one line, each followed by two spaces, the last one included.
void writeSummaryBlock(std::string& out, const std::vector<SummaryItem>& summary) {
  if (summary.empty()) return;
  for (const auto& item : summary) {
    out += item.Key;
    out += ": ";
    out += item.Value;
    out += "  ";
  }
  out += '\n';
}

// ---- auto -----------------------------------------------------------------

TESSVAR_GCC12_STRING_BOUNDS_BEGIN
void appendTabularAuto(Sink& sink, const TabularData& t) {
  std::string& out = sink.buf();
  const size_t C = t.Headers.size();
  const size_t R = t.Rows.size();
  if (C == 0 || R == 0) {
    writeSummaryBlock(out, t.Summary);
    out += "(no data)\n";
    return;
  }
  const bool elideCols = C > kAutoColumnLimit;
  const bool elideRows = R > kAutoRowLimit;
  // Headers and rows follow the same column plan, which puts the gap marker in the same column for
  // both. D counts that marker: 12 columns print as 11 positions.
  const std::vector<long> cols = buildDisplayIndices(C, kAutoColumnLimit, elideCols);
  const std::vector<long> rows = buildDisplayIndices(R, kAutoRowLimit, elideRows);
  const size_t D = cols.size();

  std::vector<std::vector<std::string>> storage;
  std::vector<std::vector<std::string>> headerLines;
  for (const auto& line : HeaderLines(t, storage)) {
    std::vector<std::string> cells;
    for (long c : cols) {
      if (c < 0) {
        cells.emplace_back(kEllipsis);
      } else if (static_cast<size_t>(c) < line.size()) {
        cells.push_back(truncateCell(line[static_cast<size_t>(c)], kAutoCellMax));
      }
    }
    headerLines.push_back(std::move(cells));
  }

  std::vector<std::vector<std::string>> dataLines;
  dataLines.reserve(rows.size());
  for (long r : rows) {
    std::vector<std::string> cells;
    cells.reserve(D);
    if (r < 0) {
      cells.assign(D, std::string(kEllipsis));
    } else {
      const auto& row = t.Rows[static_cast<size_t>(r)];
      for (long c : cols) {
        if (c < 0) {
          cells.emplace_back(kEllipsis);
        } else if (static_cast<size_t>(c) < row.size()) {
          cells.push_back(truncateCell(row[static_cast<size_t>(c)], kAutoCellMax));
        } else {
          // A row shorter than the headers gets empty cells, so every data line has D cells and
          // the later ones stay under their headers.
          cells.emplace_back();
        }
      }
    }
    dataLines.push_back(std::move(cells));
  }

  // Measured after the cells are cut, so no column is wider than kAutoCellMax.
  const std::vector<size_t> widths = computeColWidths(headerLines, dataLines, D);
  for (const auto& line : headerLines) WritePaddedLine(out, line, widths, "  ");
  for (const auto& line : dataLines) WritePaddedLine(out, line, widths, "  ");

  out += "\n---\n";
  writeSummaryBlock(out, t.Summary);
  // Gives the size of the table as received, not of the excerpt: 12 columns are reported as 12,
  // with 2 omitted.
  out += "[" + std::to_string(R) + " rows x " + std::to_string(C) + " columns]";
  if (elideCols || elideRows) {
    std::vector<std::string> parts;
    if (elideCols) parts.push_back("省略 " + std::to_string(C - kAutoColumnLimit) + " 列");
    if (elideRows) parts.push_back("省略 " + std::to_string(R - kAutoRowLimit) + " 行");
    out += " (已精简, " + support::Join(parts, ", ") + ")";
  }
  out += '\n';
  out += "完整数据: -f json | jq、-f csv 或 -f excel\n";
  WriteFooter(out, t.Footer);
}
TESSVAR_GCC12_STRING_BOUNDS_END

// ---- table ----------------------------------------------------------------

void appendTabularTable(Sink& sink, const TabularData& t) {
  std::string& out = sink.buf();
  if (!WriteHeading(out, t, true)) return;
  const size_t C = t.Headers.size();
  std::vector<std::vector<std::string>> storage;
  const auto& headerLines = HeaderLines(t, storage);

  // Every row is measured before the first line is written, since one wide cell in the last row
  // widens its column everywhere. A column that has reached 40 is not measured further.
  std::vector<size_t> widths(C, 0);
  for (const auto* lines : {&headerLines, &t.Rows}) {
    for (const auto& line : *lines) {
      for (size_t j = 0; j < line.size() && j < C; ++j) {
        if (widths[j] < kTableColumnMax) {
          widths[j] = std::min(kTableColumnMax, std::max(widths[j], displayWidth(line[j])));
        }
      }
    }
  }

  auto writeLine = [&](const std::vector<std::string>& line) {
    // Runs over the headers' column count, not the line's: missing cells become blanks and surplus
    // cells are dropped.
    for (size_t j = 0; j < C; ++j) {
      if (j > 0) out += " | ";
      const std::string_view cell = j < line.size() ? std::string_view(line[j]) : std::string_view();
      // True only for columns capped at 40, as any other column is at least as wide as its widest
      // cell. The padding fills the column a cut may leave free before a two-column rune.
      if (displayWidth(cell) > widths[j]) {
        appendPadded(out, cutToWidth(cell, static_cast<long>(widths[j])), widths[j]);
      } else {
        appendPadded(out, cell, widths[j]);
      }
    }
    out += '\n';
    // `out` is still used after this call, so rowDone() must leave sink.buf() the same string
    // object. Header lines are reported here as well as rows.
    sink.rowDone();
  };

  for (const auto& line : headerLines) writeLine(line);
  for (size_t j = 0; j < C; ++j) {
    // As wide as the " | " between cells, which puts each cross under a bar.
    if (j > 0) out += "-+-";
    out.append(widths[j], '-');
  }
  out += '\n';
  for (const auto& row : t.Rows) writeLine(row);
  WriteFooter(out, t.Footer);
}

// ---- expanded -------------------------------------------------------------

void appendTabularExpanded(Sink& sink, const TabularData& t) {
  std::string& out = sink.buf();
  if (!WriteHeading(out, t, false)) return;
  size_t labelWidth = 0;
  // Labels come from Headers alone, even when HeaderRows is filled, and are printed uncut, so one
  // long header widens the label column of every record.
  for (const auto& h : t.Headers) labelWidth = std::max(labelWidth, displayWidth(h));
  for (size_t k = 0; k < t.Rows.size(); ++k) {
    const auto& row = t.Rows[k];
    out += "-[ RECORD " + std::to_string(k + 1) + " ]";
    out.append(40, '-');
    out += '\n';
    for (size_t j = 0; j < t.Headers.size(); ++j) {
      appendPadded(out, t.Headers[j], labelWidth);
      out += " | ";
      // A row without this cell still prints its label, with nothing after the bar.
      if (j < row.size()) out += truncateCell(row[j], kExpandedCellMax);
      out += '\n';
    }
    sink.rowDone();
  }
  WriteFooter(out, t.Footer);
}

// ---- write results --------------------------------------------------------

std::string RenderMutation(const MutationResult& r, std::string_view format) {
  if (format == "json") {
    support::OrderedJson obj = support::OrderedJson::object();
    obj["ok"] = r.OK;
    obj["action"] = r.Action;
    // From here on, empty and zero values are left out, so a consumer has to read a missing
    // "count" or "failed" as 0.
    if (!r.RowID.empty()) obj["rowId"] = r.RowID;
    if (r.Count != 0) obj["count"] = r.Count;
    if (r.Total != 0) obj["total"] = r.Total;
    if (r.Failed != 0) obj["failed"] = r.Failed;
    if (!r.Message.empty()) obj["message"] = r.Message;
    return support::WriteJson(obj) + "\n";
  }
  // In every format but json a message replaces the whole line; the row id and counts are not
  // printed.
  if (!r.Message.empty()) return r.Message + "\n";
  return "✓ " + r.Action + " 完成\n";
}

}  // namespace tessvar::render
