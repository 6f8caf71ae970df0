/*
 * Turns parsed JSON answers and a parsed form schema into TabularData values made of headers, rows
 * of display text and summary pairs. The three builders are independent of each other and keep no
 * state between calls. The two that read JSON skip entries that are not objects, so a malformed
 * entry drops out of the table without an error. Values of form rows go through formatCellValue,
 * which picks the text by JSON type.
 */
#include "render/form.h"

#include <cmath>
#include <cstdint>
#include <limits>

#include <fmt/format.h>

#include "support/textfmt.h"
#include "support/unicode.h"

namespace tessvar::render {

using support::Json;

namespace {

// A number member cut to an integer; 0 when it is not a number.
int64_t formCount(const Json& obj, std::string_view key) {
  const Json* v = support::JsonMember(obj, key);
  return v != nullptr ? support::JsonTruncInt64(*v).value_or(0) : 0;
}

// A list member, or `none` when it is missing or not a list.
const Json& formList(const Json& obj, std::string_view key, const Json& none) {
  // The result can be a reference to `none` itself, so the caller has to keep that object alive as
  // long as it uses the list.
  const Json* v = support::JsonListMember(obj, key);
  return v != nullptr ? *v : none;
}

std::string formatWholeOrFloat(double v) {
  // 2^63 is the first double beyond int64; every double below it that is
  // whole converts exactly.
  constexpr double kLimit = 9223372036854775808.0;
  // The upper bound is strict because 2^63 does not fit int64, while -2^63 does. The range test
  // has to come before the cast, which is undefined for a value out of range. 3.0 gives "3"; 2.5
  // and 1e19 go on to FormatFloat.
  if (std::isfinite(v) && v == std::trunc(v) && v >= -kLimit && v < kLimit) {
    return std::to_string(static_cast<int64_t>(v));
  }
  return support::FormatFloat(v);
}

}  // namespace

std::string formatCellValue(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded: return "";
    case Json::value_t::string: return value.get<std::string>();
    case Json::value_t::boolean: return value.get<bool>() ? "true" : "false";
    case Json::value_t::number_integer: return std::to_string(value.get<int64_t>());
    case Json::value_t::number_unsigned: {
      uint64_t u = value.get<uint64_t>();
      // Beyond the int64 maximum the value passes through a double, so its low digits can be
      // rounded.
      if (u <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return std::to_string(u);
      return support::FormatFloat(static_cast<double>(u));
    }
    case Json::value_t::number_float: return formatWholeOrFloat(value.get<double>());
    default: return support::WriteJson(value);
  }
}

TabularData BuildFormDataTabular(const Json& data, std::string_view fmID) {
  const Json none = Json::array();
  const Json& columns = formList(data, "columns", none);
  const Json& rows = formList(data, "data", none);
  const int64_t count = formCount(data, "count");
  const int64_t limit = formCount(data, "limit");
  const int64_t offset = formCount(data, "offset");

  // One row with a subId decides the layout of the whole table, so this scan has to finish before
  // the headers are built.
  bool subForm = false;
  for (const Json& row : rows) {
    if (support::JsonStringMember(row, "subId") != nullptr) {
      subForm = true;
      break;
    }
  }

  TabularData t;
  t.Headers.push_back("rowId");
  if (subForm) t.Headers.push_back("subId");
  // Column objects only; anything else in the list gets neither a header
  // nor a cell.
  std::vector<std::string> keys;
  for (const Json& col : columns) {
    if (!col.is_object()) continue;
    std::string name = support::JsonTextMember(col, "name");
    std::string fdID = support::JsonTextMember(col, "fdId");
    // A column is shown by its name but looked up by its fdId. The header has to be set before
    // fdID is moved into `keys`, as an unnamed column still needs it here.
    t.Headers.push_back(name.empty() ? fdID : name);
    keys.push_back(std::move(fdID));
  }

  for (const Json& row : rows) {
    if (!row.is_object()) continue;
    std::vector<std::string> cells;
    cells.reserve(t.Headers.size());
    cells.push_back(support::JsonTextMember(row, "rowId"));
    // Pushed even for a row that has no subId, so that the later cells stay under their headers.
    if (subForm) cells.push_back(support::JsonTextMember(row, "subId"));
    for (const std::string& key : keys) {
      const Json* v = support::JsonMember(row, key);
      // An absent key gives an empty cell, the same as null, and keeps the column positions.
      cells.push_back(v == nullptr ? std::string() : formatCellValue(*v));
    }
    t.Rows.push_back(std::move(cells));
  }

  t.Summary.push_back({"fmId", std::string(fmID)});
  t.Summary.push_back({"总行数", std::to_string(count)});
  // Counts the rows put in the table; the line above shows the count the answer reports, which can
  // differ.
  t.Summary.push_back({"返回行", std::to_string(t.Rows.size())});
  if (offset > 0) t.Summary.push_back({"偏移", std::to_string(offset)});
  if (limit >= 1) t.Summary.push_back({"限制", std::to_string(limit)});
  return t;
}

TabularData BuildFormSchemaTabular(const formparser::SchemaInfo& schema) {
  TabularData t;
  t.Title = "表单结构: " + schema.Name;
  t.Headers = {"#", "fdId", "名称", "类型", "必填", "可编辑", "备注"};
  int number = 0;
  int subTables = 0;
  for (const formparser::FieldDef& f : schema.Fields) {
    // The counter moves only for fields that are not built in: a built-in field followed by two
    // others gives "*", "1", "2".
    std::string index = f.BuildIn ? std::string("*") : std::to_string(++number);
    std::string required, editable, note;
    // Tested before BuildIn, so a built-in sub-table shows the sub-table marks.
    if (f.IsTableType()) {
      ++subTables;
      required = "-";
      editable = "(子表)";
      note = "子表 subFmId=" + f.SubFmID;
    } else {
      if (f.BuildIn) {
        required = editable = "(系统)";
      } else {
        required = f.Required ? "是" : "否";
        editable = f.Editable ? "是" : "否";
      }
      std::vector<std::string> labels;
      for (const formparser::Option& o : f.Options) labels.push_back(o.Label);
      note = support::Join(labels, ", ");
    }
    t.Rows.push_back(
        {std::move(index), f.FdID, f.Name, f.Type, std::move(required), std::move(editable), std::move(note)});
  }
  t.Summary.push_back({"fmId", schema.FmID});
  t.Summary.push_back({"名称", schema.Name});
  if (!schema.FmType.empty()) t.Summary.push_back({"类型", schema.FmType});
  // Includes built-in fields and sub-tables, so it can exceed the last number in the "#" column.
  t.Summary.push_back({"字段数", std::to_string(schema.Fields.size())});
  if (subTables > 0) t.Summary.push_back({"子表", fmt::format("{} 个 (用 schema <subFmId> 查看子表结构)", subTables)});
  return t;
}

TabularData BuildFormListTabular(const Json& forms, std::string_view keyword) {
  TabularData t;
  t.Title = keyword.empty() ? std::string("表单列表") : "表单搜索: " + std::string(keyword);
  t.Headers = {"fmId", "名称", "类型", "创建者", "更新时间"};
  const std::string needle = support::ToLower(keyword);
  if (forms.is_array()) {
    for (const Json& form : forms) {
      if (!form.is_object()) continue;
      std::string name = support::JsonTextMember(form, "name");
      // An empty needle keeps all forms, including those without a name.
      if (!needle.empty() && support::ToLower(name).find(needle) == std::string::npos) continue;
      std::string updated = support::JsonTextMember(form, "uTime");
      // The "uTime" spelling wins; "utime" is read only when the first gives no text.
      if (updated.empty()) updated = support::JsonTextMember(form, "utime");
      t.Rows.push_back({support::JsonTextMember(form, "fmId"), std::move(name), support::JsonTextMember(form, "fmType"),
                        support::JsonTextMember(form, "creator"), std::move(updated)});
    }
  }
  t.Summary.push_back({"共", fmt::format("{} 个表单", t.Rows.size())});
  return t;
}

}  // namespace tessvar::render
