// The formats meant for programs and spreadsheets (csv, excel, json) and the
// format dispatch.
#include <charconv>
#include <cmath>
#include <string>

#include "render/tabular_internal.h"
#include "support/json.h"
#include "support/terminal.h"
#include "support/unicode.h"

namespace tessvar::render {

// ---- output buffer --------------------------------------------------------

Sink::Sink(std::string& buf, std::ostream& os) : buf_(buf), os_(&os) { buf_.reserve(kFlushBytes + kFlushBytes / 4); }

// Uses os_ without a test, so it may be called only on a sink that has a stream.
void Sink::Drain() {
  os_->write(buf_.data(), static_cast<std::streamsize>(buf_.size()));
  buf_.clear();
}

// Writes what is left in the buffer. A sink without a stream keeps its text there for the caller,
// and a second call finds nothing to write.
void Sink::finish() {
  if (os_ != nullptr && !buf_.empty()) Drain();
}

namespace {

// The longest int64 text is 20 characters with its sign, so the buffer cannot be too small and the
// error code needs no check.
void AppendInt(std::string& out, int64_t v) {
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, res.ptr);
}

// The bytes of all display texts within the columns, a base for reserving
// the output at once instead of growing it by doubling.
size_t DisplayTextBytes(const TabularData& t) {
  size_t total = 0;
  const size_t C = t.Headers.size();
  for (const auto& row : t.Rows) {
    // Cells beyond the header count are left out, as the writers below drop them too.
    const size_t n = std::min(C, row.size());
    for (size_t j = 0; j < n; ++j) total += row[j].size();
  }
  return total;
}

// ---- csv ------------------------------------------------------------------

bool CSVFieldNeedsQuotes(std::string_view field) {
  if (field.empty()) return false;
  // PostgreSQL's COPY can read a bare \. as the end of the data, so this field is quoted.
  if (field == "\\.") return true;
  for (char c : field) {
    if (c == ',' || c == '"' || c == '\r' || c == '\n') return true;
  }
  // From here only the first character matters: leading white space asks for quotes, trailing
  // white space does not.
  const unsigned char first = static_cast<unsigned char>(field[0]);
  if (first < 0x80) {
    return first == ' ' || first == '\t' || first == '\n' || first == '\v' || first == '\f' || first == '\r';
  }
  // A first byte that does not decode is not taken for a space, so it asks for no quotes.
  const support::DecodedRune d = support::DecodeRune(field, 0);
  return d.valid && support::IsSpace(d.rune);
}

void AppendCSVField(std::string& out, std::string_view field) {
  if (!CSVFieldNeedsQuotes(field)) {
    out += field;
    return;
  }
  out += '"';
  size_t start = 0;
  for (size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '"') {
      // Copies the run up to and including the quote, then adds the second one, so a"b becomes
      // "a""b".
      out.append(field.substr(start, i + 1 - start));
      out += '"';
      start = i + 1;
    }
  }
  out.append(field.substr(start));
  out += '"';
}

// Writes exactly `count` fields whatever the row holds: with a count of 3, a row of just x gives
// "x,,", and cells past the third are dropped.
void AppendCSVRecord(std::string& out, const std::vector<std::string>& cells, size_t count) {
  for (size_t j = 0; j < count; ++j) {
    if (j > 0) out += ',';
    if (j < cells.size()) AppendCSVField(out, cells[j]);
  }
  out += '\n';
}

// ---- json -----------------------------------------------------------------

// Texts of plain printable ASCII need no escaping; everything else goes
// through the project's JSON writer.
void AppendJSONString(std::string& out, std::string_view s) {
  for (char ch : s) {
    const unsigned char c = static_cast<unsigned char>(ch);
    // One such byte hands the whole text to JsonQuote. Nothing has been appended before this
    // point, so the switch leaves no partial output behind.
    if (c < 0x20 || c >= 0x7f || c == '"' || c == '\\' || c == '<' || c == '>' || c == '&') {
      out += support::JsonQuote(s);
      return;
    }
  }
  out += '"';
  out += s;
  out += '"';
}

// A typed value; values without a JSON form (NaN, infinities, a malformed
// number literal) fall back to the display text.
void AppendJSONCell(std::string& out, const Cell& v, std::string_view display) {
  switch (v.kind()) {
    case Cell::Kind::Null: out += "null"; return;
    case Cell::Kind::Bool: out += v.boolValue() ? "true" : "false"; return;
    case Cell::Kind::Text: AppendJSONString(out, v.text()); return;
    case Cell::Kind::Number:
      // A valid literal is copied as it stands, which keeps digits a double could not hold.
      if (isJSONNumberLiteral(v.text())) {
        out += v.text();
        return;
      }
      break;
    case Cell::Kind::Float64:
      if (std::isfinite(v.float64Value())) {
        out += support::FormatJsonNumber(v.float64Value());
        return;
      }
      break;
    case Cell::Kind::Float32:
      if (std::isfinite(v.float32Value())) {
        out += formatJSONFloat32(v.float32Value());
        return;
      }
      break;
    case Cell::Kind::Int32: AppendInt(out, v.int32Value()); return;
    case Cell::Kind::Int64: AppendInt(out, v.int64Value()); return;
    case Cell::Kind::List:
    case Cell::Kind::Object: out += support::WriteJson(v.json()); return;
  }
  AppendJSONString(out, display);
}

}  // namespace

// Writes the header once, before the first batch that has rows. An empty batch leaves started_
// unset, so a result without rows produces no output, as in appendTabularCSV.
void CSVRowWriter::Append(std::string& out, const std::vector<std::vector<std::string>>& rows) {
  const size_t C = headers_.size();
  if (C == 0 || rows.empty()) return;
  if (!started_) {
    AppendCSVRecord(out, headers_, C);
    started_ = true;
  }
  for (const auto& row : rows) AppendCSVRecord(out, row, C);
}

void appendTabularCSV(Sink& sink, const TabularData& t) {
  const size_t C = t.Headers.size();
  // A table without rows gives no output, not even the header; the Excel and JSON writers still
  // write their frame.
  if (C == 0 || t.Rows.empty()) return;
  std::string& out = sink.buf();
  if (!sink.streaming()) {
    // One extra byte per field covers the commas and the line feed: 2 rows of 3 columns with 10
    // text bytes count as 16. The slack on top is for quotes and the header; this is an estimate,
    // and the string still grows if it is too low.
    const size_t base = DisplayTextBytes(t) + t.Rows.size() * C;
    out.reserve(out.size() + base + base / 32 + 64);
  }
  AppendCSVRecord(out, t.Headers, C);
  for (const auto& row : t.Rows) {
    AppendCSVRecord(out, row, C);
    sink.rowDone();
  }
}

// ---- excel ----------------------------------------------------------------

std::optional<std::string> excelNumberCell(const std::vector<Cell>* values, size_t index) {
  // An empty result tells writeExcelRow to write a text cell. The header row passes no values at
  // all, and a row may have fewer typed values than columns.
  if (values == nullptr || index >= values->size()) return std::nullopt;
  const Cell& v = (*values)[index];
  switch (v.kind()) {
    case Cell::Kind::Int32: return std::to_string(v.int32Value());
    case Cell::Kind::Int64: return std::to_string(v.int64Value());
    case Cell::Kind::Float64:
      if (!std::isfinite(v.float64Value())) return std::nullopt;
      return formatFloatPlain(v.float64Value());
    case Cell::Kind::Float32:
      if (!std::isfinite(v.float32Value())) return std::nullopt;
      return formatFloat32Plain(v.float32Value());
    case Cell::Kind::Number: {
      // A spreadsheet reads only finite decimal numbers; a literal spelling
      // an infinity or NaN stays a text cell.
      const std::optional<double> f = parseFloatText(v.text());
      // Parsing only checks the value; the literal is returned in its own spelling, so no digits
      // are lost.
      if (!f || !std::isfinite(*f)) return std::nullopt;
      return v.text();
    }
    default: return std::nullopt;
  }
}

namespace {

// The character range of XML 1.0: it leaves out surrogates, U+FFFE, U+FFFF and the control
// characters below U+0020 other than tab, line feed and carriage return.
bool IsXMLChar(char32_t r) {
  return r == 0x9 || r == 0xA || r == 0xD || (r >= 0x20 && r <= 0xD7FF) || (r >= 0xE000 && r <= 0xFFFD) ||
         (r >= 0x10000 && r <= 0x10FFFF);
}

// Appends `text` with every character XML 1.0 does not allow (and every
// undecodable byte) as U+FFFD and, when `escape`, the markup characters as
// entities. A carriage return is written as a character reference: XML
// readers turn a literal one into a line feed, which would change the cell.
void AppendXMLText(std::string& out, std::string_view text, bool escape) {
  for (size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      ++i;
      if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') {
        support::AppendRune(out, support::kReplacementChar);
        continue;
      }
      if (escape) {
        // `continue` here goes on with the loop over the text, so the entity stands in for the
        // character. Only `default` leaves the switch and reaches the plain append below.
        switch (c) {
          case '&': out += "&amp;"; continue;
          case '<': out += "&lt;"; continue;
          case '>': out += "&gt;"; continue;
          case '"': out += "&quot;"; continue;
          case '\'': out += "&apos;"; continue;
          case '\r': out += "&#13;"; continue;
          default: break;
        }
      }
      out += static_cast<char>(c);
      continue;
    }
    const support::DecodedRune d = support::DecodeRune(text, i);
    // Moves on by at least one byte, since a size of 0 would keep the loop at the same place for
    // good.
    const size_t size = d.size > 0 ? d.size : 1;
    if (d.valid && IsXMLChar(d.rune)) {
      out.append(text.substr(i, size));
    } else {
      support::AppendRune(out, support::kReplacementChar);
    }
    i += size;
  }
}

}  // namespace

// Replaces characters only. Markup characters and carriage returns stay as they are, so the result
// still needs escaping before it goes into XML.
std::string replaceInvalidXMLChars(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  AppendXMLText(out, text, false);
  return out;
}

std::string escapeExcelXML(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 8);
  AppendXMLText(out, text, true);
  return out;
}

// `texts` and `values` are matched by column index. A usable number in `values` wins over the
// text; a column with neither becomes an empty String cell, so later cells keep their column.
void writeExcelRow(std::string& out, const std::vector<std::string>& texts, size_t count,
                   const std::vector<Cell>* values) {
  out += "<Row>";
  for (size_t j = 0; j < count; ++j) {
    if (std::optional<std::string> number = excelNumberCell(values, j)) {
      out += "<Cell><Data ss:Type=\"Number\">";
      out += *number;
    } else {
      out += "<Cell><Data ss:Type=\"String\">";
      if (j < texts.size()) AppendXMLText(out, texts[j], true);
    }
    out += "</Data></Cell>";
  }
  out += "</Row>\n";
}

void appendTabularExcel(Sink& sink, const TabularData& t) {
  std::string& out = sink.buf();
  const size_t C = t.Headers.size();
  if (!sink.streaming()) {
    // The markup of one cell takes 43 bytes and that of a row 12 with its line feed; 48 per cell
    // leaves some room for entities.
    const size_t base = DisplayTextBytes(t) + t.Rows.size() * (C * 48 + 12);
    out.reserve(out.size() + base + base / 16 + 512);
  }
  out += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  out += "<?mso-application progid=\"Excel.Sheet\"?>\n";
  out +=
      "<Workbook xmlns=\"urn:schemas-microsoft-com:office:spreadsheet\""
      " xmlns:ss=\"urn:schemas-microsoft-com:office:spreadsheet\">\n";
  out += "<Worksheet ss:Name=\"Data\"><Table>\n";
  // Without typed values the headers are written as String cells, even a header that looks like a
  // number.
  if (C > 0) writeExcelRow(out, t.Headers, C, nullptr);
  for (size_t i = 0; i < t.Rows.size(); ++i) {
    // RawRows may be shorter than Rows; the rows past its end are written from their display
    // texts.
    writeExcelRow(out, t.Rows[i], C, i < t.RawRows.size() ? &t.RawRows[i] : nullptr);
    sink.rowDone();
  }
  out += "</Table></Worksheet></Workbook>\n";
}

// ---- json -----------------------------------------------------------------

void appendTabularJSON(Sink& sink, const TabularData& t) {
  std::string& out = sink.buf();
  const size_t C = t.Headers.size();
  std::vector<std::string> keys;
  keys.reserve(C);
  size_t keyBytes = 0;
  // Escapes the keys once for all rows and stores them with indent and colon, so the loop below
  // only copies them.
  for (const auto& h : t.Headers) {
    std::string k;
    AppendJSONString(k, h);
    k += ": ";
    keyBytes += k.size();
    keys.push_back("    " + k);
  }
  if (!sink.streaming()) {
    // The 8 bytes per column cover the indent (4), the comma and line feed (2) and a pair of
    // quotes (2). The 12 per row cover the lines with the braces and the separator, which take 10.
    const size_t base = DisplayTextBytes(t) + t.Rows.size() * (keyBytes + C * 8 + 12);
    out.reserve(out.size() + base + base / 16 + 8);
  }
  out += '[';
  if (!t.Rows.empty()) out += '\n';
  for (size_t i = 0; i < t.Rows.size(); ++i) {
    const auto& row = t.Rows[i];
    const std::vector<Cell>* typed = i < t.RawRows.size() ? &t.RawRows[i] : nullptr;
    if (i > 0) out += ",\n";
    out += "  {\n";
    // A short row leaves out its last keys instead of padding them as CSV does; extra cells are
    // dropped because they have no key.
    const size_t n = std::min(C, row.size());
    for (size_t j = 0; j < n; ++j) {
      if (j > 0) out += ",\n";
      out += keys[j];
      if (typed != nullptr && j < typed->size()) {
        AppendJSONCell(out, (*typed)[j], row[j]);
      } else {
        AppendJSONString(out, row[j]);
      }
    }
    out += "\n  }";
    sink.rowDone();
  }
  // Together with the line feed after the opening bracket this gives "[]" for no rows, and
  // otherwise a closing bracket on its own line.
  out += t.Rows.empty() ? "]" : "\n]";
}

// ---- dispatch -------------------------------------------------------------

namespace {

// Compares with the canonical names exactly, so an alias such as "xls" or another letter case ends
// in the auto layout. A caller with a typed name has to map it first.
void Dispatch(Sink& sink, const TabularData& table, std::string_view format) {
  if (format == "csv") {
    appendTabularCSV(sink, table);
  } else if (format == "json") {
    appendTabularJSON(sink, table);
  } else if (format == "excel") {
    appendTabularExcel(sink, table);
  } else if (format == "table") {
    appendTabularTable(sink, table);
  } else if (format == "expanded") {
    appendTabularExpanded(sink, table);
  } else {
    appendTabularAuto(sink, table);
  }
  // Needed after every writer: without it the last part of the output would stay in the buffer of
  // a stream sink.
  sink.finish();
}

// The writer is fixed at compile time. No finish() is needed, as the sink has only the string, and
// no terminal escaping takes place on this path.
template <void (*Append)(Sink&, const TabularData&)>
std::string RenderWith(const TabularData& table) {
  std::string out;
  Sink sink(out);
  Append(sink, table);
  return out;
}

}  // namespace

namespace {

// Dispatch, with the texts escaped first when a terminal format goes to a
// terminal.
void DispatchFor(Sink& sink, const TabularData& table, std::string_view format, bool terminal) {
  // These three are read by programs, so they go out unescaped even to a terminal. An unknown name
  // counts as a terminal format, in line with the fallback to auto in Dispatch.
  const bool machine = format == "csv" || format == "json" || format == "excel";
  if (terminal && !machine) {
    // No value means the table can be used as it is. The escaped copy lives until the Dispatch
    // call inside this block is done.
    if (auto escaped = escapedForTerminal(table, format)) {
      Dispatch(sink, *escaped, format);
      return;
    }
  }
  Dispatch(sink, table, format);
}

}  // namespace

// A string has no device to ask, so the caller says whether the text will end up on a terminal;
// the stream overload finds out by itself.
void RenderTabularTo(std::string& out, const TabularData& table, std::string_view format, bool terminal) {
  Sink sink(out);
  DispatchFor(sink, table, format, terminal);
}

void RenderTabularTo(std::ostream& os, const TabularData& table, std::string_view format) {
  // Declared before the sink, which keeps a reference to it.
  std::string buf;
  Sink sink(buf, os);
  DispatchFor(sink, table, format, support::IsTerminal(os));
}

std::string RenderTabular(const TabularData& table, std::string_view format, bool terminal) {
  std::string out;
  RenderTabularTo(out, table, format, terminal);
  return out;
}

std::string renderTabularAuto(const TabularData& t) { return RenderWith<appendTabularAuto>(t); }
std::string renderTabularTable(const TabularData& t) { return RenderWith<appendTabularTable>(t); }
std::string renderTabularExpanded(const TabularData& t) { return RenderWith<appendTabularExpanded>(t); }
std::string renderTabularCSV(const TabularData& t) { return RenderWith<appendTabularCSV>(t); }
std::string renderTabularExcel(const TabularData& t) { return RenderWith<appendTabularExcel>(t); }
std::string renderTabularJSON(const TabularData& t) { return RenderWith<appendTabularJSON>(t); }

}  // namespace tessvar::render
