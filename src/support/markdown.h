// Pieces of the Markdown tables the program writes, shared by every writer
// so that a server text cannot split or end a table row.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tessvar::support {

// One header or cell text of a Markdown table: a line break ("\r\n", "\n"
// or "\r") as "<br>", "\" as "\\" and "|" as "\|". Without the backslash
// rule a text ending in "\" would escape the escape of a following "|".
std::string MarkdownTableCell(std::string_view text);

// One table line, "| a | b |", every text written by MarkdownTableCell; no
// line break at the end.
std::string MarkdownTableRow(const std::vector<std::string>& cells);

}  // namespace tessvar::support
