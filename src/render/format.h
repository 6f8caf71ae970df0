// Output format names of the global --format flag.
#pragma once

#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

#include "support/error.h"

namespace tessvar::render {

// The canonical format names.
inline constexpr std::string_view kFormatAuto = "auto";
inline constexpr std::string_view kFormatCSV = "csv";
inline constexpr std::string_view kFormatExcel = "excel";
inline constexpr std::string_view kFormatExpanded = "expanded";
inline constexpr std::string_view kFormatTable = "table";
inline constexpr std::string_view kFormatJSON = "json";

// The formats those names stand for.
enum class OutputFormat { Auto, CSV, Excel, Expanded, Table, JSON };

// The canonical name of a format.
std::string_view FormatName(OutputFormat format);

// The format a typed name (any letter case, not trimmed; aliases "xls",
// "vertical", "pg") stands for; nothing for an unknown name. The empty
// name is "auto".
std::optional<OutputFormat> LookupFormat(std::string_view name);

// Maps a typed format name to its canonical name. Anything unknown gives "auto".
std::string ParseFormat(std::string_view name);

// Like ParseFormat, but an unknown name is an error. On error the caller
// falls back to "auto".
support::Result<std::string> ParseFormatStrict(std::string_view name);

// The error of an unknown format name, quoting the name as typed.
support::Error UnknownFormatError(std::string_view name);

// The --format value of a run: the text as the user typed it, kept for
// messages and for the few checks that compare it exactly, and the format
// it stands for, read once when the value is set (an unknown name stands
// for "auto").
class FormatChoice {
 public:
  FormatChoice() = default;
  FormatChoice(std::string typed);  // NOLINT(google-explicit-constructor): set like the text it holds
  FormatChoice(const char* typed) : FormatChoice(std::string(typed)) {}  // NOLINT(google-explicit-constructor)

  // The value as typed.
  const std::string& text() const { return text_; }
  // The format it stands for.
  OutputFormat kind() const { return kind_; }
  // Its canonical name.
  std::string name() const { return std::string(FormatName(kind_)); }
  // Whether the typed text named a known format.
  bool known() const { return known_; }

  // Compares the text as typed.
  friend bool operator==(const FormatChoice& a, std::string_view typed) { return a.text_ == typed; }
  friend std::ostream& operator<<(std::ostream& os, const FormatChoice& f);

 private:
  std::string text_;
  OutputFormat kind_ = OutputFormat::Auto;
  bool known_ = true;
};

}  // namespace tessvar::render
