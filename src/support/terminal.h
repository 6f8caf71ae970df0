// Text from the server (or from the user) shown on a terminal: control
// sequences in it must not reach the terminal, where ESC and OSC sequences
// could retitle the window, clear the screen or move the cursor. Output to
// files and pipes stays byte for byte as it is.
#pragma once

#include <iosfwd>
#include <string>
#include <string_view>

namespace tessvar::support {

// Whether `out` is the process's standard output or standard error and that
// descriptor is a terminal.
bool IsTerminal(const std::ostream& out);

// `s` with every C0 control character other than tab and line feed, DEL and
// every C1 control (U+0080 to U+009F) written visibly: "\x1b", "\x7f",
// "\u009b". A byte that is not part of valid UTF-8 in the C1 range is
// written as "\x9b". A backslash stays as it is.
std::string EscapeControls(std::string_view s);

// EscapeControls(s) when `out` is a terminal, otherwise `s` unchanged.
std::string ForTerminal(const std::ostream& out, std::string_view s);

}  // namespace tessvar::support
