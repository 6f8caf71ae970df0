/*
 * Parses flag values from text and binds them to the program's variables, and reads CSV text for
 * list flags and other callers. Registering a flag writes its default into the bound variable and
 * stores two closures in the Flag, one that parses and assigns and one that formats the current
 * value. Flag::Set goes through the first and records success, which list flags use to tell the
 * first occurrence from later ones. The parsers report failures as errors that quote the text, and
 * they leave the bound variable untouched.
 */
#include "cli/flags.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "support/textfmt.h"
#include "support/unicode.h"

namespace tessvar::cli {

using support::Error;
using support::NewError;
using support::Quote;
using support::Result;

namespace {

Error syntaxError(std::string_view s) { return NewError("parsing " + Quote(s) + ": invalid syntax"); }
Error rangeError(std::string_view s) { return NewError("parsing " + Quote(s) + ": value out of range"); }

// Matches these spellings exactly, so "yes" or "tRUE" is a syntax error.
Result<bool> parseBool(std::string_view s) {
  for (std::string_view t : {"1", "t", "T", "true", "TRUE", "True"})
    if (s == t) return true;
  for (std::string_view f : {"0", "f", "F", "false", "FALSE", "False"})
    if (s == f) return false;
  return syntaxError(s);
}

Result<double> parseFloat(std::string_view s) {
  std::string_view body = s;
  bool neg = false;
  if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
    neg = body[0] == '-';
    body.remove_prefix(1);
  }
  // The sign was removed by hand because from_chars takes no "+". It would accept a "-", so
  // without this test "+-5" would parse.
  if (body.empty() || body[0] == '+' || body[0] == '-') return syntaxError(s);
  std::string lower;
  for (char c : body) lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  if (lower == "inf" || lower == "infinity") {
    double inf = std::numeric_limits<double>::infinity();
    return neg ? -inf : inf;
  }
  if (lower == "nan") return std::numeric_limits<double>::quiet_NaN();
  double v = 0;
  auto [ptr, ec] = std::from_chars(body.data(), body.data() + body.size(), v);
  // The whole text has to be used up: "1.5x" stops at the x and is a syntax error, while "1e999"
  // is read to its end and is out of range.
  if (ptr != body.data() + body.size() || ec == std::errc::invalid_argument) return syntaxError(s);
  if (ec == std::errc::result_out_of_range) return rangeError(s);
  return neg ? -v : v;
}

// Entries are neither quoted nor escaped, so one entry "a,b" looks the same as the two entries "a"
// and "b".
std::string joinList(const std::vector<std::string>& v) {
  std::string out = "[";
  for (size_t i = 0; i < v.size(); ++i) {
    if (i) out += ",";
    out += v[i];
  }
  return out + "]";
}

}  // namespace

// Reads the magnitude as unsigned and applies the sign at the end. The caller must pass a width
// from 1 to 64, since the shifts below depend on it.
Result<int64_t> ParseInteger(std::string_view s, int bits) {
  std::string_view body = s;
  bool neg = false;
  if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
    neg = body[0] == '-';
    body.remove_prefix(1);
  }
  if (body.empty()) return syntaxError(s);
  int base = 10;
  bool prefixed = false;
  // A leading zero alone also means octal: "0755" is 493 and "08" is a syntax error. A single "0"
  // is too short for this branch and stays decimal.
  if (body.size() >= 2 && body[0] == '0') {
    char p = body[1];
    if (p == 'x' || p == 'X') base = 16, prefixed = true, body.remove_prefix(2);
    else if (p == 'o' || p == 'O') base = 8, prefixed = true, body.remove_prefix(2);
    else if (p == 'b' || p == 'B') base = 2, prefixed = true, body.remove_prefix(2);
    else base = 8, prefixed = true, body.remove_prefix(1);
  }
  // Underscores may only stand between digits (a 0x/0o/0b prefix counts as one).
  std::string digits;
  // Holds the class of the last character: '0' for a digit or prefix, '_' for an underscore, '^'
  // for the start. So "0x_1F" and "1_000" pass, while "_1", "1__0" and "1_" fail.
  char saw = prefixed ? '0' : '^';
  for (char c : body) {
    if (c == '_') {
      if (saw != '0') return syntaxError(s);
      saw = '_';
      continue;
    }
    digits += c;
    saw = '0';
  }
  if (saw == '_') return syntaxError(s);
  if (digits.empty()) return syntaxError(s);
  uint64_t mag = 0;
  auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), mag, base);
  if (ptr != digits.data() + digits.size() || ec == std::errc::invalid_argument) return syntaxError(s);
  const uint64_t limit = uint64_t{1} << (bits - 1);  // magnitude of the minimum
  // For 32 bits the limit is 2147483648, which is accepted with a minus sign and refused without
  // one.
  if (ec == std::errc::result_out_of_range || (neg && mag > limit) || (!neg && mag >= limit)) return rangeError(s);
  // The minimum is built by a shift because at 64 bits its magnitude does not fit int64_t, and
  // negating it would overflow. For 32 bits, shifting the 64-bit minimum right by 32 gives
  // -2147483648.
  if (neg) return mag == limit ? std::numeric_limits<int64_t>::min() >> (64 - bits) : -static_cast<int64_t>(mag);
  return static_cast<int64_t>(mag);
}

namespace {

// Reads the record that starts at s[i] and leaves `i` at the character that
// ended it (a line break, or the end of the text). Columns in errors count
// bytes from the record's start.
Result<std::vector<std::string>> readCSVRecordAt(std::string_view s, size_t& i, const CSVReadOptions& opts,
                                                 size_t line) {
  const size_t start = i;
  auto err = [&](size_t at, const char* what) {
    return NewError("parse error on line " + std::to_string(line) + ", column " + std::to_string(at - start + 1) +
                    ": " + what);
  };
  std::vector<std::string> out;
  while (true) {
    if (opts.trimLeadingSpace) {
      // Stops at a line break, so a blank last field does not run on into the next record.
      while (i < s.size() && s[i] != '\n') {
        support::DecodedRune d = support::DecodeRune(s, i);
        if (!d.valid || !support::IsSpace(d.rune)) break;
        i += d.size;
      }
    }
    std::string field;
    if (i < s.size() && s[i] == '"') {
      ++i;
      while (true) {
        if (i >= s.size()) return err(i, "extraneous or missing \" in quoted-field");
        if (s[i] == '"') {
          // A doubled quote stands for one quote character; a single one closes the field. Commas
          // and line breaks before the closing quote belong to the field.
          if (i + 1 < s.size() && s[i + 1] == '"') {
            field += '"';
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        field += s[i++];
      }
      // After the closing quote just a separator, a line ending or the end of the text may follow,
      // so "a"b is refused.
      if (i < s.size() && s[i] != ',' && s[i] != '\n' && s[i] != '\r')
        return err(i, "extraneous or missing \" in quoted-field");
    } else {
      while (i < s.size() && s[i] != ',' && s[i] != '\n') {
        if (s[i] == '"') return err(i, "bare \" in non-quoted-field");
        field += s[i++];
      }
      // Drops the carriage return of a CRLF ending; one in the middle of a field is kept.
      if (!field.empty() && field.back() == '\r' && (i >= s.size() || s[i] == '\n')) field.pop_back();
    }
    out.push_back(std::move(field));
    // Going round again after a comma makes "a," two fields, the second one empty.
    if (i < s.size() && s[i] == ',') {
      ++i;
      continue;
    }
    break;  // end of text or of the record
  }
  return out;
}

}  // namespace

Result<std::vector<std::string>> ReadCSVRecord(std::string_view s) {
  // Empty text gives no fields, where the reader below would give one empty field. Otherwise the
  // first record alone is returned: "a,b\nc" gives a and b.
  if (s.empty()) return std::vector<std::string>{};
  size_t i = 0;
  return readCSVRecordAt(s, i, {}, 1);
}

Result<std::vector<std::vector<std::string>>> ReadCSVRecords(std::string_view s, const CSVReadOptions& opts) {
  std::vector<std::vector<std::string>> records;
  size_t i = 0;
  size_t line = 1;
  while (i < s.size()) {
    // Empty lines hold no record.
    if (s[i] == '\n' || (s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n')) {
      i += s[i] == '\r' ? 2 : 1;
      ++line;
      continue;
    }
    const size_t start = i;
    auto record = readCSVRecordAt(s, i, opts, line);
    if (!record.ok()) return record.error();
    // The first record sets the width for the rest, unless variable counts are allowed.
    if (!opts.variableFieldCount && !records.empty() && record->size() != records.front().size()) {
      return NewError("record on line " + std::to_string(line) + ": wrong number of fields");
    }
    records.push_back(std::move(*record));
    // Quoted fields can span lines, so the breaks inside the record are added here; the one that
    // ends it is counted below.
    line += static_cast<size_t>(
        std::count(s.begin() + static_cast<std::ptrdiff_t>(start), s.begin() + static_cast<std::ptrdiff_t>(i), '\n'));
    // A quoted last field leaves its carriage return unread, whereas an unquoted one has already
    // taken it in.
    if (i < s.size() && s[i] == '\r') ++i;
    if (i < s.size() && s[i] == '\n') {
      ++i;
      ++line;
    }
  }
  return records;
}

Flag::Flag(FlagKind kind, std::string name, std::string shorthand, std::string usage)
    : kind_(kind), name_(std::move(name)), shorthand_(std::move(shorthand)), usage_(std::move(usage)) {}

Error Flag::Set(std::string_view value) {
  // The second argument tells the setter that no value has been accepted yet. The mark is set
  // after success, so a refused value does not use up the first occurrence.
  Error e = set_(value, !changed_);
  if (e) return e;
  changed_ = true;
  return {};
}

// Reads the bound variable at the time of the call, so changes the program makes directly show up
// too.
std::string Flag::ValueString() const { return get_(); }

std::string Flag::TypeName() const {
  switch (kind_) {
    case FlagKind::Bool: return "";
    case FlagKind::String: return "string";
    case FlagKind::Int: return "int";
    case FlagKind::Int64: return "int64";
    case FlagKind::Float64: return "float";
    case FlagKind::StringArray: return "stringArray";
    case FlagKind::StringSlice: return "strings";
  }
  return "";
}

// Compares the formatted default, not the value, so it depends on the formatters. A list default
// holding one empty string also prints as "[]" and counts as zero.
bool Flag::DefaultIsZero() const {
  switch (kind_) {
    case FlagKind::Bool: return defValue_ == "false";
    case FlagKind::String: return defValue_.empty();
    case FlagKind::Int:
    case FlagKind::Int64:
    case FlagKind::Float64: return defValue_ == "0";
    case FlagKind::StringArray:
    case FlagKind::StringSlice: return defValue_ == "[]";
  }
  return true;
}

// The returned reference survives later additions, because the set stores owning pointers.
// Duplicate names are not refused here; Lookup finds the first.
Flag& FlagSet::add(std::unique_ptr<Flag> f) {
  flags_.push_back(std::move(f));
  return *flags_.back();
}

// Shared by the single-value flags. It overwrites the variable with the default at once, and the
// closures keep the raw pointer, so the variable must live as long as the flag is used.
template <class T, class Parse, class Format>
Flag& FlagSet::scalar(FlagKind kind, T* p, std::string name, std::string shorthand, T def, std::string usage,
                      Parse parse, Format format) {
  auto f = std::make_unique<Flag>(kind, std::move(name), std::move(shorthand), std::move(usage));
  *p = def;
  f->defValue_ = format(def);
  // Parses into a temporary first, so a bad value leaves the variable as it was.
  f->set_ = [p, parse](std::string_view v, bool) -> Error {
    Result<T> r = parse(v);
    if (!r.ok()) return r.error();
    *p = std::move(r.value());
    return {};
  };
  f->get_ = [p, format] { return format(*p); };
  return add(std::move(f));
}

Flag& FlagSet::String(std::string* p, std::string name, std::string shorthand, std::string def, std::string usage) {
  return scalar<std::string>(
      FlagKind::String, p, std::move(name), std::move(shorthand), std::move(def), std::move(usage),
      [](std::string_view v) { return Result<std::string>(std::string(v)); }, [](const std::string& v) { return v; });
}

Flag& FlagSet::Bool(bool* p, std::string name, std::string shorthand, bool def, std::string usage) {
  return scalar<bool>(FlagKind::Bool, p, std::move(name), std::move(shorthand), def, std::move(usage), parseBool,
                      [](bool v) { return std::string(v ? "true" : "false"); });
}

Flag& FlagSet::Int(int* p, std::string name, std::string shorthand, int def, std::string usage) {
  return scalar<int>(
      FlagKind::Int, p, std::move(name), std::move(shorthand), def, std::move(usage),
      [](std::string_view v) -> Result<int> {
        // The 32-bit limit makes the cast below lossless; 2147483648 is reported as out of range
        // instead of wrapping.
        auto n = ParseInteger(v, 32);
        if (!n.ok()) return n.error();
        return static_cast<int>(*n);
      },
      [](int v) { return std::to_string(v); });
}

Flag& FlagSet::Int64(int64_t* p, std::string name, std::string shorthand, int64_t def, std::string usage) {
  return scalar<int64_t>(
      FlagKind::Int64, p, std::move(name), std::move(shorthand), def, std::move(usage),
      [](std::string_view v) { return ParseInteger(v, 64); }, [](int64_t v) { return std::to_string(v); });
}

Flag& FlagSet::Float64(double* p, std::string name, std::string shorthand, double def, std::string usage) {
  return scalar<double>(FlagKind::Float64, p, std::move(name), std::move(shorthand), def, std::move(usage), parseFloat,
                        [](double v) { return support::FormatFloat(v); });
}

// Shared by the list flags, which differ in how they split one occurrence into entries.
template <class Split>
Flag& FlagSet::list(FlagKind kind, std::vector<std::string>* p, std::string name, std::string shorthand,
                    std::vector<std::string> def, std::string usage, Split split) {
  auto f = std::make_unique<Flag>(kind, std::move(name), std::move(shorthand), std::move(usage));
  // Has to come before the default is moved into the variable, or the stored text would be "[]".
  f->defValue_ = joinList(def);
  *p = std::move(def);
  f->set_ = [p, split](std::string_view v, bool first) -> Error {
    Result<std::vector<std::string>> values = split(v);
    // Returns before the clear below, so a bad first value leaves the default in place.
    if (!values.ok()) return values.error();
    if (first) p->clear();  // the first occurrence replaces the default
    p->insert(p->end(), values->begin(), values->end());
    return {};
  };
  f->get_ = [p] { return joinList(*p); };
  return add(std::move(f));
}

// Keeps each occurrence whole, commas included: "a,b" is one entry.
Flag& FlagSet::StringArray(std::vector<std::string>* p, std::string name, std::string shorthand,
                           std::vector<std::string> def, std::string usage) {
  return list(
      FlagKind::StringArray, p, std::move(name), std::move(shorthand), std::move(def), std::move(usage),
      [](std::string_view v) { return Result<std::vector<std::string>>(std::vector<std::string>{std::string(v)}); });
}

// Splits each occurrence as a CSV record: "a,b" adds two entries and "\"a,b\"" adds one. An empty
// first value gives no entries and so clears the default.
Flag& FlagSet::StringSlice(std::vector<std::string>* p, std::string name, std::string shorthand,
                           std::vector<std::string> def, std::string usage) {
  return list(FlagKind::StringSlice, p, std::move(name), std::move(shorthand), std::move(def), std::move(usage),
              ReadCSVRecord);
}

Flag* FlagSet::Lookup(std::string_view name) const {
  for (const auto& f : flags_)
    if (f->Name() == name) return f.get();
  return nullptr;
}

Flag* FlagSet::LookupShorthand(std::string_view shorthand) const {
  // Flags without a shorthand store an empty one, so an empty query would otherwise match the
  // first of them.
  if (shorthand.empty()) return nullptr;
  for (const auto& f : flags_)
    if (f->Shorthand() == shorthand) return f.get();
  return nullptr;
}

bool FlagSet::Changed(std::string_view name) const {
  const Flag* f = Lookup(name);
  return f != nullptr && f->Changed();
}

}  // namespace tessvar::cli
