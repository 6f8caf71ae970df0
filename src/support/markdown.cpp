/*
 * Escapes cell text in one pass over its bytes and joins the cells into a row, whose only
 * unescaped pipes are its own separators.
 */
#include "support/markdown.h"

namespace tessvar::support {

std::string MarkdownTableCell(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 8);
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    switch (c) {
      case '\r':
        // Steps over the "\n" of a pair, so "a\r\nb" gives one "<br>", not two.
        if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
        out += "<br>";
        break;
      case '\n': out += "<br>"; break;
      case '\\': out += "\\\\"; break;
      case '|': out += "\\|"; break;
      default: out += c;
    }
  }
  return out;
}

std::string MarkdownTableRow(const std::vector<std::string>& cells) {
  std::string out = "| ";
  for (size_t i = 0; i < cells.size(); ++i) {
    if (i > 0) out += " | ";
    out += MarkdownTableCell(cells[i]);
  }
  // An empty list gives "|  |".
  return out + " |";
}

}  // namespace tessvar::support
