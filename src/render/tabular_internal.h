// Building blocks shared by the table renderers, sorting and column
// selection. Not for use outside the package (tests excepted).
#pragma once

#include <cstddef>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "render/cell.h"
#include "render/tabular.h"

namespace tessvar::render {

// ---- output buffer --------------------------------------------------------

// Where a renderer writes: a string it appends to, optionally drained into a
// stream whenever a row ends and the buffer has grown past a threshold, so a
// huge table never needs its whole text in memory.
class Sink {
 public:
  explicit Sink(std::string& buf) : buf_(buf) {}
  Sink(std::string& buf, std::ostream& os);
  std::string& buf() { return buf_; }
  bool streaming() const { return os_ != nullptr; }
  // Called after each row.
  void rowDone() {
    if (os_ != nullptr && buf_.size() >= kFlushBytes) Drain();
  }
  // Writes out what is left (streaming only).
  void finish();

  static constexpr size_t kFlushBytes = 1 << 16;

 private:
  void Drain();
  std::string& buf_;
  std::ostream* os_ = nullptr;
};

void appendTabularAuto(Sink& sink, const TabularData& table);
void appendTabularTable(Sink& sink, const TabularData& table);
void appendTabularExpanded(Sink& sink, const TabularData& table);
void appendTabularCSV(Sink& sink, const TabularData& table);
void appendTabularExcel(Sink& sink, const TabularData& table);
void appendTabularJSON(Sink& sink, const TabularData& table);

// The table as a terminal format shows it there: every text with its
// control characters escaped, cells of the formats that fold line breaks
// (auto, expanded) folded first so that they keep their "\n" and "\r".
// nullopt when no text holds a control character.
std::optional<TabularData> escapedForTerminal(const TabularData& table, std::string_view format);

// ---- widths, padding, cutting ---------------------------------------------

// 1 per code point 0-127, 2 per other code point and per undecodable byte.
size_t displayWidth(std::string_view text);
// Appends `text` and blanks up to `width` display columns.
void appendPadded(std::string& out, std::string_view text, size_t width);
std::string padRight(std::string_view text, size_t width);
// Cuts to at most `max` columns with a trailing "..." (no line folding).
std::string cutToWidth(std::string_view text, long max);
// Line breaks and tabs folded into \n \r \t.
std::string foldLineBreaks(std::string_view text);
// Folds line breaks and tabs into \n \r \t, then cuts like cutToWidth.
std::string truncateCell(std::string_view text, long max);
// Positions to show: all of them, or (elided) the first limit/2, a gap (-1)
// and the last limit/2.
std::vector<long> buildDisplayIndices(size_t count, size_t limit, bool elide);
// The width of each of `positions` cell positions over all lines.
std::vector<size_t> computeColWidths(const std::vector<std::vector<std::string>>& headerLines,
                                     const std::vector<std::vector<std::string>>& dataLines, size_t positions);
// "key: value  " for every item on one line, then a line feed; nothing when
// there are no items.
void writeSummaryBlock(std::string& out, const std::vector<SummaryItem>& summary);

// ---- number texts ---------------------------------------------------------

// A whole text read as a 64-bit float: optional sign, digits with an optional
// decimal point and exponent, or "inf"/"infinity"/"nan" in any case. No
// blanks, separators or units; overflow is no number (underflow gives 0).
std::optional<double> parseFloatText(std::string_view text);
// True for the JSON number grammar.
bool isJSONNumberLiteral(std::string_view text);
// The shortest text that reads back as the same value, positional, never
// with an exponent (1e21 gives "1" and 21 zeros).
std::string formatFloatPlain(double v);
std::string formatFloat32Plain(float v);
// %v of a 32-bit float (exponent form below 1e-4 and from 1e6 on).
std::string formatFloat32(float v);
// JSON form of a 32-bit float (exponent form below 1e-6 and from 1e21 on).
std::string formatJSONFloat32(float v);

// ---- sorting and column lookup --------------------------------------------

// Position of `name` in `headers`: first exact match, else first match under
// simple case folding, else -1.
long headerIndex(const std::vector<std::string>& headers, std::string_view name);
// The sort key of cell (r, c): SortRows, else RawRows, else the display text.
Cell sortableCellValue(const TabularData& table, size_t r, size_t c);
// -1, 0 or 1: numerically when both keys are numbers (NaN equals every
// number), else by the bytes of their texts.
int compareValues(const Cell& a, const Cell& b);
std::optional<double> sortableFloat(const Cell& v);
std::string sortableString(const Cell& v);

// ---- excel ----------------------------------------------------------------

// The number text of typed value `index`, when it is a finite number.
std::optional<std::string> excelNumberCell(const std::vector<Cell>* values, size_t index);
// Appends <Row>...</Row> and a line feed: `count` cells taken from `texts`
// (missing ones empty), typed by `values` where given.
void writeExcelRow(std::string& out, const std::vector<std::string>& texts, size_t count,
                   const std::vector<Cell>* values);
std::string replaceInvalidXMLChars(std::string_view text);
std::string escapeExcelXML(std::string_view text);

}  // namespace tessvar::render
