#include "cmdcore/card/data/pageread.h"

#include <cstdint>
#include <cstring>
#include <iterator>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "cmdcore/output/numfmt.h"
#include "support/json_events.h"
#include "support/jsonescape.h"
#include "support/unicode.h"

namespace tessvar::cmdcore::card {

namespace {

using support::Json;

// Where a container or value sits. The first five are decoded into the
// reply; from `data` on, the values go into the flat lists.
enum class zone : uint8_t {
  plain,
  root,       // the reply object
  response,   // its "response" object
  chartMain,  // the response's "chartMain" object
  row,        // chartMain's "row" object
  data,       // chartMain's "data" list
  dataRow,    // one element of it, a list
  cell,       // one element of a data row, an object
  values,     // the row's "values" list
  dimRow,     // one element of it, a list
  dim,        // one element of a dimension row, an object
  skip,       // anything below that the rows do not read
};

struct level {
  Json* node;  // the container being filled, in the decoded zones
  zone where;
  bool object;
  uint8_t seen = 0;  // the members on the way to the rows met so far
};

class pageHandler final : public support::JsonEventHandler {
 public:
  Json root;
  chartPageCells cells;
  // A member on the way to the rows came twice (the last one counts, and the
  // rows may have been taken from the first).
  bool repeated = false;
  // Which chartMain the rows were taken from: 1 the reply's own, 2 its
  // response's (the one read when the response is an object).
  uint8_t dataFrom = 0;
  uint8_t takenFrom = 0;
  bool responseObject = false;

  void BeginObject() override { open(true); }
  void BeginArray() override { open(false); }

  void Key(std::string& key) override {
    key_ = std::move(key);
    level& top = stack_.back();
    uint8_t bit = 0;
    switch (top.where) {
      case zone::root: bit = key_ == "response" ? 1 : key_ == "chartMain" ? 2 : 0; break;
      case zone::response: bit = key_ == "chartMain" ? 1 : 0; break;
      case zone::chartMain: bit = key_ == "data" ? 1 : key_ == "row" ? 2 : 0; break;
      case zone::row: bit = key_ == "values" ? 1 : 0; break;
      default: return;
    }
    if (bit == 0) return;
    if (top.seen & bit) repeated = true;
    top.seen |= bit;
  }

  void EndObject() override { stack_.pop_back(); }

  void EndArray() override {
    const zone where = stack_.back().where;
    stack_.pop_back();
    if (where == zone::dataRow) cells.cellEnds.push_back(cells.cells.size());
    if (where == zone::dimRow) cells.titleEnds.push_back(cells.titles.size());
  }

  void Scalar(Json&& value) override {
    if (stack_.empty()) {
      root = std::move(value);
      return;
    }
    level& top = stack_.back();
    switch (top.where) {
      case zone::data: cells.cellEnds.push_back(cells.cells.size()); return;
      case zone::dataRow: cells.cells.emplace_back(Json::value_t::discarded); return;
      case zone::cell:
        if (key_ == "v") cells.cells.back() = std::move(value);
        return;
      case zone::values: cells.titleEnds.push_back(cells.titles.size()); return;
      case zone::dimRow: cells.titles.emplace_back(); return;
      case zone::dim:
        if (key_ == "title") {
          std::string& title = cells.titles.back();
          if (value.is_string()) {
            title = std::move(value.get_ref<std::string&>());
          } else {
            title.clear();
          }
        }
        return;
      case zone::skip: return;
      default: place(top, std::move(value));
    }
  }

 private:
  // A decoded value into the container on top, as ParseJson places it: a
  // repeated key takes the last value.
  Json& place(level& top, Json&& value) {
    if (top.object) {
      Json& slot = top.node->get_ref<Json::object_t&>()[std::move(key_)];
      slot = std::move(value);
      return slot;
    }
    auto& list = top.node->get_ref<Json::array_t&>();
    list.push_back(std::move(value));
    return list.back();
  }

  void open(bool object) {
    if (stack_.empty()) {
      root = object ? Json::object() : Json::array();
      stack_.push_back({&root, object ? zone::root : zone::plain, object});
      return;
    }
    level& top = stack_.back();
    const zone where = childZone(top, object);
    switch (where) {
      case zone::data:
      case zone::values:
        // The reply keeps an empty list where the rows were.
        place(top, Json::array());
        takenFrom |= chartMainFrom_;
        if (where == zone::data) dataFrom |= chartMainFrom_;
        stack_.push_back({nullptr, where, false});
        return;
      case zone::dataRow:
      case zone::cell:
      case zone::dimRow:
      case zone::dim:
      case zone::skip: stack_.push_back({nullptr, where, object}); return;
      default: {
        if (where == zone::response) responseObject = true;
        if (where == zone::chartMain) chartMainFrom_ = top.where == zone::root ? 1 : 2;
        Json& node = place(top, object ? Json::object() : Json::array());
        stack_.push_back({&node, where, object});
      }
    }
  }

  // The zone of a container opened below `top` (at the pending key in an
  // object). Containers in the flat lists' place stand for their element
  // there (a row without cells, a cell without a value) and are skipped.
  zone childZone(const level& top, bool object) {
    switch (top.where) {
      case zone::root:
        if (object && key_ == "chartMain") return zone::chartMain;
        return object && key_ == "response" ? zone::response : zone::plain;
      case zone::response: return object && key_ == "chartMain" ? zone::chartMain : zone::plain;
      case zone::chartMain:
        if (!object && key_ == "data") return zone::data;
        return object && key_ == "row" ? zone::row : zone::plain;
      case zone::row: return !object && key_ == "values" ? zone::values : zone::plain;
      case zone::data:
        if (!object) return zone::dataRow;
        cells.cellEnds.push_back(cells.cells.size());
        return zone::skip;
      case zone::dataRow: cells.cells.emplace_back(Json::value_t::discarded); return object ? zone::cell : zone::skip;
      case zone::cell:
        // A list or object as a value: left to the decoded tree's reading.
        if (key_ == "v") repeated = true;
        return zone::skip;
      case zone::values:
        if (!object) return zone::dimRow;
        cells.titleEnds.push_back(cells.titles.size());
        return zone::skip;
      case zone::dimRow: cells.titles.emplace_back(); return object ? zone::dim : zone::skip;
      case zone::dim:
        if (key_ == "title") cells.titles.back().clear();
        return zone::skip;
      case zone::skip: return zone::skip;
      case zone::plain: return zone::plain;
    }
    return zone::plain;
  }

  std::vector<level> stack_;
  std::string key_;
  uint8_t chartMainFrom_ = 0;
};

// Where a value sits, for the walk: the members on the way to the rows and
// what the paging reads of a chartMain.
enum class spot : uint8_t { other, root, response, chartMain, row, data, values };

// One chartMain object met on the walk: the reply's own (0) or its
// response's (1).
struct walkedMain {
  bool seen = false;
  bool dataList = false;
  bool rowObject = false;
  bool valuesList = false;
  int64_t dataItems = 0;
  int64_t valuesItems = 0;
  std::string_view count;  // the number literal
  std::optional<bool> more;
};

// The members on the way to the rows, and the ones the paging reads: in
// which object, by which name; the value that opens with `opens` is walked
// as `child` (in the chartMain `main`: 0 the reply's, 1 its response's, 2
// the one it is in).
struct trackedMember {
  spot in;
  std::string_view name;
  char opens;
  spot child;
  uint8_t main;
};
constexpr trackedMember kTracked[] = {
    {spot::root, "response", '{', spot::response, 2},
    {spot::root, "chartMain", '{', spot::chartMain, 0},
    {spot::response, "chartMain", '{', spot::chartMain, 1},
    {spot::chartMain, "data", '[', spot::data, 2},
    {spot::chartMain, "row", '{', spot::row, 2},
    {spot::chartMain, "count", 0, spot::other, 2},
    {spot::chartMain, "hasMoreData", 0, spot::other, 2},
    {spot::row, "values", '[', spot::values, 2},
};

// A walk over a page's text by the grammar ParseJson reads. Without `page`
// it only checks the text and counts the rows (the shape); with it, it also
// reads the page as readChartPage does: the row values into the flat lists,
// every other member decoded by ParseJson from its own text. Any doubt ends
// the walk with "nothing": the whole read then decides.
class pageWalker {
 public:
  pageWalker(std::string_view text, chartPage* page, chartPageCells* reuse = nullptr)
      : t_(text), page_(page), reuse_(reuse) {}

  std::optional<chartPageShape> walk() {
    space();
    if (pos_ >= t_.size() || t_[pos_] != '{') return std::nullopt;
    if (page_) {
      page_->reply = Json::object();
      if (reuse_) {
        page_->cells.emplace(std::move(*reuse_));
        page_->cells->cells.clear();
        page_->cells->cellEnds.clear();
        page_->cells->titles.clear();
        page_->cells->titleEnds.clear();
      } else {
        page_->cells.emplace();
      }
    }
    if (!object(spot::root, 0, 1, page_ ? &page_->reply : nullptr)) return std::nullopt;
    space();
    if (pos_ != t_.size()) return std::nullopt;
    const uint8_t read = responseObject_ ? 1 : 0;
    const walkedMain& m = mains_[read];
    if (!m.seen) return std::nullopt;
    // The rows are read apart only from the chartMain that is read, where
    // "data" is a list.
    if (page_ && (!m.dataList || mains_[1 - read].dataList || mains_[1 - read].valuesList)) return std::nullopt;
    chartPageShape out;
    if (m.dataList) {
      out.rows = m.dataItems;
    } else if (m.rowObject && m.valuesList) {
      out.rows = m.valuesItems;
    }
    if (!m.count.empty()) {
      Json count;  // decoded as the whole read decodes it
      if (!support::DecodeJsonNumber(m.count, count)) return std::nullopt;
      out.count = support::JsonNumber(count);
    }
    out.more = m.more;
    return out;
  }

 private:
  // Pages nest a handful of levels deep; ParseJson allows far more.
  static constexpr int kMaxDepth = 64;

  void space() {
    while (pos_ < t_.size() && (t_[pos_] == ' ' || t_[pos_] == '\t' || t_[pos_] == '\n' || t_[pos_] == '\r')) ++pos_;
  }

  bool at(char c) {
    space();
    return pos_ < t_.size() && t_[pos_] == c;
  }

  // After an element or member: true at a comma (more follow), false at
  // the closing bracket; `ok` turns false on anything else.
  bool more(char close, bool& ok) {
    space();
    if (pos_ >= t_.size()) return ok = false;
    const char c = t_[pos_++];
    if (c == ',') return true;
    if (c != close) ok = false;
    return false;
  }

  // The elements or members of the container that opens at pos_ (at depth
  // `depth`), each read by `each` at its start; false on anything but commas
  // between them and `close` after the last.
  template <class F>
  bool items(int depth, char close, F&& each) {
    if (depth > kMaxDepth) return false;
    ++pos_;
    if (at(close)) {
      ++pos_;
      return true;
    }
    bool ok = true;
    do {
      space();
      if (pos_ >= t_.size() || !each()) return false;
    } while (more(close, ok));
    return ok;
  }

  // A member name at its opening quote, then the colon; `escaped` tells a
  // name whose text is not its bytes.
  bool key(std::string_view& name, bool& escaped) {
    if (!at('"') || !string(&name, &escaped) || !at(':')) return false;
    ++pos_;
    space();
    return pos_ < t_.size();
  }

  // One value of any kind, only checked.
  bool skip(int depth) {
    space();
    if (pos_ >= t_.size()) return false;
    const char c = t_[pos_];
    if (c == '{' || c == '[') {
      return items(depth + 1, c == '{' ? '}' : ']', [&] {
        std::string_view name;
        bool escaped = false;
        return (c == '[' || key(name, escaped)) && skip(depth + 1);
      });
    }
    if (c == '"') return string(nullptr);
    if (c == 't' || c == 'f' || c == 'n') {
      const std::string_view word = c == 't'   ? std::string_view("true")
                                    : c == 'f' ? std::string_view("false")
                                               : std::string_view("null");
      if (t_.size() - pos_ < word.size() || std::memcmp(t_.data() + pos_, word.data(), word.size()) != 0) return false;
      pos_ += word.size();
      return true;
    }
    const size_t start = pos_;
    bool exponent = false;
    if (!number(exponent)) return false;
    // Only a literal with an exponent or hundreds of digits can lie beyond
    // the double range, which ParseJson refuses.
    if (!exponent && pos_ - start <= 300) return true;
    Json decoded;
    return support::DecodeJsonNumber(t_.substr(start, pos_ - start), decoded);
  }

  // A string's text (with its quotes) as ParseJson decodes it: without
  // escapes the bytes as they stand where they are valid UTF-8, else
  // through ParseJson itself.
  static std::optional<std::string> stringText(std::string_view literal) {
    const std::string_view inner = literal.substr(1, literal.size() - 2);
    bool plain = true;
    for (size_t i = 0; i < inner.size() && plain;) {
      const auto b = static_cast<unsigned char>(inner[i]);
      if (b < 0x80) {
        plain = b != '\\';
        ++i;
        continue;
      }
      const support::DecodedRune r = support::DecodeRune(inner, i);
      plain = r.valid;
      i += r.size;
    }
    if (plain) return std::string(inner);
    auto decoded = support::ParseJson(literal);
    if (!decoded.ok() || !decoded->is_string()) return std::nullopt;
    return std::move(decoded->get_ref<std::string&>());
  }

  // A value's text as ParseJson decodes it.
  static std::optional<Json> decode(std::string_view literal) {
    const char c = literal.front();
    if (c == '"') {
      std::optional<std::string> s = stringText(literal);
      if (!s) return std::nullopt;
      return Json(std::move(*s));
    }
    if (c == '-' || (c >= '0' && c <= '9')) {
      Json number;
      if (!support::DecodeJsonNumber(literal, number)) return std::nullopt;
      return number;
    }
    auto decoded = support::ParseJson(literal);
    if (!decoded.ok()) return std::nullopt;
    return std::move(*decoded);
  }

  bool object(spot where, uint8_t main, int depth, Json* node) {
    if (where == spot::response) responseObject_ = true;
    if (where == spot::chartMain) mains_[main].seen = true;
    if (where == spot::row) mains_[main].rowObject = true;
    uint8_t seen = 0;
    return items(depth, '}', [&] {
      std::string_view name;
      bool escaped = false;
      if (!key(name, escaped) || escaped) return false;
      // ParseJson writes invalid bytes in a name as U+FFFD: such a name is
      // left to it.
      if (node && !support::IsValidUtf8(name)) return false;
      const char next = t_[pos_];
      spot child = spot::other;
      uint8_t childMain = main;
      uint8_t bit = 0;
      for (size_t i = 0; i < std::size(kTracked); ++i) {
        const trackedMember& m = kTracked[i];
        if (m.in != where || m.name != name) continue;
        bit = static_cast<uint8_t>(1U << i);
        if (m.opens != 0 && next == m.opens) {
          child = m.child;
          if (m.main < 2) childMain = m.main;
        }
        break;
      }
      if (seen & bit) return false;  // the last one counts: left to the whole read
      seen |= bit;
      Json* slot = node ? &(*node)[std::string(name)] : nullptr;
      if (child == spot::data || child == spot::values) {
        // The reply keeps an empty list where the rows were.
        if (slot) *slot = Json::array();
        return rows(child, main, depth + 1);
      }
      if (child != spot::other) {
        if (slot) *slot = Json::object();
        return object(child, childMain, depth + 1, slot);
      }
      const size_t start = pos_;
      if (!skip(depth)) return false;
      const std::string_view text = t_.substr(start, pos_ - start);
      if (where == spot::chartMain && name == "count" && (next == '-' || digit(next))) mains_[main].count = text;
      if (where == spot::chartMain && name == "hasMoreData" && (text == "true" || text == "false")) {
        mains_[main].more = text == "true";
      }
      if (!slot) return true;
      std::optional<Json> value = decode(text);
      if (value) *slot = std::move(*value);
      return value.has_value();
    });
  }

  // The "data" or "values" list: its elements counted, and with a page read
  // into the flat lists as the decoded tree's reading takes them (see
  // chartPageCells).
  bool rows(spot which, uint8_t main, int depth) {
    walkedMain& m = mains_[main];
    (which == spot::data ? m.dataList : m.valuesList) = true;
    int64_t& count = which == spot::data ? m.dataItems : m.valuesItems;
    return items(depth, ']', [&] {
      for (;;) {
        ++count;
        const bool list = t_[pos_] == '[';
        if (!page_) {
          if (!((list && usualRow(which)) || skip(depth))) return false;
        } else {
          if (!(list ? usualRow(which) || row(which, depth + 1) : skip(depth))) return false;
          chartPageCells& cells = *page_->cells;
          if (which == spot::data) {
            cells.cellEnds.push_back(cells.cells.size());
          } else {
            cells.titleEnds.push_back(cells.titles.size());
          }
        }
        // Rows usually follow one another without blanks: the next one is
        // read here, as items() would read it.
        if (t_.size() - pos_ < 2 || t_[pos_] != ',' || t_[pos_ + 1] != '[') return true;
        ++pos_;
      }
    });
  }

  // One element of the rows list that is a list: a data row's cells or a
  // dimension row's titles. A cell without "v" (or no object) holds a
  // discarded value, a title that is no text is empty.
  bool row(spot which, int depth) {
    chartPageCells& cells = *page_->cells;
    return items(depth, ']', [&] {
      if (which == spot::data) {
        cells.cells.emplace_back(Json::value_t::discarded);
      } else {
        cells.titles.emplace_back();
      }
      return t_[pos_] == '{' ? entry(which, depth + 1) : skip(depth);
    });
  }

  // A cell or dimension object: its "v" or "title" taken, the last one
  // counting.
  bool entry(spot which, int depth) {
    chartPageCells& cells = *page_->cells;
    return items(depth, '}', [&] {
      std::string_view name;
      bool escaped = false;
      if (!key(name, escaped) || escaped) return false;
      const char next = t_[pos_];
      const size_t start = pos_;
      if (!skip(depth)) return false;
      if (name != (which == spot::data ? std::string_view("v") : std::string_view("title"))) return true;
      const std::string_view text = t_.substr(start, pos_ - start);
      if (which == spot::values) {
        std::string& title = cells.titles.back();
        title.clear();
        if (next != '"') return true;
        std::optional<std::string> value = stringText(text);
        if (value) title = std::move(*value);
        return value.has_value();
      }
      // A list or object as a value is left to the decoded tree's reading.
      if (next == '{' || next == '[') return false;
      std::optional<Json> value = decode(text);
      if (value) cells.cells.back() = std::move(*value);
      return value.has_value();
    });
  }

  // A row of the usual kind read in one pass, at its opening bracket: data
  // cells that are {"v":<number or text>}, dimensions that are
  // {"title":"<text>"}, with no other member, no escape and no exponent.
  // Anything else puts the walk back at the row's start, for row() or
  // skip() to read it as they read every row; both read these rows alike.
  bool usualRow(spot which) {
    const size_t start = pos_;
    chartPageCells* cells = page_ ? &*page_->cells : nullptr;
    if (which == spot::data) {
      const size_t had = cells ? cells->cells.size() : 0;
      if (usualRowItems<true>(cells)) return true;
      if (cells) cells->cells.erase(cells->cells.begin() + static_cast<std::ptrdiff_t>(had), cells->cells.end());
    } else {
      const size_t had = cells ? cells->titles.size() : 0;
      if (usualRowItems<false>(cells)) return true;
      if (cells) cells->titles.erase(cells->titles.begin() + static_cast<std::ptrdiff_t>(had), cells->titles.end());
    }
    pos_ = start;
    return false;
  }

  static bool blankByte(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

  // The row at pos_ as usualRow reads it: true with pos_ after it and its
  // values appended to `cells` (when given).
  template <bool data>
  bool usualRowItems(chartPageCells* cells) {
    constexpr std::string_view name = data ? std::string_view(R"("v")") : std::string_view(R"("title")");
    constexpr std::string_view open = data ? std::string_view(R"({"v":)") : std::string_view(R"({"title":)");
    const char* p = t_.data() + pos_ + 1;
    const char* const e = t_.data() + t_.size();
    auto blank = [&] {
      while (p < e && blankByte(*p)) ++p;
    };
    auto eat = [&](char c) {
      blank();
      if (p >= e || *p != c) return false;
      ++p;
      return true;
    };
    blank();
    if (p < e && *p == ']') {
      pos_ = static_cast<size_t>(p + 1 - t_.data());
      return true;
    }
    for (;;) {
      // The usual spelling has no blanks: the opening, the name and the
      // colon in one compare, the blank-tolerant reading otherwise.
      if (e - p >= static_cast<std::ptrdiff_t>(open.size()) && std::memcmp(p, open.data(), open.size()) == 0) {
        p += open.size();
      } else {
        if (!eat('{')) return false;
        blank();
        if (e - p < static_cast<std::ptrdiff_t>(name.size()) || std::memcmp(p, name.data(), name.size()) != 0) {
          return false;
        }
        p += name.size();
        if (!eat(':')) return false;
        blank();
      }
      if (p >= e) return false;
      if (*p == '"') {
        bool high = false;
        const char* end = plainText(p, e, high);
        if (end == nullptr) return false;
        const std::string_view inner(p + 1, static_cast<size_t>(end - p - 2));
        if (cells && high && !support::IsValidUtf8(inner)) return false;
        if (cells) {
          if constexpr (data) {
            cells->cells.emplace_back(std::string(inner));
          } else {
            cells->titles.emplace_back(inner);
          }
        }
        p = end;
      } else if (data && (*p == '-' || digit(*p))) {
        bool exponent = false;
        const char* end = numberEnd(p, e, exponent);
        if (end == nullptr || exponent || end - p > 300) return false;
        if (cells && !support::DecodeJsonNumber(std::string_view(p, static_cast<size_t>(end - p)),
                                                cells->cells.emplace_back())) {
          return false;
        }
        p = end;
      } else {
        return false;
      }
      if (e - p >= 2 && p[0] == '}' && (p[1] == ',' || p[1] == ']')) {
        p += 2;
        if (p[-1] == ',') continue;
        pos_ = static_cast<size_t>(p - t_.data());
        return true;
      }
      if (!eat('}')) return false;
      blank();
      if (p >= e) return false;
      const char after = *p++;
      if (after == ']') {
        pos_ = static_cast<size_t>(p - t_.data());
        return true;
      }
      if (after != ',') return false;
    }
  }

  // A string without escapes or control characters at `p`, its opening
  // quote: where it ends (after the closing quote), or null. `high` tells
  // bytes from 0x80 on.
  static const char* plainText(const char* p, const char* e, bool& high) {
    ++p;
#if defined(__SSE2__)
    // Sixteen bytes at a time: the texts are most of a page's bytes.
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    const __m128i control = _mm_set1_epi8(0x1F);
    while (e - p >= 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      const __m128i stops = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)),
                                         _mm_cmpeq_epi8(_mm_max_epu8(v, control), control));
      const auto stop = static_cast<unsigned>(_mm_movemask_epi8(stops));
      const auto upper = static_cast<unsigned>(_mm_movemask_epi8(v));
      if (stop == 0) {
        high |= upper != 0;
        p += 16;
        continue;
      }
      const int at = __builtin_ctz(stop);
      high |= (upper & ((1U << at) - 1)) != 0;
      p += at;
      return *p == '"' ? p + 1 : nullptr;
    }
#endif
    for (; p < e; ++p) {
      const auto b = static_cast<unsigned char>(*p);
      if (b == '"') return p + 1;
      if (b < 0x20 || b == '\\') return nullptr;
      high |= b >= 0x80;
    }
    return nullptr;
  }

  // At the opening quote. Bytes from 0x80 on stand for themselves (ParseJson
  // turns invalid ones into U+FFFD, never into an error).
  bool string(std::string_view* text, bool* escaped = nullptr) {
    const size_t start = ++pos_;
    bool escapes = false;
    for (;;) {
      if (pos_ >= t_.size()) return false;
      const auto b = static_cast<unsigned char>(t_[pos_]);
      if (b == '"') break;
      if (b < 0x20) return false;
      if (b != '\\') {
        ++pos_;
        continue;
      }
      escapes = true;
      if (pos_ + 1 >= t_.size()) return false;
      const char e = t_[pos_ + 1];
      if (support::JsonShortEscape(e) >= 0) {
        pos_ += 2;
        continue;
      }
      if (e != 'u' || pos_ + 6 > t_.size()) return false;
      for (size_t i = pos_ + 2; i < pos_ + 6; ++i) {
        if (support::HexDigitValue(t_[i]) < 0) return false;
      }
      pos_ += 6;
    }
    if (text) *text = t_.substr(start, pos_ - start);
    if (escaped) *escaped = escapes;
    ++pos_;
    return true;
  }

  static bool digit(char c) { return c >= '0' && c <= '9'; }

  bool number(bool& exponent) {
    const char* begin = t_.data();
    const char* end = numberEnd(begin + pos_, begin + t_.size(), exponent);
    if (end == nullptr) return false;
    pos_ = static_cast<size_t>(end - begin);
    return true;
  }

  // -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)? at `p`: where it ends, or
  // null.
  static const char* numberEnd(const char* p, const char* e, bool& exponent) {
    auto digitsFrom = [e](const char* q) {
      while (q < e && digit(*q)) ++q;
      return q;
    };
    if (p < e && *p == '-') ++p;
    if (p >= e || !digit(*p)) return nullptr;
    p = *p == '0' ? p + 1 : digitsFrom(p);
    if (p < e && *p == '.') {
      ++p;
      if (p >= e || !digit(*p)) return nullptr;
      p = digitsFrom(p);
    }
    if (p < e && (*p == 'e' || *p == 'E')) {
      exponent = true;
      ++p;
      if (p < e && (*p == '+' || *p == '-')) ++p;
      if (p >= e || !digit(*p)) return nullptr;
      p = digitsFrom(p);
    }
    return p;
  }

  std::string_view t_;
  chartPage* page_;
  chartPageCells* reuse_;
  size_t pos_ = 0;
  walkedMain mains_[2];
  bool responseObject_ = false;
};

}  // namespace

std::optional<chartPageShape> scanChartPage(std::string_view body) { return pageWalker(body, nullptr).walk(); }

support::Result<chartPage> readChartPage(std::string_view body, chartPageCells reuse) {
  chartPage walked;
  if (pageWalker(body, &walked, &reuse).walk()) return walked;
  pageHandler handler;
  if (support::Error err = support::ParseJsonEvents(body, handler)) return err;
  if (handler.takenFrom == 0) return chartPage{std::move(handler.root), std::nullopt};
  // The rows count when they all came from the chartMain that is read, and
  // "data" was a list there.
  const uint8_t read = handler.responseObject ? 2 : 1;
  if (handler.repeated || handler.takenFrom != read || handler.dataFrom != read) {
    // An unusual page: read whole, as every other reply is.
    auto whole = support::ParseJson(body);
    if (!whole.ok()) return whole.error();
    return chartPage{std::move(*whole), std::nullopt};
  }
  return chartPage{std::move(handler.root), std::move(handler.cells)};
}

chartRows chartPageRows(const Json& chartMain, chartPageCells& cells, const CellFormatOptions& options, bool sortKeys) {
  return chartPageRows(output::extractMetricValueFormats(chartMain), cells, options, sortKeys);
}

chartRows chartPageRows(const std::vector<output::outputNumberFormat>& formats, chartPageCells& cells,
                        const CellFormatOptions& options, bool sortKeys) {
  chartRows out;
  const size_t n = cells.rowCount();
  out.rows.reserve(n);
  if (sortKeys) out.sortRows.reserve(n);
  size_t cellAt = 0;
  size_t titleAt = 0;
  for (size_t i = 0; i < n; ++i) {
    const size_t cellEnd = cells.cellEnds[i];
    const size_t titleEnd = i < cells.titleEnds.size() ? cells.titleEnds[i] : titleAt;
    std::vector<std::string> row;
    row.reserve((titleEnd - titleAt) + (cellEnd - cellAt));
    if (sortKeys) {
      std::vector<render::Cell> keys;
      keys.reserve(row.capacity());
      for (size_t t = titleAt; t < titleEnd; ++t) keys.push_back(render::Cell::Text(cells.titles[t]));
      for (size_t c = cellAt; c < cellEnd; ++c) {
        const Json& v = cells.cells[c];
        keys.push_back(v.is_discarded() ? render::Cell::Text("") : render::Cell::FromJson(v));
      }
      out.sortRows.push_back(std::move(keys));
    }
    for (size_t t = titleAt; t < titleEnd; ++t) row.push_back(std::move(cells.titles[t]));
    for (size_t c = cellAt; c < cellEnd; ++c) {
      const Json& v = cells.cells[c];
      row.push_back(formatChartCell(v.is_discarded() ? nullptr : &v, c - cellAt, formats, options));
    }
    out.rows.push_back(std::move(row));
    cellAt = cellEnd;
    titleAt = titleEnd;
  }
  return out;
}

}  // namespace tessvar::cmdcore::card
