// The table record every data-printing command fills, its sorting and column
// selection, and the renderers of the six output formats.
//
// Renderers are pure: they return the finished text, append it to a string,
// or stream it into an ostream given to them. They never fail.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "render/cell.h"
#include "support/error.h"

namespace tessvar::render {

struct SummaryItem {
  std::string Key;
  std::string Value;
};

// A table to print. Every field may be empty. Rows may be shorter or longer
// than Headers: cells are taken by column position, a missing cell counts as
// empty and a cell past the last column is not printed.
//
// Invariants kept by the callers: RawRows and SortRows are each empty or hold
// one list per row in the order of Rows; HeaderAliases is empty or exactly as
// long as Headers.
struct TabularData {
  std::string Title;                                 // table and expanded only
  std::vector<SummaryItem> Summary;                  // auto, table, expanded
  std::vector<std::string> Headers;                  // one name per column
  std::vector<std::vector<std::string>> HeaderRows;  // multi-line header (auto, table)
  std::vector<std::string> HeaderAliases;            // second name per column
  std::vector<std::vector<std::string>> Rows;        // display texts
  std::vector<std::vector<Cell>> RawRows;            // typed values (json, excel, sorting)
  std::vector<std::vector<Cell>> SortRows;           // sort keys only
  std::string Footer;                                // auto, table, expanded

  // Orders the rows (and RawRows, SortRows with them) by the column named
  // `column` (byte-exact, else case-folded match in Headers); stable in both
  // directions. An empty or unknown column leaves the table as it is.
  void SortBy(std::string_view column, bool desc);

  // Keeps the named columns (matched in Headers, then HeaderAliases) in the
  // order given; a column may be named twice. Returns the names that match
  // no column, in request order. When none matches, the table is unchanged.
  std::vector<std::string> FilterColumns(const std::vector<std::string>& names);

  // FilterColumns with the user-facing outcome: an empty text when every
  // name was found, a warning text when some were missing, an error (table
  // unchanged) when all were.
  support::Result<std::string> FilterColumnsStrict(const std::vector<std::string>& names);
};

// Column names made unique, in column order: a name not given out before
// keeps its text; a repeated one becomes "<name> [<n>]" with the smallest n
// from 2 up that is neither one of the names passed in nor given out
// already. A, A, A [2], A become A, A [3], A [2], A [4]. Name the columns of
// a table with it before any format is written, so that no two columns of
// a JSON record share a key.
std::vector<std::string> allocateUniqueHeaderNames(const std::vector<std::string>& names);

// The outcome of a write command.
struct MutationResult {
  bool OK = false;
  std::string Action;
  std::string RowID;
  int64_t Count = 0;
  int64_t Total = 0;
  int64_t Failed = 0;
  std::string Message;
};

// Renders the table in a canonical format name ("csv", "json", "excel",
// "table", "expanded"; anything else prints "auto"). Names are compared
// exactly: pass the result of ParseFormat.
//
// `terminal`: the text goes to a terminal. The formats meant for reading
// there (auto, table, expanded) then show control characters in the texts
// visibly escaped (support::EscapeControls) and measure the escaped texts,
// so that server text can neither drive the terminal nor break the layout.
// csv, json and excel are the same bytes either way.
std::string RenderTabular(const TabularData& table, std::string_view format, bool terminal = false);
// Appends the rendering to `out`.
void RenderTabularTo(std::string& out, const TabularData& table, std::string_view format, bool terminal = false);
// Streams the rendering into `os` through a bounded buffer; `terminal` is
// whether `os` is one (support::IsTerminal).
void RenderTabularTo(std::ostream& os, const TabularData& table, std::string_view format);

// The csv text of a table whose rows arrive in batches: the same bytes
// renderTabularCSV gives for all of them at once (the header record before
// the first row; nothing at all without columns or rows).
class CSVRowWriter {
 public:
  explicit CSVRowWriter(std::vector<std::string> headers) : headers_(std::move(headers)) {}
  // Appends the records of `rows` to `out`.
  void Append(std::string& out, const std::vector<std::vector<std::string>>& rows);

 private:
  std::vector<std::string> headers_;
  bool started_ = false;
};

// One line of compact JSON for "json"; otherwise the message, or
// "✓ <action> 完成".
std::string RenderMutation(const MutationResult& result, std::string_view format);

// The individual renderers.
std::string renderTabularAuto(const TabularData& table);
std::string renderTabularTable(const TabularData& table);
std::string renderTabularExpanded(const TabularData& table);
std::string renderTabularCSV(const TabularData& table);
std::string renderTabularExcel(const TabularData& table);
std::string renderTabularJSON(const TabularData& table);

}  // namespace tessvar::render
