// The tables of the form commands: a page of a form's rows, a form's
// fields, and the list of forms.
#pragma once

#include <string>
#include <string_view>

#include "formparser/schema.h"
#include "render/tabular.h"
#include "support/json.h"

namespace tessvar::render {

// The rows of a form query's "data" object ({"columns", "data", "count",
// "limit", "offset"}): "rowId", "subId" when the rows are sub-rows, then one
// column per column object (its name, else its fdId). Summary: fmId, 总行数,
// 返回行, and 偏移 / 限制 when set.
TabularData BuildFormDataTabular(const support::Json& data, std::string_view fmID);

// A form's fields, built-in ones numbered "*".
TabularData BuildFormSchemaTabular(const formparser::SchemaInfo& schema);

// The forms of a list answer, narrowed to the names that contain `keyword`
// (compared in lower case) when it is not empty.
TabularData BuildFormListTabular(const support::Json& forms, std::string_view keyword);

// A cell of a form row: empty for null; a whole number within int64 as an
// integer; another number in its shortest form (exponent form below 1e-4
// and from 1e6 on); a text as it is; a list or object as compact JSON.
std::string formatCellValue(const support::Json& value);

}  // namespace tessvar::render
