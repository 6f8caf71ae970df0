// Command-line flags bound to variables.
//
// A flag writes straight into the variable it was registered with; the
// registration stores the default into that variable, so a command builder
// that resets its option variables and registers its flags again starts
// clean. Parsing follows the conventions of GNU-style long options with
// one-letter short forms:
//   --name value, --name=value, -n value, -nvalue, -n=value,
//   bool flags without a value (or --name=false), short bools combined (-vb),
//   "--" ends the flags, flags may be interspersed with arguments.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "support/error.h"

namespace tessvar::cli {

enum class FlagKind { Bool, String, Int, Int64, Float64, StringArray, StringSlice };

class Flag {
 public:
  Flag(FlagKind kind, std::string name, std::string shorthand, std::string usage);

  const std::string& Name() const { return name_; }
  const std::string& Shorthand() const { return shorthand_; }
  const std::string& Usage() const { return usage_; }
  FlagKind Kind() const { return kind_; }
  // The default value in text form, as help shows it.
  const std::string& DefValue() const { return defValue_; }
  // True once the flag was given on the command line.
  bool Changed() const { return changed_; }
  bool Hidden() const { return hidden_; }
  bool Required() const { return required_; }
  // Bool flags take no value of their own ("--verbose" means true).
  bool TakesValue() const { return kind_ != FlagKind::Bool; }

  Flag& MarkHidden() {
    hidden_ = true;
    return *this;
  }
  Flag& MarkRequired() {
    required_ = true;
    return *this;
  }

  // Parses `value` into the bound variable and marks the flag changed.
  // Array flags append (the first occurrence replaces the default).
  support::Error Set(std::string_view value);
  // The current value in text form.
  std::string ValueString() const;
  // The type word shown in help ("string", "int", "strings", ...; empty for bools).
  std::string TypeName() const;
  // True when the default is the zero value of its type (then help shows no default).
  bool DefaultIsZero() const;

 private:
  friend class FlagSet;
  FlagKind kind_;
  std::string name_, shorthand_, usage_, defValue_;
  bool changed_ = false, hidden_ = false, required_ = false;
  std::function<support::Error(std::string_view, bool first)> set_;
  std::function<std::string()> get_;
};

// An ordered set of flags. Flags are owned here and keep their address.
class FlagSet {
 public:
  Flag& String(std::string* p, std::string name, std::string shorthand, std::string def, std::string usage);
  Flag& Bool(bool* p, std::string name, std::string shorthand, bool def, std::string usage);
  Flag& Int(int* p, std::string name, std::string shorthand, int def, std::string usage);
  Flag& Int64(int64_t* p, std::string name, std::string shorthand, int64_t def, std::string usage);
  Flag& Float64(double* p, std::string name, std::string shorthand, double def, std::string usage);
  // Repeatable; each occurrence is one whole value (commas are kept).
  Flag& StringArray(std::vector<std::string>* p, std::string name, std::string shorthand, std::vector<std::string> def,
                    std::string usage);
  // Repeatable; each occurrence is read as one comma-separated (CSV) record
  // and the values of all occurrences add up.
  Flag& StringSlice(std::vector<std::string>* p, std::string name, std::string shorthand, std::vector<std::string> def,
                    std::string usage);

  Flag* Lookup(std::string_view name) const;
  Flag* LookupShorthand(std::string_view shorthand) const;
  // Whether the named flag was given; false for an unknown name.
  bool Changed(std::string_view name) const;
  const std::vector<std::unique_ptr<Flag>>& All() const { return flags_; }
  bool Empty() const { return flags_.empty(); }

 private:
  Flag& add(std::unique_ptr<Flag> f);
  template <class T, class Parse, class Format>
  Flag& scalar(FlagKind kind, T* p, std::string name, std::string shorthand, T def, std::string usage, Parse parse,
               Format format);
  template <class Split>
  Flag& list(FlagKind kind, std::vector<std::string>* p, std::string name, std::string shorthand,
             std::vector<std::string> def, std::string usage, Split split);
  std::vector<std::unique_ptr<Flag>> flags_;
};

// Parses an integer the way base-prefixed literals read: an optional sign,
// then 0x/0X hex, 0o/0O or a leading 0 octal, 0b/0B binary, else decimal;
// underscores are allowed only between digits after a prefix. Errors read
// `parsing "x": invalid syntax` or `parsing "x": value out of range`.
support::Result<int64_t> ParseInteger(std::string_view s, int bits = 64);

// Reads one CSV record (comma-separated, double quotes with "" escapes).
support::Result<std::vector<std::string>> ReadCSVRecord(std::string_view s);

struct CSVReadOptions {
  // Blanks (Unicode white space) at the start of a field are skipped, also
  // before an opening quote.
  bool trimLeadingSpace = false;
  // Records may differ in their number of fields; otherwise every record
  // must have as many as the first.
  bool variableFieldCount = false;
};

// Reads every record of a CSV text, with the quoting rules of ReadCSVRecord;
// a quoted field may span lines, and empty lines hold no record.
support::Result<std::vector<std::vector<std::string>>> ReadCSVRecords(std::string_view s,
                                                                      const CSVReadOptions& opts = {});

}  // namespace tessvar::cli
