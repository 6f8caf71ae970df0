// The JSON side of loading: a streaming reader over the input buffer that
// decodes one array element at a time, keeps number literals as their text,
// and flattens nested objects into "."-joined column names.
#include <fmt/format.h>
#include <algorithm>
#include <cstring>
#include <memory>
#include <unordered_map>
#include <unordered_set>

#include "analysis/loaders.h"
#include "support/jsonescape.h"
#include "support/textfmt.h"
#include "support/unicode.h"

namespace tessvar::analysis {

namespace {

using support::Error;

// Takes a byte value from 0 to 255, not a code point. Printable ASCII is shown as itself, and a
// byte outside it without a case of its own in hex, so 0x1b gives '\x1b' and the first byte of a
// UTF-8 "é" gives '\xc3'.
std::string CharForm(int c) {
  if (c == '\'') return "'\\''";
  if (c >= 0x20 && c < 0x7F) return fmt::format("'{}'", static_cast<char>(c));
  switch (c) {
    case '\n': return "'\\n'";
    case '\r': return "'\\r'";
    case '\t': return "'\\t'";
    default: return fmt::format("'\\x{:02x}'", c & 0xFF);
  }
}

Error Unexpected() { return support::NewError("unexpected end of JSON input"); }

// A member value before flattening: a cell, or a nested object.
struct JMember;
// `object` tells which part counts: `members` when it is true, `cell` when it is false. The tree
// lasts only until Flatten has turned it into named cells.
struct JValue {
  bool object = false;
  Value cell;
  std::vector<JMember> members;
};
struct JMember {
  std::string key;
  JValue value;
};

// The lexer keeps no position of its own: all progress is in_.pos, so the loader can mix Peek,
// Skip and the token methods freely. More() and Want() may move or reallocate the buffer, so a
// pointer from in_.data() must be taken again after either call.
class Lexer {
 public:
  explicit Lexer(Input& in) : in_(in) {}

  // The next byte after white space, not consumed; -1 at the end of the
  // input (or on a read error, then ReadError() is set).
  int Peek() {
    for (;;) {
      while (in_.pos < in_.end) {
        char c = in_.data()[in_.pos];
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
          ++in_.pos;
          continue;
        }
        // The cast keeps bytes from 0x80 up positive, so that none of them can be mistaken for the
        // -1 that marks the end.
        return static_cast<unsigned char>(c);
      }
      if (!in_.More()) return -1;
    }
  }
  // Valid only after Peek() has returned a byte, since nothing here checks that pos is still
  // before end.
  void Skip() { ++in_.pos; }
  Error ReadError() const { return in_.err(); }
  // The error for a missing byte: the read error, else the end of input.
  Error EndError() const { return in_.err() ? in_.err() : Unexpected(); }

  // At '"': the decoded text into out.
  Error String(std::string& out) {
    out.clear();
    ++in_.pos;
    // Set once a raw byte of 0x80 or more is seen, so that plain ASCII texts skip the UTF-8 check
    // at the end. Characters written as escapes do not set it.
    bool high = false;
    for (;;) {
      if (in_.pos == in_.end && !in_.More()) return EndError();
      const char* p = in_.data() + in_.pos;
      const char* e = in_.data() + in_.end;
      const char* q = p;
      while (q < e) {
        auto c = static_cast<unsigned char>(*q);
        if (c == '"' || c == '\\' || c < 0x20) break;
        high |= c >= 0x80;
        ++q;
      }
      // The run is copied out and consumed before more is read, which lets the input drop those
      // bytes. A text may therefore be longer than the buffer, and may be cut at any byte by the
      // buffer's end.
      out.append(p, q);
      in_.pos += static_cast<size_t>(q - p);
      if (q == e) continue;
      auto c = static_cast<unsigned char>(*q);
      if (c == '"') {
        ++in_.pos;
        break;
      }
      if (c < 0x20) return support::NewError(fmt::format("invalid character {} in string literal", CharForm(c)));
      // An escape.
      if (Error err = in_.Want(2)) return err;
      // Want() reports no error at the end of the input, so the count must be checked as well: a
      // backslash as the very last byte stops here.
      if (in_.end - in_.pos < 2) return Unexpected();
      char x = in_.data()[in_.pos + 1];
      in_.pos += 2;
      if (int shortEscape = support::JsonShortEscape(x); shortEscape >= 0) {
        out.push_back(static_cast<char>(shortEscape));
        continue;
      }
      switch (x) {
        case 'u': {
          int32_t r = 0;
          if (Error err = Hex4(r)) return err;
          if (support::IsHighSurrogate(r)) {
            // A high surrogate pairs with an immediately following low one.
            if (Error err = in_.Want(6)) return err;
            const char* s = in_.data() + in_.pos;
            if (in_.end - in_.pos >= 6 && s[0] == '\\' && s[1] == 'u') {
              size_t save = in_.pos;
              in_.pos += 2;
              int32_t lo = 0;
              if (Error err = Hex4(lo)) return err;
              if (support::IsLowSurrogate(lo)) {
                support::AppendRune(out, support::JsonSurrogatePair(r, lo));
                break;
              }
              in_.pos = save;
            }
          }
          // Reached by an ordinary code unit and by a high surrogate that found no partner.
          support::AppendRune(out, support::JsonEscapeRune(r));
          break;
        }
        default:
          return support::NewError(
              fmt::format("invalid character {} in string escape code", CharForm(static_cast<unsigned char>(x))));
      }
    }
    // Checked on the whole text and not on each run, because a multi-byte character may be split
    // between two runs.
    if (high && !support::IsValidUtf8(out)) out = support::ToValidUtf8(out);
    return {};
  }

  // At '-' or a digit: the literal into out, checked against the grammar.
  Error Number(std::string& out) {
    out.clear();
    for (;;) {
      if (in_.pos == in_.end && !in_.More()) {
        if (in_.err()) return in_.err();
        break;
      }
      char c = in_.data()[in_.pos];
      if ((c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E') {
        out.push_back(c);
        ++in_.pos;
        continue;
      }
      break;
    }
    size_t i = 0;
    const size_t n = out.size();
    // Moves i past a run of digits and tells whether there was at least one, as the grammar
    // demands after a point or an exponent.
    auto digits = [&] {
      size_t s = i;
      while (i < n && out[i] >= '0' && out[i] <= '9') ++i;
      return i > s;
    };
    bool ok = true;
    if (i < n && out[i] == '-') ++i;
    // A leading zero is the whole integer part. For "01" i stops at 1 while n is 2, which the
    // check below refuses.
    if (i < n && out[i] == '0') {
      ++i;
    } else if (!digits()) {
      ok = false;
    }
    if (ok && i < n && out[i] == '.') {
      ++i;
      ok = digits();
    }
    if (ok && i < n && (out[i] == 'e' || out[i] == 'E')) {
      ++i;
      if (i < n && (out[i] == '+' || out[i] == '-')) ++i;
      ok = digits();
    }
    if (!ok || i != n) {
      // A literal that is a proper beginning cut off by the end of the input, such as "-" or "1e",
      // counts as a missing end. "01" in the same place is still an invalid literal, as i stops
      // before n.
      if (in_.pos == in_.end && !ok && i == n) return Unexpected();
      return support::NewError(fmt::format("invalid number literal {}", support::Quote(out)));
    }
    return {};
  }

  // At 't', 'f' or 'n': true, false or null.
  Error Literal(std::string_view want) {
    if (Error err = in_.Want(want.size())) return err;
    // Near the end of the input fewer bytes may be there. Those are compared first, so "trx"
    // reports the 'x', while "tr" reports the unexpected end.
    size_t have = std::min(want.size(), in_.end - in_.pos);
    for (size_t i = 0; i < have; ++i) {
      char c = in_.data()[in_.pos + i];
      if (c != want[i]) {
        return support::NewError(fmt::format("invalid character {} in literal {} (expecting {})",
                                             CharForm(static_cast<unsigned char>(c)), want, CharForm(want[i])));
      }
    }
    if (have < want.size()) return Unexpected();
    in_.pos += want.size();
    return {};
  }

 private:
  // Expects pos at the first digit and consumes the four digits only when all are good. "00e9"
  // runs through 0, 0, 14 and 14 * 16 + 9 = 233; the largest result is 0xFFFF.
  Error Hex4(int32_t& r) {
    if (Error err = in_.Want(4)) return err;
    if (in_.end - in_.pos < 4) return Unexpected();
    r = 0;
    for (int i = 0; i < 4; ++i) {
      char c = in_.data()[in_.pos + i];
      int v = support::HexDigitValue(c);
      if (v < 0) {
        return support::NewError(fmt::format("invalid character {} in \\u hexadecimal character escape",
                                             CharForm(static_cast<unsigned char>(c))));
      }
      r = r * 16 + v;
    }
    in_.pos += 4;
    return {};
  }

  Input& in_;
};

bool StartsValue(int c) {
  return c == '"' || c == '-' || (c >= '0' && c <= '9') || c == 't' || c == 'f' || c == 'n' || c == '[' || c == '{';
}

// Collects rows: the column list in order of first appearance, and rows that
// are as wide as the column list was when each was added.
class TableBuilder {
 public:
  TableBuilder(Store& store, const NullSet& nulls) : store_(store), nulls_(nulls) {}

  Store& store() { return store_; }
  const NullSet& nulls() const { return nulls_; }

  // Adds one object (its members in document order) as element `number`.
  Error Add(std::vector<JMember>& members, size_t count, size_t number);
  Table Finish(std::shared_ptr<const Store> store);
  // Counts only the columns known so far. Columns that turn up later make the storage grow again,
  // which costs time but no correctness.
  void Reserve(size_t rows) { cells_.reserve(rows * columns_.size()); }

 private:
  // Finds the column or appends it. Columns are never reordered or removed, so an index once
  // returned stays right for the builder's life. A row's columns must all be looked up before its
  // NewRow(), which fixes the row's width.
  size_t Column(const std::string& name) {
    auto it = index_.find(name);
    if (it != index_.end()) return it->second;
    index_.emplace(name, columns_.size());
    columns_.push_back(name);
    return columns_.size() - 1;
  }
  // The pointer is good only until the next NewRow() or Reserve(), as either may reallocate the
  // cells. A new segment opens when the width has grown since the last row, so the segments record
  // where each width begins.
  Value* NewRow() {
    const size_t w = columns_.size();
    if (segments_.empty() || segments_.back().second != w) segments_.emplace_back(rows_, w);
    cells_.resize(cells_.size() + w);
    ++rows_;
    return cells_.data() + cells_.size() - w;
  }

  Store& store_;
  const NullSet& nulls_;
  std::vector<std::string> columns_;
  std::unordered_map<std::string, size_t> index_;
  CellVector cells_;
  size_t rows_ = 0;
  std::vector<std::pair<size_t, size_t>> segments_;  // (first row, width)

  // The previous element's member names and where each went, for the common
  // case of rows that repeat one shape.
  std::vector<std::string> prevKeys_;
  // For each member position, the column its cell goes to, or -1 for a member that a later one of
  // the same name replaces.
  std::vector<long> prevMap_;
  bool prevValid_ = false;
};

// Sorts members by key and keeps the last of each repeated key.
void SortUnique(std::vector<JMember>& m) {
  // The sort must be stable: equal keys then stay in document order, and the last of a run is the
  // last one written. Members a=1, b=2, a=3 become a=1, a=3, b=2, and the loop keeps a=3 and b=2.
  std::stable_sort(m.begin(), m.end(), [](const JMember& a, const JMember& b) { return a.key < b.key; });
  size_t out = 0;
  for (size_t i = 0; i < m.size(); ++i) {
    if (i + 1 < m.size() && m[i + 1].key == m[i].key) continue;
    if (out != i) m[out] = std::move(m[i]);
    ++out;
  }
  m.resize(out);
}

// Appends one cell per leaf, so {"a":{"b":1,"c":{"d":2}}} yields "a.b" and "a.c.d", and an empty
// nested object yields nothing. `names` spans the whole element, unlike SortUnique, which sees one
// object at a time. The recursion is no deeper than ObjectMembers allowed when it built the tree.
Error Flatten(const std::string& prefix, std::vector<JMember>& object, std::vector<std::pair<std::string, Value>>& row,
              std::unordered_set<std::string>& names) {
  SortUnique(object);
  for (JMember& m : object) {
    std::string name = prefix.empty() ? m.key : prefix + "." + m.key;
    if (m.value.object) {
      if (Error err = Flatten(name, m.value.members, row, names)) return err;
      continue;
    }
    // Two different paths can join to one name, as in {"a.b":1,"a":{"b":2}}. That is an error,
    // whereas a key repeated within one object just takes its last value.
    if (!names.insert(name).second) {
      return support::NewError(fmt::format("扁平化字段 {} 冲突", support::Quote(name)));
    }
    row.emplace_back(std::move(name), m.value.cell);
  }
  return {};
}

// Only the first `count` members belong to this element, as the caller's vector may hold leftover
// slots from a longer one. Flat elements go through the remembered shape; one nested member sends
// the whole element through Flatten.
Error TableBuilder::Add(std::vector<JMember>& members, size_t count, size_t number) {
  bool nested = false;
  for (size_t i = 0; i < count; ++i) nested |= members[i].value.object;

  if (!nested) {
    bool same = prevValid_ && prevKeys_.size() == count;
    for (size_t i = 0; same && i < count; ++i) same = prevKeys_[i] == members[i].key;
    if (!same) {
      // Names in byte order; a repeated name takes its last value.
      std::vector<size_t> order(count);
      for (size_t i = 0; i < count; ++i) order[i] = i;
      std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return members[a].key < members[b].key; });
      prevMap_.assign(count, -1);
      for (size_t k = 0; k < count; ++k) {
        if (k + 1 < count && members[order[k + 1]].key == members[order[k]].key) continue;
        // Column() is called in name order, so the new columns of one element are appended sorted.
        // For keys b, a, b in a fresh table, a becomes column 0 and b column 1, and prevMap_ ends
        // as -1, 0, 1.
        prevMap_[order[k]] = static_cast<long>(Column(members[order[k]].key));
      }
      prevKeys_.resize(count);
      for (size_t i = 0; i < count; ++i) prevKeys_[i] = members[i].key;
      prevValid_ = true;
    }
    Value* row = NewRow();
    for (size_t i = 0; i < count; ++i) {
      if (prevMap_[i] >= 0) row[prevMap_[i]] = members[i].value.cell;
    }
    return {};
  }

  prevValid_ = false;
  // Flatten reorders and empties what it is given, so it gets the members moved into a vector of
  // their own. The caller's slots can be used again, since reading the next element sets each key
  // and value anew.
  std::vector<JMember> object(std::make_move_iterator(members.begin()),
                              std::make_move_iterator(members.begin() + static_cast<long>(count)));
  std::vector<std::pair<std::string, Value>> flat;
  std::unordered_set<std::string> names;
  if (Error err = Flatten("", object, flat, names)) {
    return support::WrapPrefix(err, fmt::format("JSON 第 {} 项", number));
  }
  // Flatten's order is not yet the byte order of the full names: from {"a":{"z":1},"a!":2} it
  // gives "a.z" before "a!", though '!' sorts before '.'. This sort makes new columns appear in
  // the same order as for flat elements.
  std::sort(flat.begin(), flat.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<size_t> at(flat.size());
  for (size_t i = 0; i < flat.size(); ++i) at[i] = Column(flat[i].first);
  Value* row = NewRow();
  for (size_t i = 0; i < flat.size(); ++i) row[at[i]] = flat[i].second;
  return {};
}

// Ends the builder's use, as its columns and cells are moved into the table. Rows already as wide
// as the final column list need no work. Otherwise, with segments (0, 1) and (2, 3), 3 rows and 3
// columns, the 5 packed cells grow to 9: row 2 moves from cell 2 to 6, row 1 from 1 to 3, and row
// 0 stays.
Table TableBuilder::Finish(std::shared_ptr<const Store> store) {
  const size_t w = columns_.size();
  if (!segments_.empty() && !(segments_.size() == 1 && segments_[0].second == w)) {
    // Widen the early rows in place, from the last row back, so that no
    // row is overwritten before it has moved.
    std::vector<size_t> segOffset(segments_.size());
    size_t off = 0;
    for (size_t s = 0; s < segments_.size(); ++s) {
      segOffset[s] = off;
      size_t last = s + 1 < segments_.size() ? segments_[s + 1].first : rows_;
      off += (last - segments_[s].first) * segments_[s].second;
    }
    cells_.resize(rows_ * w);
    for (size_t s = segments_.size(); s-- > 0;) {
      const size_t first = segments_[s].first;
      const size_t width = segments_[s].second;
      const size_t last = s + 1 < segments_.size() ? segments_[s + 1].first : rows_;
      for (size_t r = last; r-- > first;) {
        Value* from = cells_.data() + segOffset[s] + (r - first) * width;
        Value* to = cells_.data() + r * w;
        // Source and target may overlap when a row moves by less than its width, hence memmove. A
        // row from before any column was known has width 0 and is only filled.
        if (width) std::memmove(static_cast<void*>(to), from, width * sizeof(Value));
        std::fill(to + width, to + w, Value());
      }
    }
  }
  Table t(std::move(columns_), std::move(cells_), rows_);
  // The cells' texts and lists were made in the store, so the table has to keep it alive.
  t.KeepStore(std::move(store));
  return t;
}

// A recursive descent in one pass. Peek() supplies the next byte, and the method chosen by it
// starts with that byte still unconsumed. Members of row objects become cells or trees to flatten
// through MemberValue, while everything inside a list goes through Nested_ and stays a nested
// value.
class JsonLoader {
 public:
  JsonLoader(Input& in, const NullSet& nulls, std::shared_ptr<Store> store)
      : in_(in), lex_(in), nulls_(nulls), store_(std::move(store)) {}

  support::Result<Table> Load();

 private:
  // Decodes a value whose first byte is c (not consumed) as a list element.
  Error Nested_(int c, Nested& out);
  // Decodes a member value; nested objects stay a tree for flattening.
  Error MemberValue(int c, JValue& out);
  // At '{': members into out[0..count).
  Error ObjectMembers(std::vector<JMember>& out, size_t& count);
  // After '[': elements added to b, numbered from 1.
  Error ObjectArray(TableBuilder& b);
  Error TopObject(support::Result<Table>& out);
  // At a member's first byte d: its key, then past the ':'.
  Error MemberKey(int d, std::string& key);
  // After a list element or member: true for ',' (another follows), false
  // for the closing byte; anything else sets err.
  bool Separator(int close, const char* after, Error& err);

  // Nesting is decoded recursively; a hostile file must not exhaust the stack.
  static constexpr int kMaxNesting = 1000;
  // Counts a level for as long as the guard lives, so the early error returns restore the depth
  // too. Nested_ and ObjectMembers share the counter, and a scalar read by Nested_ counts as a
  // level while it is read.
  struct NestingGuard {
    int& depth;
    explicit NestingGuard(int& d) : depth(++d) {}
    ~NestingGuard() { --depth; }
  };
  Error TooDeep() const { return support::NewError(fmt::format("JSON 嵌套层数超过 {} 层", kMaxNesting)); }

  Input& in_;
  Lexer lex_;
  const NullSet& nulls_;
  std::shared_ptr<Store> store_;
  int depth_ = 0;
  std::string text_;
  std::vector<JMember> row_;
};

Error JsonLoader::MemberKey(int d, std::string& key) {
  if (d < 0) return lex_.EndError();
  if (d != '"') {
    if (StartsValue(d)) return support::NewError("JSON 对象字段名必须是字符串");
    return support::NewError(
        fmt::format("invalid character {} looking for beginning of object key string", CharForm(d)));
  }
  if (Error err = lex_.String(key)) return err;
  d = lex_.Peek();
  if (d != ':') {
    if (d < 0) return lex_.EndError();
    return support::NewError(fmt::format("invalid character {} after object key", CharForm(d)));
  }
  lex_.Skip();
  return {};
}

// False has two meanings: the closing byte was consumed and err is untouched, or err is set.
// Callers must pass an empty err and look at it after a false.
bool JsonLoader::Separator(int close, const char* after, Error& err) {
  int d = lex_.Peek();
  if (d == ',' || d == close) {
    lex_.Skip();
    return d == ',';
  }
  err = d < 0 ? lex_.EndError() : support::NewError(fmt::format("invalid character {} after {}", CharForm(d), after));
  return false;
}

Error JsonLoader::Nested_(int c, Nested& out) {
  NestingGuard guard(depth_);
  if (depth_ > kMaxNesting) return TooDeep();
  switch (c) {
    case '"': out.kind = Nested::Kind::Text; return lex_.String(out.text);
    case 't':
    case 'f':
      out.kind = Nested::Kind::Bool;
      out.boolean = c == 't';
      return lex_.Literal(c == 't' ? "true" : "false");
    case 'n': out.kind = Nested::Kind::Null; return lex_.Literal("null");
    case '[': {
      out.kind = Nested::Kind::List;
      lex_.Skip();
      int d = lex_.Peek();
      if (d == ']') {
        lex_.Skip();
        return {};
      }
      for (;;) {
        if (d < 0) return lex_.EndError();
        if (!StartsValue(d)) {
          return support::NewError(fmt::format("invalid character {} looking for beginning of value", CharForm(d)));
        }
        // The element is added first and then decoded in place, which spares a move of a possibly
        // large tree.
        out.items.emplace_back();
        if (Error err = Nested_(d, out.items.back())) return err;
        Error err;
        // When ']' closed the list err is empty, so this returns success as well as failure.
        if (!Separator(']', "array element", err)) return err;
        d = lex_.Peek();
      }
    }
    case '{': {
      out.kind = Nested::Kind::Map;
      lex_.Skip();
      int d = lex_.Peek();
      if (d == '}') {
        lex_.Skip();
        return {};
      }
      std::vector<std::pair<std::string, Nested>> members;
      for (;;) {
        std::string key;
        if (Error err = MemberKey(d, key)) return err;
        d = lex_.Peek();
        if (d < 0) return lex_.EndError();
        if (!StartsValue(d)) {
          return support::NewError(fmt::format("invalid character {} looking for beginning of value", CharForm(d)));
        }
        Nested v;
        if (Error err = Nested_(d, v)) return err;
        members.emplace_back(std::move(key), std::move(v));
        Error err;
        if (!Separator('}', "object key:value pair", err)) {
          if (err) return err;
          break;
        }
        d = lex_.Peek();
      }
      // Same rule as SortUnique: sorted by key, with the last of each repeated key kept.
      std::stable_sort(members.begin(), members.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
      for (size_t i = 0; i < members.size(); ++i) {
        if (i + 1 < members.size() && members[i + 1].first == members[i].first) continue;
        out.members.push_back(std::move(members[i]));
      }
      return {};
    }
    default:
      if (c == '-' || (c >= '0' && c <= '9')) {
        out.kind = Nested::Kind::Number;
        return lex_.Number(out.text);
      }
      if (c < 0) return lex_.EndError();
      return support::NewError(fmt::format("invalid character {} looking for beginning of value", CharForm(c)));
  }
}

Error JsonLoader::MemberValue(int c, JValue& out) {
  // `out` may be a slot used for an earlier element, so its old state has to go before the new
  // value is read.
  out.object = false;
  out.members.clear();
  switch (c) {
    case '"':
      if (Error err = lex_.String(text_)) return err;
      // Null texts apply to member values only: a text inside a list is read by Nested_ and stays
      // as written.
      out.cell = nulls_.IsNull(text_) ? Value() : store_->Text(text_);
      return {};
    case 't':
    case 'f': out.cell = Value::Bool(c == 't'); return lex_.Literal(c == 't' ? "true" : "false");
    case 'n': out.cell = Value(); return lex_.Literal("null");
    case '[': {
      Nested list;
      if (Error err = Nested_(c, list)) return err;
      out.cell = store_->List(std::move(list));
      return {};
    }
    case '{': {
      out.object = true;
      size_t count = 0;
      // A vector of its own and not row_, which the enclosing element may still be filling.
      std::vector<JMember> members;
      if (Error err = ObjectMembers(members, count)) return err;
      members.resize(count);
      out.members = std::move(members);
      return {};
    }
    default:
      if (c == '-' || (c >= '0' && c <= '9')) {
        if (Error err = lex_.Number(text_)) return err;
        out.cell = store_->Number(text_);
        return {};
      }
      if (c < 0) return lex_.EndError();
      return support::NewError(fmt::format("invalid character {} looking for beginning of value", CharForm(c)));
  }
}

// Reuses the slots already in `out` and grows it only when they run out, so rows of similar shape
// keep their strings' memory. Slots from `count` on are leftovers and must not be read.
Error JsonLoader::ObjectMembers(std::vector<JMember>& out, size_t& count) {
  NestingGuard guard(depth_);
  if (depth_ > kMaxNesting) return TooDeep();
  count = 0;
  lex_.Skip();  // '{'
  int d = lex_.Peek();
  if (d == '}') {
    lex_.Skip();
    return {};
  }
  for (;;) {
    if (count == out.size()) out.emplace_back();
    JMember& m = out[count];
    if (Error err = MemberKey(d, m.key)) return err;
    d = lex_.Peek();
    if (d < 0) return lex_.EndError();
    if (Error err = MemberValue(d, m.value)) return err;
    ++count;
    Error err;
    if (!Separator('}', "object key:value pair", err)) return err;
    d = lex_.Peek();
  }
}

Error JsonLoader::ObjectArray(TableBuilder& b) {
  int d = lex_.Peek();
  size_t number = 0;
  auto elementError = [&](const Error& err) {
    return support::WrapPrefix(err, fmt::format("解析 JSON 第 {} 项失败", number));
  };
  auto endError = [&](const Error& err) { return support::WrapPrefix(err, "解析 JSON 数组结尾失败"); };
  if (d == ']') {
    lex_.Skip();
    return {};
  }
  for (;;) {
    // Also reached through the `continue` at the bottom of the loop, so that a missing ']' gets
    // the same message wherever it is noticed.
    if (d < 0 || d == '}') {
      Error err = d < 0 ? lex_.EndError()
                        : support::NewError(fmt::format("invalid character {} after array element", CharForm(d)));
      return endError(err);
    }
    ++number;
    if (!StartsValue(d)) {
      return elementError(
          support::NewError(fmt::format("invalid character {} looking for beginning of value", CharForm(d))));
    }
    if (d == '{') {
      size_t count = 0;
      if (Error err = ObjectMembers(row_, count)) return elementError(err);
      // Returned without elementError, because Add names the element in its message itself.
      if (Error err = b.Add(row_, count, number)) return err;
      // Sized from a sample, as rows that double their storage touch it many times.
      // Each element takes at least the two bytes of "{}", which bounds the guess.
      if (number == 1024) b.Reserve(std::min(in_.Estimate(number), in_.sizeHint() / 2 + 1));
    } else {
      // The wrong kind of element is still decoded, so that a malformed one reports its syntax
      // fault before its type.
      Nested discard;
      if (Error err = Nested_(d, discard)) return elementError(err);
      return support::NewError(fmt::format("JSON 第 {} 项必须是对象", number));
    }
    d = lex_.Peek();
    if (d == ',') {
      lex_.Skip();
      d = lex_.Peek();
      if (d < 0) {
        // The error belongs to the element that should have followed the comma: for "[{}," it
        // names item 2.
        ++number;
        return elementError(lex_.EndError());
      }
      if (d == ']') {
        ++number;
        return elementError(support::NewError("invalid character ']' looking for beginning of value"));
      }
      continue;
    }
    if (d == ']') {
      lex_.Skip();
      return {};
    }
    if (d < 0 || d == '}') continue;  // reported as the array's missing end
    ++number;
    return elementError(support::NewError(fmt::format("invalid character {} after array element", CharForm(d))));
  }
}

// Reads the whole object before choosing the result, so a syntax fault in a member is reported
// even when that member would not be used. Other members are collected in case neither "rows" nor
// "data" holds an array.
Error JsonLoader::TopObject(support::Result<Table>& out) {
  lex_.Skip();  // '{'
  std::optional<Table> rows, data;
  std::vector<JMember> fields;
  int d = lex_.Peek();
  if (d == '}') {
    lex_.Skip();
  } else {
    for (;;) {
      if (d < 0 || d == ']') {
        Error err = d < 0 ? lex_.EndError() : support::NewError("invalid character ']' after object key:value pair");
        return support::WrapPrefix(err, "解析 JSON 对象结尾失败");
      }
      if (d != '"') {
        if (StartsValue(d)) return support::NewError("JSON 对象字段名必须是字符串");
        Error err = support::NewError(
            fmt::format("invalid character {} looking for beginning of object key string", CharForm(d)));
        return support::WrapPrefix(err, "解析 JSON 对象字段失败");
      }
      std::string key;
      if (Error err = lex_.String(key)) return support::WrapPrefix(err, "解析 JSON 对象字段失败");
      auto fieldError = [&](const Error& err) {
        return support::WrapPrefix(err, fmt::format("解析 JSON 字段 {} 失败", support::Quote(key)));
      };
      d = lex_.Peek();
      if (d != ':') {
        Error err = d < 0 ? lex_.EndError()
                          : support::NewError(fmt::format("invalid character {} after object key", CharForm(d)));
        return fieldError(err);
      }
      lex_.Skip();
      d = lex_.Peek();
      if (d < 0) return fieldError(lex_.EndError());
      if (!StartsValue(d)) {
        return fieldError(
            support::NewError(fmt::format("invalid character {} looking for beginning of value", CharForm(d))));
      }
      // Only an array makes these keys special; {"rows":5} is an ordinary field. A repeated key
      // replaces the earlier table.
      if ((key == "rows" || key == "data") && d == '[') {
        lex_.Skip();
        TableBuilder b(*store_, nulls_);
        if (Error err = ObjectArray(b)) return err;
        (key == "rows" ? rows : data) = b.Finish(store_);
      } else {
        JMember m;
        // Copied and not moved, since fieldError still quotes `key` if the value fails.
        m.key = key;
        if (Error err = MemberValue(d, m.value)) return fieldError(err);
        fields.push_back(std::move(m));
      }
      d = lex_.Peek();
      if (d == ',') {
        lex_.Skip();
        d = lex_.Peek();
        continue;
      }
      if (d == '}') {
        lex_.Skip();
        break;
      }
      if (d < 0 || d == ']') continue;  // reported as the object's missing end
      Error err = support::NewError(fmt::format("invalid character {} after object key:value pair", CharForm(d)));
      return support::WrapPrefix(err, "解析 JSON 对象字段失败");
    }
  }
  // "rows" wins over "data" whatever their order in the file, and an empty array counts as
  // present. With neither, the object itself becomes a table of one row, flattened like an array
  // element.
  if (rows) {
    out = std::move(*rows);
  } else if (data) {
    out = std::move(*data);
  } else {
    TableBuilder b(*store_, nulls_);
    if (Error err = b.Add(fields, fields.size(), 1)) return err;
    out = b.Finish(store_);
  }
  return {};
}

support::Result<Table> JsonLoader::Load() {
  int d = lex_.Peek();
  support::Result<Table> out = Table();
  if (d < 0) {
    Error err = lex_.ReadError() ? lex_.ReadError() : support::NewError("EOF");
    return support::WrapPrefix(err, "解析 JSON 失败");
  }
  if (d == '[') {
    lex_.Skip();
    TableBuilder b(*store_, nulls_);
    if (Error err = ObjectArray(b)) return err;
    out = b.Finish(store_);
  } else if (d == '{') {
    if (Error err = TopObject(out)) return err;
  } else {
    // A lone scalar: read it so that a malformed one reports its own fault.
    if (!StartsValue(d) || d == ']' || d == '}') {
      Error err = support::NewError(fmt::format("invalid character {} looking for beginning of value", CharForm(d)));
      return support::WrapPrefix(err, "解析 JSON 失败");
    }
    // The value is read only for its faults; a sound scalar is then refused for its type.
    Nested scalar;
    if (Error err = Nested_(d, scalar)) return support::WrapPrefix(err, "解析 JSON 失败");
    return support::NewError("JSON 顶层必须是对象、对象数组，或包含 rows/data 数组的对象");
  }

  // Only white space may follow the top-level value.
  d = lex_.Peek();
  // The end seen here may be a read error, in which case the finished table is dropped, as the
  // rest of the input is unknown.
  if (d < 0) {
    if (Error err = lex_.ReadError()) return support::WrapPrefix(err, "解析 JSON 尾部失败");
    return out;
  }
  Nested extra;
  if (!StartsValue(d)) {
    Error err = support::NewError(fmt::format("invalid character {} looking for beginning of value", CharForm(d)));
    return support::WrapPrefix(err, "解析 JSON 尾部失败");
  }
  // A second value is decoded before it is refused, so a malformed tail reports its own fault and
  // a sound one, as in "[] []", the rule of one top-level value.
  if (Error err = Nested_(d, extra)) return support::WrapPrefix(err, "解析 JSON 尾部失败");
  return support::NewError("JSON 只能包含一个顶层值");
}

}  // namespace

// The loader lives only for this call; what the cells refer to lives on in the store that Finish
// attached to the table.
support::Result<Table> LoadJSON(Input& in, const NullSet& nulls) {
  JsonLoader loader(in, nulls, std::make_shared<Store>());
  return loader.Load();
}

}  // namespace tessvar::analysis
