#include "cmdcore/card/data/pageread.h"

#include <cstdint>
#include <utility>

#include "cmdcore/output/numfmt.h"
#include "support/json_events.h"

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

}  // namespace

support::Result<chartPage> readChartPage(std::string_view body) {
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
  const std::vector<output::outputNumberFormat> formats = output::extractMetricValueFormats(chartMain);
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
