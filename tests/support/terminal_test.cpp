// Control characters in text meant for a terminal.
#include "support/terminal.h"

#include <gtest/gtest.h>

#include <sstream>

namespace tessvar::support {
namespace {

TEST(EscapeControlsTest, OnlyControlsAreWrittenVisibly) {
  struct Case {
    std::string in, want;
  };
  const Case cases[] = {
      {"\x1b]0;TITLE\x07\x1b[2J", "\\x1b]0;TITLE\\x07\\x1b[2J"},
      {"a\tb\nc\rd", "a\tb\nc\\x0dd"},
      {std::string("nul\0x", 5), "nul\\x00x"},
      {"del\x7f", "del\\x7f"},
      {"csi \xc2\x9b"
       "31m",
       "csi \\u009b31m"},
      {"lone \x9b byte", "lone \\x9b byte"},
      {"中文 \xe4\xb8\x80 é \\x1b", "中文 \xe4\xb8\x80 é \\x1b"},
      {"bad \xff\xfe kept", "bad \xff\xfe kept"},
  };
  for (const Case& c : cases) EXPECT_EQ(EscapeControls(c.in), c.want) << c.in;
}

TEST(EscapeControlsTest, StreamsThatAreNoTerminalGetTheBytes) {
  std::ostringstream file;
  EXPECT_FALSE(IsTerminal(file));
  // A string stream is no terminal, so the ESC byte arrives unescaped.
  EXPECT_EQ(ForTerminal(file, "\x1b[2J"), "\x1b[2J");
}

}  // namespace
}  // namespace tessvar::support
