/*
 * Pins the text of the terminal renderers and of the mutation result line, comparing whole outputs
 * or single lines with literals. Small inputs come from ExampleTable or are built in place, large
 * ones from Grid; Lines and Words take an output apart where its shape matters more than its
 * bytes. Width, cut and index helpers are tested by themselves, and the layout tests rest on their
 * rules: a non-ASCII character counts two columns and a cut cell ends in "...". The last tests
 * compare the dispatcher, the streaming form and the terminal form with the direct renderers.
 */
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "render/tabular.h"
#include "render/tabular_internal.h"

namespace tessvar::render {
namespace {

// Column widths here are 2 (from "id" and "22") and 5 (from "alpha"), so "name" takes one blank of
// padding. Several tests hold literals for this table, so a change here has to be carried into
// their expected texts.
TabularData ExampleTable() {
  TabularData t;
  t.Headers = {"id", "name"};
  t.Rows = {{"1", "alpha"}, {"22", "b"}};
  t.Summary = {{"source", "demo"}};
  return t;
}

// A table of `cols` columns "c1".."cN" and `rows` rows whose cells are
// "r<row>c<col>", numbered from 1.
TabularData Grid(size_t cols, size_t rows) {
  TabularData t;
  for (size_t c = 1; c <= cols; ++c) t.Headers.push_back("c" + std::to_string(c));
  for (size_t r = 1; r <= rows; ++r) {
    std::vector<std::string> row;
    // Each cell names its own row and column, so a test can read from the output which cells were
    // kept and which were elided.
    for (size_t c = 1; c <= cols; ++c) row.push_back("r" + std::to_string(r) + "c" + std::to_string(c));
    t.Rows.push_back(row);
  }
  return t;
}

// A final newline adds no empty last line, but blank lines inside the text are kept: "a\n\nb\n"
// gives "a", "", "b". The line counts in the tests below depend on this.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n') {
      lines.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  // Keeps a last line that has no newline of its own.
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

// The blank-separated words of a line.
std::vector<std::string> Words(const std::string& line) {
  std::vector<std::string> words;
  std::string cur;
  for (char c : line) {
    if (c == ' ') {
      // Runs of padding blanks produce no empty words, so the result does not depend on column
      // widths.
      if (!cur.empty()) words.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  if (!cur.empty()) words.push_back(cur);
  return words;
}

// Columns are joined by two blanks and the last one is padded too, hence the blank after "name"
// and the four after "b". A summary item is also followed by two blanks.
TEST(RenderAuto, WorkedExample) {
  EXPECT_EQ(renderTabularAuto(ExampleTable()),
            "id  name \n"
            "1   alpha\n"
            "22  b    \n"
            "\n"
            "---\n"
            "source: demo  \n"
            "[2 rows x 2 columns]\n"
            "完整数据: -f json | jq、-f csv 或 -f excel\n");
}

TEST(RenderAuto, FooterTitleAndNoSummary) {
  TabularData t = ExampleTable();
  t.Summary.clear();
  t.Title = "never printed";
  t.Footer = "注: 结束";
  // Same as the worked example without its summary line, plus the footer.
  std::string want = renderTabularAuto(ExampleTable());
  // 15 is the byte length of the erased line: "source: demo" is 12, then two blanks and the
  // newline. The "---" line stays even without a summary.
  want.erase(want.find("source: demo  \n"), 15);
  EXPECT_EQ(renderTabularAuto(t), want + "\n注: 结束\n");
}

// Without rows the headers, the count line and the footer are all left out; the summary still
// comes first if there is one.
TEST(RenderAuto, NoDataPrintsSummaryOnly) {
  TabularData t = ExampleTable();
  t.Rows.clear();
  t.Footer = "f";
  EXPECT_EQ(renderTabularAuto(t), "source: demo  \n(no data)\n");
  t.Summary.clear();
  EXPECT_EQ(renderTabularAuto(t), "(no data)\n");
  // A table with rows but no headers also counts as having no data.
  TabularData noHeaders;
  noHeaders.Rows = {{"x"}};
  EXPECT_EQ(renderTabularAuto(noHeaders), "(no data)\n");
}

// Up to 10 columns and 20 rows are shown whole. Beyond that the first and last 5 columns, or first
// and last 10 rows, remain around one gap. With 11 columns only c6 goes, so the header still has
// 11 words; with 12, c6 and c7 go. Likewise 21 and 30 rows both give 10 + 1 + 10 = 21 data lines,
// and just the count line tells how many were omitted.
TEST(RenderAuto, ElisionBoundaries) {
  const struct {
    size_t cols, rows;
    const char* countLine;
    std::vector<std::string> header;  // words of the header line
    size_t dataLines;
  } cases[] = {
      {10, 20, "[20 rows x 10 columns]", {"c1", "c2", "c3", "c4", "c5", "c6", "c7", "c8", "c9", "c10"}, 20},
      {11,
       20,
       "[20 rows x 11 columns] (已精简, 省略 1 列)",
       {"c1", "c2", "c3", "c4", "c5", "...", "c7", "c8", "c9", "c10", "c11"},
       20},
      {10,
       21,
       "[21 rows x 10 columns] (已精简, 省略 1 行)",
       {"c1", "c2", "c3", "c4", "c5", "c6", "c7", "c8", "c9", "c10"},
       21},
      {12,
       30,
       "[30 rows x 12 columns] (已精简, 省略 2 列, 省略 10 行)",
       {"c1", "c2", "c3", "c4", "c5", "...", "c8", "c9", "c10", "c11", "c12"},
       21},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.cols) + "x" + std::to_string(c.rows));
    const std::vector<std::string> lines = Lines(renderTabularAuto(Grid(c.cols, c.rows)));
    // One header line, the data lines, then four more: blank, "---", count and hint. This must be
    // an ASSERT, because the checks below index into the vector.
    ASSERT_EQ(lines.size(), 1 + c.dataLines + 4);
    EXPECT_EQ(Words(lines[0]), c.header);
    EXPECT_EQ(lines[1 + c.dataLines], "");
    EXPECT_EQ(lines[2 + c.dataLines], "---");
    EXPECT_EQ(lines[3 + c.dataLines], c.countLine);
    EXPECT_EQ(lines[4 + c.dataLines], "完整数据: -f json | jq、-f csv 或 -f excel");
  }
}

TEST(RenderAuto, ElidedRowsShowFirstTenGapLastTen) {
  const std::vector<std::string> lines = Lines(renderTabularAuto(Grid(11, 21)));
  std::vector<std::string> firstCells;
  for (size_t i = 1; i <= 21; ++i) firstCells.push_back(Words(lines[i]).front());
  const std::vector<std::string> want = {"r1c1",  "r2c1",  "r3c1",  "r4c1",  "r5c1",  "r6c1",  "r7c1",
                                         "r8c1",  "r9c1",  "r10c1", "...",   "r12c1", "r13c1", "r14c1",
                                         "r15c1", "r16c1", "r17c1", "r18c1", "r19c1", "r20c1", "r21c1"};
  EXPECT_EQ(firstCells, want);
  // The gap row has one "..." per shown column, padded like every cell.
  EXPECT_EQ(Words(lines[11]), std::vector<std::string>(11, "..."));
  // Widths: 5 for c1-c5 ("r10c1"), 3 for the gap, 5 for c7-c9, 6 for c10, c11.
  EXPECT_EQ(lines[11], "...    ...    ...    ...    ...    ...  ...    ...    ...    ...     ...   ");
  EXPECT_EQ(Words(lines[12]), (std::vector<std::string>{"r12c1", "r12c2", "r12c3", "r12c4", "r12c5", "...", "r12c7",
                                                        "r12c8", "r12c9", "r12c10", "r12c11"}));
}

// HeaderRows replace Headers as the printed header, while the column count still comes from
// Headers. A short header row ends at its last cell, but a short data row is padded to the full
// width of 2 + 2 + 2 + 2 + 3 = 11. The widths 2, 2 and 3 come from "g1", "g2" and "333".
TEST(RenderAuto, ShortHeaderRowAndShortDataRow) {
  TabularData t;
  t.Headers = {"a", "b", "c"};
  t.HeaderRows = {{"g1", "g2"}, {"a", "b", "c"}};
  t.Rows = {{"1"}, {"1", "2", "333"}};
  EXPECT_EQ(renderTabularAuto(t),
            "g1  g2\n"
            "a   b   c  \n"
            "1          \n"
            "1   2   333\n"
            "\n---\n[2 rows x 3 columns]\n完整数据: -f json | jq、-f csv 或 -f excel\n");
}

TEST(RenderAuto, CellsFoldedAndCut) {
  TabularData t;
  t.Headers = {"v"};
  t.Rows = {{"a\nb\tc\rd"}, {std::string(45, 'x')}};
  const std::vector<std::string> lines = Lines(renderTabularAuto(t));
  const std::string cut = std::string(37, 'x') + "...";
  // The cut cell is 37 + 3 = 40 wide, which sets the column width, so the one-character header
  // gets 39 blanks.
  EXPECT_EQ(lines[0], "v" + std::string(39, ' '));
  // Each line break or tab becomes two visible characters, so the folded cell is 10 wide and gets
  // 30 blanks.
  EXPECT_EQ(lines[1], "a\\nb\\tc\\rd" + std::string(30, ' '));
  EXPECT_EQ(lines[2], cut);
}

// A cell that fits in max is not shortened. Otherwise characters are kept while their width stays
// within max - 3, and "..." follows. With "é" the total is 20 + 2 + 19 = 41, so 20 + 2 + 15 = 37
// is kept. After 36 letters a bad byte would reach 38 and is dropped; after 35 it reaches exactly
// 37 and stays. Bad bytes in a cell that fits are passed through unchanged, and a max of 3 leaves
// room for the dots alone.
TEST(TruncateCell, CutsByDisplayWidth) {
  std::string cjk25;
  for (int i = 0; i < 25; ++i) cjk25 += "表";
  std::string cjk18;
  for (int i = 0; i < 18; ++i) cjk18 += "表";
  const struct {
    std::string in;
    long max;
    std::string want;
  } cases[] = {
      {std::string(40, 'a'), 40, std::string(40, 'a')},
      {std::string(41, 'a'), 40, std::string(37, 'a') + "..."},
      {std::string(45, 'a'), 40, std::string(37, 'a') + "..."},
      {cjk25, 40, cjk18 + "..."},  // 18*2 = 36, one narrower than 37
      {std::string(20, 'a') + "é" + std::string(19, 'b'), 40,
       std::string(20, 'a') + "é" + std::string(15, 'b') + "..."},
      // Undecodable bytes count 2 each and come out as U+FFFD.
      {std::string(36, 'a') + "\xff\xfe" + "zzz", 40, std::string(36, 'a') + "..."},
      {std::string(35, 'a') + "\xff" + "zzzzz", 40, std::string(35, 'a') + "\xEF\xBF\xBD" + "..."},
      {"\xff\xff", 4, "\xff\xff"},
      {"a\nb", 40, "a\\nb"},
      {"x\r\n\t", 40, "x\\r\\n\\t"},
      {"abcdefgh", 3, "..."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(truncateCell(c.in, c.max), c.want) << c.in;
  }
}

// Control characters are ASCII and count one each. An incomplete sequence counts two for each
// byte, so "\xe4\xb8" is 4 wide, while the complete three-byte character is 2.
TEST(DisplayWidth, AsciiOneEverythingElseTwo) {
  const struct {
    std::string in;
    size_t want;
  } cases[] = {
      {"", 0},  {"abc", 3}, {"\x7f\t", 2}, {"é", 2},        {"中文", 4},
      {"─", 2}, {"😀", 2},   {"\xff", 2},   {"\xe4\xb8", 4}, {"a\xe4\xb8\xad", 3},
  };
  for (const auto& c : cases) EXPECT_EQ(displayWidth(c.in), c.want) << c.in;
  EXPECT_EQ(padRight("中", 4), "中  ");
  // Padding never shortens: text wider than the column comes back whole.
  EXPECT_EQ(padRight("abcde", 3), "abcde");
}

// Indices count from 0 and -1 marks the gap. For 12 items and a maximum of 10, five are kept at
// each end, so 5 and 6 are missing.
TEST(BuildDisplayIndices, Plans) {
  EXPECT_EQ(buildDisplayIndices(3, 10, false), (std::vector<long>{0, 1, 2}));
  EXPECT_EQ(buildDisplayIndices(12, 10, true), (std::vector<long>{0, 1, 2, 3, 4, -1, 7, 8, 9, 10, 11}));
}

// Here the summary comes first, indented by two blanks. Cells are joined by " | ", so the rule
// under the header has width + 1 dashes on each side of the plus: 3 for "id" and 6 for "name".
TEST(RenderTable, WorkedExample) {
  EXPECT_EQ(renderTabularTable(ExampleTable()),
            "  source: demo\n"
            "\n"
            "id | name \n"
            "---+------\n"
            "1  | alpha\n"
            "22 | b    \n");
}

// Unlike the auto layout, a short header row is filled up with blank cells. Line breaks stay raw
// and count one column, so "a\nb" is 3 wide and gets one blank to match "long". A cell beyond the
// last header is dropped.
TEST(RenderTable, TitleFooterHeaderRowsAndRawLineBreaks) {
  TabularData t;
  t.Title = "标题";
  t.Headers = {"k", "v"};
  t.HeaderRows = {{"grp"}, {"k", "v"}};
  t.Rows = {{"a\nb", "x"}, {"long", "y", "ignored"}};
  t.Footer = "end";
  EXPECT_EQ(renderTabularTable(t), "标题\n" + std::string(60, '=') + "\n" +
                                       "grp  |  \n"
                                       "k    | v\n"
                                       "-----+--\n"
                                       "a\nb  | x\n"
                                       "long | y\n"
                                       "\nend\n");
}

// Text of width 50 or 60 is cut to fit 40. Eighteen wide characters and the dots make 39, so that
// cell still needs one blank.
TEST(RenderTable, WidthsCappedAtFortyAndCellsCut) {
  TabularData t;
  t.Headers = {"h"};
  std::string cjk;
  for (int i = 0; i < 30; ++i) cjk += "数";
  t.Rows = {{std::string(50, 'q')}, {cjk}, {"a\nb"}};
  const std::vector<std::string> lines = Lines(renderTabularTable(t));
  EXPECT_EQ(lines[0], "h" + std::string(39, ' '));
  EXPECT_EQ(lines[1], std::string(40, '-'));
  EXPECT_EQ(lines[2], std::string(37, 'q') + "...");
  std::string cjk18;
  for (int i = 0; i < 18; ++i) cjk18 += "数";
  EXPECT_EQ(lines[3], cjk18 + "... ");
  EXPECT_EQ(lines[4], "a");
  // The raw break counts as one column, so the cell is 3 wide and the 37 blanks all follow "b".
  EXPECT_EQ(lines[5], "b" + std::string(37, ' '));
}

TEST(RenderTable, NoData) {
  TabularData t = ExampleTable();
  t.Title = "T";
  t.Rows.clear();
  EXPECT_EQ(renderTabularTable(t), "T\n" + std::string(60, '=') + "\n  source: demo\n\n(no data)\n");
  // The expanded form prints the title without the line of "=" under it.
  EXPECT_EQ(renderTabularExpanded(t), "T\n  source: demo\n\n(no data)\n");
}

// Header names are padded to the widest one, here "name", but values are not padded, so lines end
// right after the value.
TEST(RenderExpanded, WorkedExample) {
  const std::string rule(40, '-');
  EXPECT_EQ(renderTabularExpanded(ExampleTable()),
            "  source: demo\n"
            "\n"
            "-[ RECORD 1 ]" +
                rule +
                "\n"
                "id   | 1\n"
                "name | alpha\n"
                "-[ RECORD 2 ]" +
                rule +
                "\n"
                "id   | 22\n"
                "name | b\n");
}

// Values are cut at 80 columns here instead of 40, so 77 letters and the dots remain. The name
// "名称" is 4 wide, which gives "v" and "w" three blanks of padding. A record with too few cells
// still lists each header, with an empty value.
TEST(RenderExpanded, LongShortAndFoldedCells) {
  TabularData t;
  t.Title = "T";
  t.Headers = {"名称", "v", "w"};
  t.Rows = {{std::string(100, 'z'), "a\nb"}};
  t.Footer = "F";
  EXPECT_EQ(renderTabularExpanded(t), "T\n-[ RECORD 1 ]" + std::string(40, '-') + "\n" + "名称 | " +
                                          std::string(77, 'z') + "...\n" +
                                          "v    | a\\nb\n"
                                          "w    | \n"
                                          "\nF\n");
}

// In JSON, ok and action are written even when false or empty, while the other fields appear once
// they are set.
TEST(RenderMutation, JsonAndText) {
  MutationResult r;
  r.OK = true;
  r.Action = "add";
  EXPECT_EQ(RenderMutation(r, "json"), "{\"ok\":true,\"action\":\"add\"}\n");
  EXPECT_EQ(RenderMutation(r, "table"), "✓ add 完成\n");
  // The format name is case-sensitive: "JSON" falls through to the text form.
  EXPECT_EQ(RenderMutation(r, "JSON"), "✓ add 完成\n");
  r.RowID = "r<1>";
  r.Count = 2;
  r.Total = 3;
  // A field is omitted for zero, not for negative values, so -1 is printed.
  r.Failed = -1;
  r.Message = "已更新";
  EXPECT_EQ(RenderMutation(r, "json"),
            "{\"ok\":true,\"action\":\"add\",\"rowId\":\"r\\u003c1\\u003e\",\"count\":2,"
            "\"total\":3,\"failed\":-1,\"message\":\"已更新\"}\n");
  // A message replaces the default text line entirely; the row id and the counts are not shown.
  EXPECT_EQ(RenderMutation(r, "auto"), "已更新\n");
  EXPECT_EQ(RenderMutation(MutationResult{}, "json"), "{\"ok\":false,\"action\":\"\"}\n");
  MutationResult bad;
  bad.Action = "del\xff";
  EXPECT_EQ(RenderMutation(bad, "json"), "{\"ok\":false,\"action\":\"del\\ufffd\"}\n");
}

TEST(RenderTabular, DispatchesOnExactNames) {
  const TabularData t = ExampleTable();
  EXPECT_EQ(RenderTabular(t, "table"), renderTabularTable(t));
  EXPECT_EQ(RenderTabular(t, "expanded"), renderTabularExpanded(t));
  EXPECT_EQ(RenderTabular(t, "csv"), renderTabularCSV(t));
  EXPECT_EQ(RenderTabular(t, "json"), renderTabularJSON(t));
  EXPECT_EQ(RenderTabular(t, "excel"), renderTabularExcel(t));
  // Unknown, empty and differently cased names fall back to the auto layout and raise no error.
  for (const char* other : {"auto", "", "xls", "CSV", "vertical"}) {
    EXPECT_EQ(RenderTabular(t, other), renderTabularAuto(t)) << other;
  }
}

TEST(RenderTabular, StreamingMatchesStringOutput) {
  TabularData t = Grid(7, 5000);
  // Typed cells exist for 100 of the 5000 rows and for two of the seven columns, so both paths
  // must also agree where RawRows runs out.
  t.RawRows.resize(100, {Cell::Int64(1), Cell::Float64(2.5)});
  for (const char* f : {"csv", "json", "excel", "table", "expanded", "auto"}) {
    std::ostringstream os;
    RenderTabularTo(os, t, f);
    EXPECT_EQ(os.str(), RenderTabular(t, f)) << f;
  }
  // The string overload appends and must keep what the target already holds.
  std::string appended = "prefix";
  RenderTabularTo(appended, t, "csv");
  EXPECT_EQ(appended, "prefix" + renderTabularCSV(t));
}

// On a terminal the reading formats show control characters escaped and
// measure the escaped text; the machine formats do not change.
TEST(RenderTabular, TerminalEscapesControlsAndKeepsTheLayout) {
  // The widest escaped cell is the line break one: "line" 4, "\x0d" 4, the raw newline 1 and
  // "next" 4 make 13. The header rule therefore has 14 dashes, and the red cell, 11 wide once
  // escaped, gets two blanks.
  TabularData t;
  t.Title = "T\x1b]0;x\x07";
  t.Summary = {{"筛选", "a\x1b[2J"}};
  t.Headers = {"name\x7f", "n"};
  t.Rows = {{"\x1b[31mred", "1"}, {"line\r\nnext", "22"}, {"plain", "3"}};
  t.Footer = "f\xc2\x9b";

  // Table: nothing folds, every text is escaped, columns fit the escapes.
  EXPECT_EQ(RenderTabular(t, "table", true), "T\\x1b]0;x\\x07\n" + std::string(60, '=') +
                                                 "\n  筛选: a\\x1b[2J\n\n"
                                                 "name\\x7f      | n \n"
                                                 "--------------+---\n"
                                                 "\\x1b[31mred   | 1 \n"
                                                 "line\\x0d\n"
                                                 "next | 22\n"
                                                 "plain         | 3 \n"
                                                 "\nf\\u009b\n");
  // Auto and expanded fold line breaks first, as they always do.
  const std::string autoText = RenderTabular(t, "auto", true);
  EXPECT_NE(autoText.find("line\\r\\nnext"), std::string::npos) << autoText;
  EXPECT_NE(autoText.find("\\x1b[31mred"), std::string::npos) << autoText;
  const std::string expanded = RenderTabular(t, "expanded", true);
  EXPECT_NE(expanded.find("name\\x7f | \\x1b[31mred\n"), std::string::npos) << expanded;
  EXPECT_NE(expanded.find("line\\r\\nnext"), std::string::npos) << expanded;
  // Looks for the raw bytes, since the escaped forms checked above could appear beside them.
  for (const std::string& text : {autoText, expanded}) {
    EXPECT_EQ(text.find('\x1b'), std::string::npos) << text;
    EXPECT_EQ(text.find('\r'), std::string::npos) << text;
  }

  for (const char* f : {"csv", "json", "excel"}) EXPECT_EQ(RenderTabular(t, f, true), RenderTabular(t, f)) << f;
  // Without controls the terminal output is the ordinary one.
  const TabularData clean = ExampleTable();
  for (const char* f : {"table", "auto", "expanded"}) {
    EXPECT_EQ(RenderTabular(clean, f, true), RenderTabular(clean, f)) << f;
  }
  // A stream that is no terminal gets the bytes as they are.
  std::ostringstream file;
  RenderTabularTo(file, t, "table");
  EXPECT_EQ(file.str(), RenderTabular(t, "table"));
}

}  // namespace
}  // namespace tessvar::render
