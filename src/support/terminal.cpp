/*
 * Makes control characters visible in text bound for a terminal. ForTerminal copies the text
 * unchanged unless IsTerminal accepts the stream; EscapeControls then tests ASCII bytes directly
 * and decodes the rest as UTF-8.
 */
#include "support/terminal.h"

#include <unistd.h>

#include <cstdio>
#include <iostream>

#include "support/unicode.h"

namespace tessvar::support {

bool IsTerminal(const std::ostream& out) {
  // Streams are matched by address, so any other stream object counts as no terminal, whatever it
  // writes to.
  if (&out == &std::cout) return ::isatty(STDOUT_FILENO) == 1;
  if (&out == &std::cerr || &out == &std::clog) return ::isatty(STDERR_FILENO) == 1;
  return false;
}

namespace {

void appendHex(std::string& out, const char* prefix, unsigned value, int digits) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%0*x", digits, value);
  out += prefix;
  out += buf;
}

}  // namespace

std::string EscapeControls(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      if ((c < 0x20 && c != '\t' && c != '\n') || c == 0x7f) {
        appendHex(out, "\\x", c, 2);
      } else {
        out += static_cast<char>(c);
      }
      ++i;
      continue;
    }
    DecodedRune r = DecodeRune(s, i);
    if (!r.valid) {
      // Other invalid bytes pass through as they are; either way only one byte is consumed, so
      // decoding resumes at the very next one.
      if (c >= 0x80 && c <= 0x9f) {
        appendHex(out, "\\x", c, 2);
      } else {
        out += static_cast<char>(c);
      }
      ++i;
      continue;
    }
    if (r.rune >= 0x80 && r.rune <= 0x9f) {
      appendHex(out, "\\u", static_cast<unsigned>(r.rune), 4);
    } else {
      out.append(s.substr(i, r.size));
    }
    i += r.size;
  }
  return out;
}

std::string ForTerminal(const std::ostream& out, std::string_view s) {
  if (!IsTerminal(out)) return std::string(s);
  return EscapeControls(s);
}

}  // namespace tessvar::support
