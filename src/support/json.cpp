/*
 * Reads and writes JSON text for the Json, OrderedJson and LiteralValue types. Reading runs one
 * Parser, a loop with its own stack that hands its steps to a builder: JsonBuilder makes decoded
 * values, LiteralBuilder keeps number text and key order, and EventBuilder forwards events and
 * stores nothing. parseWhole demands one value filling the text, while JsonValueStream takes value
 * after value from a shared position. JsonStringDecoder reads a single string that arrives in
 * pieces. Writing recurses through writeValue or writeLiteral, which share the container, key and
 * quoting helpers.
 */
#include "support/json.h"
#include "support/json_events.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <unordered_map>

#include "support/jsonescape.h"
#include "support/shortest.h"
#include "support/textfmt.h"
#include "support/unicode.h"

namespace tessvar::support {

// ---------------------------------------------------------------------------
// Writer

namespace {

constexpr const char* kHex = "0123456789abcdef";

// Copies stretches of unchanged text in one append and stops for bytes that need an escape. At
// each stop flush must run before the escape is written, and start must then move past the escaped
// input, or text would be lost or doubled.
void appendQuoted(std::string& out, std::string_view s, bool escapeHTML) {
  out.push_back('"');
  size_t start = 0;  // start of the pending run of bytes copied as they are
  auto flush = [&](size_t upto) {
    if (upto > start) out.append(s.substr(start, upto - start));
  };
  for (size_t i = 0; i < s.size();) {
    const unsigned char b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      bool plain = b >= 0x20 && b != '"' && b != '\\' && !(escapeHTML && (b == '<' || b == '>' || b == '&'));
      if (plain) {
        ++i;
        continue;
      }
      flush(i);
      switch (b) {
        case '"': out.append("\\\""); break;
        case '\\': out.append("\\\\"); break;
        case '\b': out.append("\\b"); break;
        case '\f': out.append("\\f"); break;
        case '\n': out.append("\\n"); break;
        case '\r': out.append("\\r"); break;
        case '\t': out.append("\\t"); break;
        default:
          out.append("\\u00");
          out.push_back(kHex[b >> 4]);
          out.push_back(kHex[b & 0xF]);
      }
      start = ++i;
      continue;
    }
    DecodedRune d = DecodeRune(s, i);
    if (!d.valid) {
      // An invalid byte is replaced on its own and reading resumes at the next one, so two bad
      // bytes in a row give two replacement characters.
      flush(i);
      out.append("\\ufffd");
      start = ++i;
      continue;
    }
    if (d.rune == 0x2028 || d.rune == 0x2029) {
      // Valid JSON, but they end a line in JavaScript source.
      flush(i);
      out.append(d.rune == 0x2028 ? "\\u2028" : "\\u2029");
      i += d.size;
      start = i;
      continue;
    }
    i += d.size;
  }
  flush(s.size());
  out.push_back('"');
}

void appendJsonNumber(std::string& out, double v) {
  // JSON has no notation for infinity or NaN, so both are written as null.
  if (!std::isfinite(v)) {
    out.append("null");
    return;
  }
  detail::ShortestDecimal d = detail::Shortest(v);
  const double a = std::fabs(v);
  const int nd = static_cast<int>(d.digits.size());
  // Very small and very large magnitudes take the exponent form: 1e-7 and 1e21 do, 0.000001 and
  // 1e20 do not. Zero is excluded by name because it would pass the test for small values.
  if (a != 0 && (a < 1e-6 || a >= 1e21)) {
    std::string e;
    detail::AppendExp(e, d, nd - 1);
    // A single-digit negative exponent loses its leading zero: e-07 -> e-7.
    size_t n = e.size();
    // Looking for the "e" exactly four places from the end limits this to two-digit exponents:
    // 1e-07 becomes 1e-7, while 1e-10 and 1e-107 stay.
    if (n >= 4 && e[n - 4] == 'e' && e[n - 3] == '-' && e[n - 2] == '0') e.erase(n - 2, 1);
    out.append(e);
  } else {
    detail::AppendFixed(out, d, nd > d.dp ? nd - d.dp : 0);
  }
}

void newline(std::string& out, int depth) {
  out.push_back('\n');
  // Two spaces for each level of nesting.
  out.append(static_cast<size_t>(depth) * 2, ' ');
}

// An array or object: `each` writes one entry given its iterator; empty
// containers stay compact also when indenting.
template <class Range, class Fn>
void writeContainer(std::string& out, const Range& range, char open, char close, const JsonWriteOptions& o, int depth,
                    Fn&& each) {
  out.push_back(open);
  bool first = true;
  for (auto it = range.begin(); it != range.end(); ++it) {
    if (!first) out.push_back(',');
    first = false;
    if (o.indent) newline(out, depth + 1);
    each(it);
  }
  // The closing bracket goes on a line of its own at the container's depth, unless nothing was
  // written. Indented, [1] becomes "[", then "1" behind two spaces, then "]".
  if (o.indent && !first) newline(out, depth);
  out.push_back(close);
}

void writeKey(std::string& out, std::string_view key, const JsonWriteOptions& o) {
  appendQuoted(out, key, o.escapeHTML);
  out.append(o.indent ? ": " : ":");
}

// Serves Json and OrderedJson with the same code, so the members come out in the order in which
// the given type iterates. It recurses once per level of nesting, and depth affects nothing but
// the indentation.
template <class J>
void writeValue(std::string& out, const J& v, const JsonWriteOptions& o, int depth) {
  switch (v.type()) {
    case J::value_t::null:
    // A discarded value has no text of its own and is written as null, which keeps the output
    // valid JSON.
    case J::value_t::discarded: out.append("null"); return;
    case J::value_t::boolean: out.append(v.template get<bool>() ? "true" : "false"); return;
    case J::value_t::number_integer: out.append(std::to_string(v.template get<int64_t>())); return;
    case J::value_t::number_unsigned: out.append(std::to_string(v.template get<uint64_t>())); return;
    case J::value_t::number_float: appendJsonNumber(out, v.template get<double>()); return;
    case J::value_t::string: appendQuoted(out, v.template get_ref<const std::string&>(), o.escapeHTML); return;
    case J::value_t::array:
      writeContainer(out, v, '[', ']', o, depth, [&](auto it) { writeValue(out, *it, o, depth + 1); });
      return;
    case J::value_t::object:
      writeContainer(out, v, '{', '}', o, depth, [&](auto it) {
        writeKey(out, it.key(), o);
        writeValue(out, it.value(), o, depth + 1);
      });
      return;
    case J::value_t::binary: {
      // Not produced by the program's decoders; written as a list of bytes.
      J list = J::array();
      // The bytes become ordinary numbers in a temporary array, which then goes through the array
      // case with its commas and indentation.
      for (auto b : v.get_binary()) list.push_back(b);
      writeValue(out, list, o, depth);
      return;
    }
  }
}

}  // namespace

std::string WriteJson(const Json& value, JsonWriteOptions opts) {
  std::string out;
  writeValue(out, value, opts, 0);
  return out;
}

std::string WriteJson(const OrderedJson& value, JsonWriteOptions opts) {
  std::string out;
  writeValue(out, value, opts, 0);
  return out;
}

std::string JsonQuote(std::string_view text, bool escapeHTML) {
  std::string out;
  appendQuoted(out, text, escapeHTML);
  return out;
}

std::string FormatJsonNumber(double v) {
  std::string out;
  appendJsonNumber(out, v);
  return out;
}

// Gives numbers and nothing else: a string of digits or a boolean yields no value. Integers beyond
// 2^53 may be rounded on their way to a double.
std::optional<double> JsonNumber(const Json& v) {
  switch (v.type()) {
    case Json::value_t::number_integer: return static_cast<double>(v.get<int64_t>());
    case Json::value_t::number_unsigned: return static_cast<double>(v.get<uint64_t>());
    case Json::value_t::number_float: return v.get<double>();
    default: return std::nullopt;
  }
}

std::optional<int64_t> JsonTruncInt64(const Json& v) {
  // is_number_integer is true for unsigned values as well, hence the second test. Signed integers
  // are returned exactly, while unsigned ones and fractions go through a double first.
  if (v.is_number_integer() && !v.is_number_unsigned()) return v.get<int64_t>();
  std::optional<double> d = JsonNumber(v);
  if (!d) return std::nullopt;
  return TruncToInt64(*d);
}

// ---------------------------------------------------------------------------
// Reader

namespace {

// Deep enough for any real document, shallow enough that the recursive
// writers and destructors stay well inside the stack (sanitizer builds too).
constexpr int kMaxDepth = 1000;

bool isJsonSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

size_t skipSpace(std::string_view t, size_t pos) {
  while (pos < t.size() && isJsonSpace(t[pos])) ++pos;
  return pos;
}

// Where the run of string bytes that stand for themselves (ASCII other
// than the quote, the backslash and controls) that begins at `pos` ends.
size_t plainRunEnd(std::string_view t, size_t pos) {
  while (pos < t.size()) {
    unsigned char b = static_cast<unsigned char>(t[pos]);
    // Stopping at 0x80 and above leaves multi-byte characters to the caller, which has to check
    // them. The byte 0x7F counts as plain.
    if (b == '"' || b == '\\' || b < 0x20 || b >= 0x80) break;
    ++pos;
  }
  return pos;
}

// The bytes the UTF-8 character led by `lead` takes (1 for a byte that
// leads none), so that DecodeRune judges it on all of them.
size_t utf8Length(unsigned char lead) {
  // The ranges leave out 0xC0, 0xC1 and 0xF5 upward, which cannot begin a valid character. Those
  // and continuation bytes count as one byte.
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 1;
}

// Four hexadecimal digits at `at`, or -1 (also when fewer bytes are left).
int32_t hex4At(std::string_view t, size_t at) {
  if (at + 4 > t.size()) return -1;
  int32_t v = 0;
  for (size_t i = at; i < at + 4; ++i) {
    int h = HexDigitValue(t[i]);
    if (h < 0) return -1;
    // Each digit shifts the value by one hex place: "00e9" runs through 0, 0, 14 and 14 * 16 + 9 =
    // 233.
    v = v * 16 + h;
  }
  return v;
}

// The offending character as a message shows it: 'x', '\n', '\xff'.
std::string describeChar(std::string_view t, size_t pos) {
  DecodedRune d = DecodeRune(t, pos);
  // The two quote characters are handled first because the general path borrows Quote, which works
  // with double quotes, and then puts single quotes around the result.
  if (d.valid && d.rune == '\'') return "'\\''";
  if (d.valid && d.rune == '"') return "'\"'";
  std::string q = Quote(t.substr(pos, d.size == 0 ? 1 : d.size));
  // Cuts off the double quotes that Quote added and keeps its escapes, so a line feed shows as
  // '\n'.
  return "'" + q.substr(1, q.size() - 2) + "'";
}

// Why a number literal has no double: it overflows (true) or underflows.
bool literalOverflows(std::string_view lit) {
  // Estimates the power of ten of the first significant digit and adds the written exponent; a
  // positive sum means overflow. "1e400" gives 0 + 400, an overflow, and "0.001e-400" gives -3 -
  // 400, an underflow. It is meant for literals that from_chars has already found out of range.
  size_t i = 0;
  if (i < lit.size() && lit[i] == '-') ++i;
  int mag = 0;  // decimal exponent of the leading significant digit
  bool seen = false;
  int intDigits = 0;
  for (; i < lit.size() && lit[i] >= '0' && lit[i] <= '9'; ++i) {
    // Leading zeros do not count, so the digits counted are those from the first nonzero one on.
    if (seen || lit[i] != '0') {
      seen = true;
      ++intDigits;
    }
  }
  if (seen) {
    mag = intDigits - 1;
  } else if (i < lit.size() && lit[i] == '.') {
    int zeros = 0;
    for (++i; i < lit.size() && lit[i] == '0'; ++i) ++zeros;
    // For "0.001" two zeros follow the point, which puts the first significant digit at 10 to the
    // -3.
    mag = -(zeros + 1);
  }
  size_t e = lit.find_first_of("eE");
  long long exp = 0;
  if (e != std::string_view::npos) {
    std::string_view es = lit.substr(e + 1);
    bool neg = !es.empty() && es[0] == '-';
    if (!es.empty() && (es[0] == '-' || es[0] == '+')) es.remove_prefix(1);
    for (char c : es) {
      // Further digits are ignored once the exponent has reached a thousand million. That is far
      // beyond the double range already and keeps the multiplication from overflowing.
      if (exp < 1000000000) exp = exp * 10 + (c - '0');
    }
    if (neg) exp = -exp;
  }
  return mag + exp > 0;
}

// Underflow counts as Ok, because the value simply becomes a zero.
enum class NumberStatus { Ok, Overflow };

// A number literal as a decoded value: integers that fit int64/uint64 stay
// integers ("-0" is the double -0), everything else is a double. An overflow
// gives an infinity and reports it.
template <class J>
NumberStatus decodeNumber(std::string_view lit, J& out) {
  const char* b = lit.data();
  const char* e = lit.data() + lit.size();
  // One pass over the few characters (find_first_of would look each one
  // up in ".eE"): this runs for every number of every reply.
  const bool integral = std::none_of(b, e, [](char c) { return c == '.' || c == 'e' || c == 'E'; });
  if (integral) {
    // lit[0] is read without a check, so the literal must not be empty.
    if (lit[0] == '-') {
      int64_t i = 0;
      auto r = std::from_chars(b, e, i);
      if (r.ec == std::errc() && r.ptr == e) {
        // An integer has no negative zero, so "-0" is stored as a double to keep its sign.
        out = i == 0 ? J(-0.0) : J(i);
        return NumberStatus::Ok;
      }
    } else {
      uint64_t u = 0;
      auto r = std::from_chars(b, e, u);
      if (r.ec == std::errc() && r.ptr == e) {
        // Signed storage is preferred where it fits: 9223372036854775807 is stored signed,
        // 9223372036854775808 unsigned.
        if (u <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
          out = J(static_cast<int64_t>(u));
        } else {
          out = J(u);
        }
        return NumberStatus::Ok;
      }
    }
  }
  // Integers too large for 64 bits arrive here as well: 18446744073709551616 becomes the nearest
  // double.
  double d = 0;
  auto r = std::from_chars(b, e, d);
  // from_chars reports overflow and underflow with this one code and leaves d unchanged, so the
  // literal itself has to tell which it was.
  if (r.ec == std::errc::result_out_of_range) {
    const bool neg = lit[0] == '-';
    if (literalOverflows(lit)) {
      out = J(neg ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity());
      return NumberStatus::Overflow;
    }
    // Too small for a double: 1e-400 becomes 0 and -1e-400 becomes -0.
    out = J(neg ? -0.0 : 0.0);
    return NumberStatus::Ok;
  }
  out = J(d);
  return NumberStatus::Ok;
}

// Builds decoded values.
struct JsonBuilder {
  using Value = Json;
  // The three builders offer the same set of steps, and Parser calls them in document order. The
  // steps that have nothing to do here still have to exist for the template to compile.
  Value makeNull() { return Value(); }
  Value makeBool(bool b) { return Value(b); }
  bool makeNumber(std::string_view lit, Value& out, std::string& why) {
    // Returning false makes the parser fail with the text in why.
    if (decodeNumber(lit, out) == NumberStatus::Overflow) {
      why = "number " + std::string(lit) + " is out of range";
      return false;
    }
    return true;
  }
  Value makeString(std::string s) { return Value(std::move(s)); }
  Value beginArray() { return Value::array(); }
  void push(Value& arr, Value&& item) { arr.get_ref<Json::array_t&>().push_back(std::move(item)); }
  Value beginObject() { return Value::object(); }
  // A repeated key takes the last value.
  void set(Value& obj, std::string&& key, Value&& val) {
    // operator[] creates a missing member or returns the present one, so the assignment covers
    // both cases.
    obj.get_ref<Json::object_t&>()[std::move(key)] = std::move(val);
  }
  void key(std::string&) {}
  void endObject(Value&) {}
  void endArray(Value&) {}
};

// Builds literal-keeping documents.
struct LiteralBuilder {
  using Value = LiteralValue;
  // Per open object, an index of its keys once it has grown past a few.
  std::vector<std::unordered_map<std::string, size_t>> index;

  Value makeNull() { return Value(); }
  Value makeBool(bool b) { return Value::Bool(b); }
  // Cannot fail: the text is kept as written, so even 1e400 is accepted and its range matters only
  // when it is converted later.
  bool makeNumber(std::string_view lit, Value& out, std::string&) {
    out = Value::Number(std::string(lit));
    return true;
  }
  Value makeString(std::string s) { return Value::String(std::move(s)); }
  Value beginArray() { return Value::Array(); }
  void push(Value& arr, Value&& item) { arr.items().push_back(std::move(item)); }
  Value beginObject() {
    // Matched by the pop in endObject, which the parser calls for empty objects too. This keeps
    // index.back() pointing at the innermost open object.
    index.emplace_back();
    return Value::Object();
  }
  // A repeated key keeps its first position and takes the last value.
  void set(Value& obj, std::string&& key, Value&& val) {
    auto& members = obj.members();
    auto& idx = index.back();
    constexpr size_t kLinear = 8;
    // A small object is searched member by member, which spares it the cost of a hash map.
    if (members.size() < kLinear) {
      for (auto& m : members) {
        if (m.first == key) {
          m.second = std::move(val);
          return;
        }
      }
    } else {
      // Happens once per object, when a key arrives and eight members are present. The index then
      // takes in their positions 0 to 7 and grows with each new key.
      if (idx.empty()) {
        for (size_t i = 0; i < members.size(); ++i) idx.emplace(members[i].first, i);
      }
      auto it = idx.find(key);
      if (it != idx.end()) {
        // Only the value is replaced: {"a":1,"b":2,"a":3} ends up as a = 3 followed by b = 2.
        members[it->second].second = std::move(val);
        return;
      }
      // Copies the key into the index, so it must come before the key is moved into members;
      // size() is at this point the position the new member will get.
      idx.emplace(key, members.size());
    }
    members.emplace_back(std::move(key), std::move(val));
  }
  void key(std::string&) {}
  void endObject(Value&) { index.pop_back(); }
  void endArray(Value&) {}
};

// Hands every step of the document to a handler as it is read, in document
// order, and builds nothing itself.
struct EventBuilder {
  struct Value {};
  JsonEventHandler* handler = nullptr;

  Value makeNull() {
    handler->Scalar(Json());
    return {};
  }
  Value makeBool(bool b) {
    handler->Scalar(Json(b));
    return {};
  }
  bool makeNumber(std::string_view lit, Value&, std::string& why) {
    Json v;
    // An overflow is found before the handler is told, so it gets no event for that number.
    if (decodeNumber(lit, v) == NumberStatus::Overflow) {
      why = "number " + std::string(lit) + " is out of range";
      return false;
    }
    handler->Scalar(std::move(v));
    return true;
  }
  Value makeString(std::string s) {
    handler->Scalar(Json(std::move(s)));
    return {};
  }
  Value beginArray() {
    handler->BeginArray();
    return {};
  }
  // The item was already reported when it was read, so there is nothing left to attach; set is
  // empty for the same reason.
  void push(Value&, Value&&) {}
  Value beginObject() {
    handler->BeginObject();
    return {};
  }
  // The parser calls this as soon as the key has been read. By the time set runs, the events of
  // the member's value have already gone out.
  void key(std::string& k) { handler->Key(k); }
  void set(Value&, std::string&&, Value&&) {}
  void endObject(Value&) { handler->EndObject(); }
  void endArray(Value&) { handler->EndArray(); }
};

// The first error stops the parse, so one record is enough; offset counts bytes from the start of
// the text given to the parser.
struct ParseFailure {
  size_t offset = 0;
  std::string what;
};

// A non-recursive reader of one JSON value starting at `pos`, so that deep
// nesting cannot exhaust the stack.
template <class B>
class Parser {
 public:
  using Value = typename B::Value;

  Parser(std::string_view text, size_t pos, B builder = {}) : t_(text), pos_(pos), b_(std::move(builder)) {}

  // Moves between three steps: Value reads a scalar or opens a container, Key reads a name and its
  // colon, and After attaches the finished value to the innermost container. For [1,2] the steps
  // are Value (opens), Value (1), After (comma), Value (2), After (closes) and After with an empty
  // stack, which returns.
  bool parse(Value& out) {
    // One open container. The key waits here while its value is read, which may itself open more
    // containers.
    struct Frame {
      Value container;
      bool object;
      std::string key;
    };
    std::vector<Frame> stack;
    Value cur;
    enum class Step { Value, Key, After } step = Step::Value;
    for (;;) {
      switch (step) {
        case Step::Value: {
          pos_ = skipSpace(t_, pos_);
          if (pos_ >= t_.size()) return fail("unexpected end of input");
          const char c = t_[pos_];
          if (c == '{' || c == '[') {
            const bool object = c == '{';
            // Tested before the look-ahead for an empty container, so at most kMaxDepth levels are
            // accepted, an empty innermost one included.
            if (stack.size() >= static_cast<size_t>(kMaxDepth)) {
              return fail("exceeded max depth");
            }
            // This is the one place where a container may close without a value before the
            // bracket. After a comma the parser expects a value or a key again, so [1,] is
            // refused.
            size_t next = skipSpace(t_, pos_ + 1);
            if (next < t_.size() && t_[next] == (object ? '}' : ']')) {
              // Empty containers never nest further.
              pos_ = next + 1;
              if (object) {
                cur = b_.beginObject();
                b_.endObject(cur);
              } else {
                cur = b_.beginArray();
                b_.endArray(cur);
              }
              step = Step::After;
              break;
            }
            ++pos_;
            // The container stays in its frame until its closing bracket, and its items are added
            // to it there.
            stack.push_back(Frame{object ? b_.beginObject() : b_.beginArray(), object, {}});
            step = object ? Step::Key : Step::Value;
            break;
          }
          if (c == '"') {
            std::string s;
            if (!parseString(s)) return false;
            cur = b_.makeString(std::move(s));
          } else if (c == 't' || c == 'f' || c == 'n') {
            if (!parseWord(cur)) return false;
          } else if (c == '-' || (c >= '0' && c <= '9')) {
            size_t start = pos_;
            if (!scanNumber()) return false;
            std::string why;
            if (!b_.makeNumber(t_.substr(start, pos_ - start), cur, why)) {
              // Goes back to the first character of the number, so that the reported offset points
              // at it and not behind it.
              pos_ = start;
              return fail(why);
            }
          } else {
            return fail("invalid character " + describeChar(t_, pos_) + " looking for beginning of value");
          }
          step = Step::After;
          break;
        }
        case Step::Key: {
          pos_ = skipSpace(t_, pos_);
          if (pos_ >= t_.size()) return fail("unexpected end of input");
          if (t_[pos_] != '"') {
            return fail("invalid character " + describeChar(t_, pos_) + " looking for beginning of object key string");
          }
          // Read straight into the frame, where After finds it once the value is complete.
          if (!parseString(stack.back().key)) return false;
          b_.key(stack.back().key);
          pos_ = skipSpace(t_, pos_);
          if (pos_ >= t_.size()) return fail("unexpected end of input");
          if (t_[pos_] != ':') {
            return fail("invalid character " + describeChar(t_, pos_) + " after object key");
          }
          ++pos_;
          step = Step::Value;
          break;
        }
        case Step::After: {
          // The outermost value is complete. pos_ stands right behind it and the rest of the text
          // is not looked at; the callers decide whether more may follow.
          if (stack.empty()) {
            // Every value step sets cur again (some through an out
            // parameter) before it comes back here.
            // NOLINTNEXTLINE(bugprone-use-after-move)
            out = std::move(cur);
            return true;
          }
          // This reference points into the stack, so it must not be used after the pop below.
          Frame& f = stack.back();
          if (f.object) {
            // Both key and value are moved away; clearing the key gives the next member a known
            // empty string.
            b_.set(f.container, std::move(f.key), std::move(cur));
            f.key.clear();
          } else {
            b_.push(f.container, std::move(cur));
          }
          pos_ = skipSpace(t_, pos_);
          if (pos_ >= t_.size()) return fail("unexpected end of input");
          const char c = t_[pos_];
          if (c == ',') {
            ++pos_;
            step = f.object ? Step::Key : Step::Value;
          } else if (c == (f.object ? '}' : ']')) {
            ++pos_;
            // The closed container becomes the current value. The step stays After, so the next
            // turn attaches it to its parent or returns it.
            cur = std::move(f.container);
            if (f.object) {
              b_.endObject(cur);
            } else {
              b_.endArray(cur);
            }
            stack.pop_back();
          } else {
            return fail("invalid character " + describeChar(t_, pos_) +
                        (f.object ? " after object key:value pair" : " after array element"));
          }
          break;
        }
      }
    }
  }

  size_t pos() const { return pos_; }
  const ParseFailure& failure() const { return failure_; }

 private:
  bool fail(std::string what) {
    // Records the current position, so pos_ must already stand on the offending character when
    // this is called.
    failure_ = ParseFailure{pos_, std::move(what)};
    return false;
  }

  int32_t hex4(size_t at) const { return hex4At(t_, at); }

  // At the opening quote. Invalid UTF-8 inside the text becomes U+FFFD, as
  // does an unpaired surrogate escape.
  bool parseString(std::string& out) {
    // Cleared because the same key string is used again for the following members of an object.
    out.clear();
    ++pos_;
    for (;;) {
      size_t start = pos_;
      // Ordinary text is taken in one stretch; the code below then handles the single byte that
      // ended it.
      pos_ = plainRunEnd(t_, pos_);
      out.append(t_.substr(start, pos_ - start));
      if (pos_ >= t_.size()) return fail("unexpected end of input");
      unsigned char b = static_cast<unsigned char>(t_[pos_]);
      if (b == '"') {
        ++pos_;
        return true;
      }
      if (b < 0x20) {
        return fail("invalid character " + describeChar(t_, pos_) + " in string literal");
      }
      if (b >= 0x80) {
        // Moves on by the number of input bytes used, which can differ from the number written
        // when a replacement character goes in.
        pos_ += AppendValidRuneAt(out, t_, pos_);
        continue;
      }
      // Backslash escape.
      if (pos_ + 1 >= t_.size()) return fail("unexpected end of input");
      char e = t_[pos_ + 1];
      // A negative result means that the letter is not a one-character escape.
      if (int shortEscape = JsonShortEscape(e); shortEscape >= 0) {
        out.push_back(static_cast<char>(shortEscape));
        pos_ += 2;
        continue;
      }
      if (e != 'u') {
        // Steps onto the character behind the backslash, which is the one the error should name.
        ++pos_;
        return fail("invalid character " + describeChar(t_, pos_) + " in string escape code");
      }
      int32_t r = hex4(pos_ + 2);
      if (r < 0) {
        // Looks for the first of the four places that is not a hex digit, so the error points at
        // it, or at the end when the text stops early.
        size_t bad = pos_ + 2;
        while (bad < t_.size() && bad < pos_ + 6 && HexDigitValue(t_[bad]) >= 0) ++bad;
        pos_ = bad;
        if (bad >= t_.size()) return fail("unexpected end of input");
        return fail("invalid character " + describeChar(t_, pos_) + " in \\u hexadecimal character escape");
      }
      pos_ += 6;
      if (IsHighSurrogate(r) && pos_ + 1 < t_.size() && t_[pos_] == '\\' && t_[pos_ + 1] == 'u') {
        int32_t lo = hex4(pos_ + 2);
        if (IsLowSurrogate(lo)) {
          AppendRune(out, JsonSurrogatePair(r, lo));
          pos_ += 6;
          continue;
        }
      }
      AppendRune(out, JsonEscapeRune(r));
    }
  }

  bool parseWord(Value& out) {
    struct Word {
      std::string_view text;
      int kind;
    };
    static constexpr Word words[] = {{"true", 1}, {"false", 0}, {"null", 2}};
    for (const Word& w : words) {
      // The three words start with different letters, so the first letter settles which one is
      // meant and a later mismatch is an error.
      if (t_[pos_] != w.text[0]) continue;
      for (size_t i = 1; i < w.text.size(); ++i) {
        size_t at = pos_ + i;
        if (at >= t_.size()) {
          pos_ = at;
          return fail("unexpected end of input");
        }
        if (t_[at] != w.text[i]) {
          // The error points at the first wrong letter: for "nulx" that is the x, at offset 3.
          pos_ = at;
          return fail("invalid character " + describeChar(t_, pos_) + " in literal " + std::string(w.text));
        }
      }
      pos_ += w.text.size();
      out = w.kind == 2 ? b_.makeNull() : b_.makeBool(w.kind == 1);
      return true;
    }
    return fail("invalid character " + describeChar(t_, pos_) + " looking for beginning of value");
  }

  static bool isDigit(char c) { return c >= '0' && c <= '9'; }

  // -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?
  bool scanNumber() {
    // Chooses between the two ways a digit can be missing: the text ended, or another character
    // stands in its place.
    auto atEndOr = [&](const char* what) {
      if (pos_ >= t_.size()) return fail("unexpected end of input");
      return fail("invalid character " + describeChar(t_, pos_) + " " + what);
    };
    if (t_[pos_] == '-') {
      ++pos_;
      if (pos_ >= t_.size() || !isDigit(t_[pos_])) return atEndOr("in numeric literal");
    }
    // A leading zero ends the integer part, so "012" is read as 0 and the 1 is then refused by
    // whatever follows, for example as a character after the top-level value.
    if (t_[pos_] == '0') {
      ++pos_;
    } else {
      while (pos_ < t_.size() && isDigit(t_[pos_])) ++pos_;
    }
    if (pos_ < t_.size() && t_[pos_] == '.') {
      ++pos_;
      // A point needs at least one digit behind it, so "1." is refused.
      if (pos_ >= t_.size() || !isDigit(t_[pos_])) return atEndOr("after decimal point in numeric literal");
      while (pos_ < t_.size() && isDigit(t_[pos_])) ++pos_;
    }
    if (pos_ < t_.size() && (t_[pos_] == 'e' || t_[pos_] == 'E')) {
      ++pos_;
      if (pos_ < t_.size() && (t_[pos_] == '+' || t_[pos_] == '-')) ++pos_;
      if (pos_ >= t_.size() || !isDigit(t_[pos_])) return atEndOr("in exponent of numeric literal");
      while (pos_ < t_.size() && isDigit(t_[pos_])) ++pos_;
    }
    return true;
  }

  std::string_view t_;
  size_t pos_;
  B b_;
  ParseFailure failure_;
};

Error parseError(const ParseFailure& f) {
  return NewError("invalid JSON: " + f.what + " at offset " + std::to_string(f.offset));
}

// Parses exactly one value filling the whole text (white space aside).
template <class B>
Result<typename B::Value> parseWhole(std::string_view text, B builder = {}) {
  Parser<B> p(text, 0, std::move(builder));
  typename B::Value v;
  if (!p.parse(v)) return parseError(p.failure());
  // The parser stops right behind its value, so anything but white space from here on is an error.
  size_t end = skipSpace(text, p.pos());
  if (end < text.size()) {
    return parseError({end, "invalid character " + describeChar(text, end) + " after top-level value"});
  }
  return v;
}

}  // namespace

Result<Json> ParseJson(std::string_view text) { return parseWhole<JsonBuilder>(text); }

// The literal must be a non-empty, well-formed JSON number, since its syntax is not checked here.
// On overflow the result is false, yet out has been set to an infinity.
bool DecodeJsonNumber(std::string_view literal, Json& out) { return decodeNumber(literal, out) == NumberStatus::Ok; }

// Each step reads what the whole-text reader reads for it (a character,
// an escape, a pair of surrogate escapes), so it decides alike; a step
// whose bytes are not all here yet waits, unless the document has ended,
// where the whole-text reader would meet its end too.
Error JsonStringDecoder::decode(std::string_view t, bool final, std::string& out) {
  size_t pos = 0;
  // Adds offset_, the bytes consumed by earlier pieces, so the position counts from the start of
  // the whole input. The error is also stored, and later calls return it again.
  auto fail = [&](size_t at, std::string what) {
    err_ = parseError({offset_ + at, std::move(what)});
    return err_;
  };
  // Whether the character at `at` is all here to be described or decoded.
  auto whole = [&](size_t at) { return final || t.size() - at >= utf8Length(static_cast<unsigned char>(t[at])); };
  auto wait = [&](size_t at) {
    carry_.assign(t.substr(at));
    offset_ += at;
    return Error();
  };
  while (true) {
    // Outside the string white space alone may stand, apart from the opening quote that starts it.
    if (state_ != State::Inside) {
      pos = skipSpace(t, pos);
      if (pos >= t.size()) {
        // The input ended before a string began. After the closing quote the same end is fine and
        // falls through to wait, which returns no error.
        if (final && state_ == State::Before) return fail(pos, "unexpected end of input");
        return wait(pos);
      }
      // A character cut in half would be described wrongly in the message, so the decision waits
      // for its remaining bytes.
      if (!whole(pos)) return wait(pos);
      if (state_ == State::After) {
        return fail(pos, "invalid character " + describeChar(t, pos) + " after top-level value");
      }
      if (t[pos] != '"') {
        return fail(pos, "invalid character " + describeChar(t, pos) + " looking for beginning of string");
      }
      ++pos;
      state_ = State::Inside;
    }
    size_t start = pos;
    pos = plainRunEnd(t, pos);
    // Plain text is delivered at once, without waiting for the closing quote, so out may already
    // hold text when a later piece fails.
    out.append(t.substr(start, pos - start));
    if (pos >= t.size()) {
      if (final) return fail(pos, "unexpected end of input");
      return wait(pos);
    }
    unsigned char b = static_cast<unsigned char>(t[pos]);
    if (b == '"') {
      ++pos;
      state_ = State::After;
      continue;
    }
    if (b < 0x20) return fail(pos, "invalid character " + describeChar(t, pos) + " in string literal");
    if (b >= 0x80) {
      // A multi-byte character split between two pieces is held back whole; decoding its first
      // half would turn it into a replacement character.
      if (!whole(pos)) return wait(pos);
      pos += AppendValidRuneAt(out, t, pos);
      continue;
    }
    // A backslash escape.
    if (pos + 1 >= t.size()) return final ? fail(pos, "unexpected end of input") : wait(pos);
    const char e = t[pos + 1];
    if (int shortEscape = JsonShortEscape(e); shortEscape >= 0) {
      out.push_back(static_cast<char>(shortEscape));
      pos += 2;
      continue;
    }
    if (e != 'u') {
      // Waits from the backslash and not from the character behind it, so that the next call reads
      // the escape from its start.
      if (!whole(pos + 1)) return wait(pos);
      return fail(pos + 1, "invalid character " + describeChar(t, pos + 1) + " in string escape code");
    }
    if (!final && t.size() - pos < 6) return wait(pos);
    int32_t r = hex4At(t, pos + 2);
    if (r < 0) {
      size_t bad = pos + 2;
      while (bad < t.size() && bad < pos + 6 && HexDigitValue(t[bad]) >= 0) ++bad;
      if (bad >= t.size()) return fail(bad, "unexpected end of input");
      // The wrong character may itself be cut off at the end of the piece.
      if (!whole(bad)) return wait(pos);
      return fail(bad, "invalid character " + describeChar(t, bad) + " in \\u hexadecimal character escape");
    }
    // Needs two escapes of six bytes, so with fewer than 12 at hand the decision is put off. At
    // the end of the input, or when no low surrogate follows, the first escape is handled alone
    // below.
    if (IsHighSurrogate(r)) {
      // Paired with a low surrogate escape right after it.
      if (!final && t.size() - pos < 12) return wait(pos);
      if (pos + 7 < t.size() && t[pos + 6] == '\\' && t[pos + 7] == 'u') {
        int32_t lo = hex4At(t, pos + 8);
        if (IsLowSurrogate(lo)) {
          AppendRune(out, JsonSurrogatePair(r, lo));
          pos += 12;
          continue;
        }
      }
    }
    AppendRune(out, JsonEscapeRune(r));
    pos += 6;
  }
}

Error JsonStringDecoder::Feed(std::string_view bytes, std::string& out) {
  // After a failure the decoder stays failed: no further input is read.
  if (err_) return err_;
  if (carry_.empty()) return decode(bytes, false, out);
  // The carried bytes are moved out first because decode writes a new carry while it still reads
  // from its input view, and the two must not share storage.
  std::string joined = std::move(carry_);
  carry_.clear();
  joined.append(bytes);
  return decode(joined, false, out);
}

Error JsonStringDecoder::Finish(std::string& out) {
  if (err_) return err_;
  std::string rest = std::move(carry_);
  carry_.clear();
  // Runs even when nothing was carried over, since that is how a missing opening or closing quote
  // is noticed.
  return decode(rest, true, out);
}

Error ParseJsonEvents(std::string_view text, JsonEventHandler& handler) {
  // Events go out while the text is being read, so when an error is returned the handler has
  // already seen what came before it. For trailing characters that is the entire value.
  auto done = parseWhole(text, EventBuilder{&handler});
  return done.ok() ? Error() : done.error();
}

Result<LiteralValue> ParseJsonLiteral(std::string_view text) { return parseWhole<LiteralBuilder>(text); }

// ---------------------------------------------------------------------------
// LiteralValue

LiteralValue LiteralValue::Bool(bool b) {
  LiteralValue v;
  v.kind_ = Kind::Bool;
  v.bool_ = b;
  return v;
}

// The text is taken as it is, without a check of its syntax. An empty one stands for 0 both in
// ToJson and in Write.
LiteralValue LiteralValue::Number(std::string literal) {
  LiteralValue v;
  v.kind_ = Kind::Number;
  v.text_ = std::move(literal);
  return v;
}

LiteralValue LiteralValue::String(std::string s) {
  LiteralValue v;
  v.kind_ = Kind::String;
  v.text_ = std::move(s);
  return v;
}

LiteralValue LiteralValue::Array(std::vector<LiteralValue> items) {
  LiteralValue v;
  v.kind_ = Kind::Array;
  v.items_ = std::move(items);
  return v;
}

LiteralValue LiteralValue::Object(std::vector<std::pair<std::string, LiteralValue>> members) {
  LiteralValue v;
  v.kind_ = Kind::Object;
  v.members_ = std::move(members);
  return v;
}

const LiteralValue* LiteralValue::find(std::string_view key) const {
  if (kind_ != Kind::Object) return nullptr;
  // Searches from the front, so the first of several equal keys is returned. The pointer leads
  // into this object and is valid until its members change.
  for (const auto& m : members_) {
    if (m.first == key) return &m.second;
  }
  return nullptr;
}

Json LiteralValue::ToJson() const {
  switch (kind_) {
    case Kind::Null: return Json();
    case Kind::Bool: return Json(bool_);
    case Kind::Number: {
      Json out;
      // Has to come before decodeNumber, which reads the first character of the literal.
      if (text_.empty()) return Json(0);
      // A literal beyond the double range becomes an infinity.
      (void)decodeNumber(text_, out);
      return out;
    }
    case Kind::String: return Json(text_);
    case Kind::Array: {
      Json out = Json::array();
      auto& arr = out.get_ref<Json::array_t&>();
      arr.reserve(items_.size());
      // Recurses once per level of nesting, as the object case does.
      for (const auto& item : items_) arr.push_back(item.ToJson());
      return out;
    }
    case Kind::Object: {
      Json out = Json::object();
      auto& obj = out.get_ref<Json::object_t&>();
      // For equal keys the last member wins, the same outcome as in JsonBuilder.
      for (const auto& [k, v] : members_) obj[k] = v.ToJson();
      return out;
    }
  }
  return Json();
}

namespace {
// Mirrors writeValue for literal-keeping values. Numbers are copied as text, so 1.0 stays 1.0 and
// 1e400 stays 1e400, where writeValue would format a double.
void writeLiteral(std::string& out, const LiteralValue& v, const JsonWriteOptions& o, int depth) {
  using Kind = LiteralValue::Kind;
  switch (v.kind()) {
    case Kind::Null: out.append("null"); return;
    case Kind::Bool: out.append(v.boolValue() ? "true" : "false"); return;
    case Kind::Number: out.append(v.text().empty() ? "0" : v.text()); return;
    case Kind::String: appendQuoted(out, v.text(), o.escapeHTML); return;
    case Kind::Array:
      writeContainer(out, v.items(), '[', ']', o, depth, [&](auto it) { writeLiteral(out, *it, o, depth + 1); });
      return;
    case Kind::Object:
      writeContainer(out, v.members(), '{', '}', o, depth, [&](auto it) {
        // These are iterators over a vector of pairs, so key and value are first and second here,
        // unlike in writeValue.
        writeKey(out, it->first, o);
        writeLiteral(out, it->second, o, depth + 1);
      });
      return;
  }
}
}  // namespace

std::string LiteralValue::Write(JsonWriteOptions opts) const {
  std::string out;
  writeLiteral(out, *this, opts, 0);
  return out;
}

// ---------------------------------------------------------------------------
// JsonValueStream

JsonValueStream::JsonValueStream(std::string_view text) : text_(text) {}

// Looks past white space without moving pos_. Ask this before reading on: at the end of the text a
// further read fails with an unexpected end of input.
bool JsonValueStream::AtEnd() const { return skipSpace(text_, pos_) >= text_.size(); }

namespace {
template <class B>
Result<typename B::Value> nextValue(std::string_view text, size_t& pos, std::string_view& raw) {
  size_t start = skipSpace(text, pos);
  // The parser gets the whole text and a starting position, so offsets in errors count from the
  // start of the stream and not from this value.
  Parser<B> p(text, start);
  typename B::Value v;
  // On failure pos and raw are left as they were, so another call meets the same error again and
  // does not skip ahead.
  if (!p.parse(v)) return parseError(p.failure());
  // A view into the stream's text without the white space around the value, so it is valid no
  // longer than that text.
  raw = text.substr(start, p.pos() - start);
  pos = p.pos();
  return v;
}
}  // namespace

// Shares its position and last raw text with Next, so the two can be mixed: each continues where
// the previous successful read stopped.
Result<LiteralValue> JsonValueStream::NextLiteral() { return nextValue<LiteralBuilder>(text_, pos_, lastRaw_); }

Result<Json> JsonValueStream::Next() { return nextValue<JsonBuilder>(text_, pos_, lastRaw_); }

}  // namespace tessvar::support
