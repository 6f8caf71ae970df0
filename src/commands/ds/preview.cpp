// `ds preview <ds_id>`: rows of a dataset, filtered, sorted and limited by
// the server, shown as a table with hints about string columns whose
// samples look formatted.
#include <fmt/format.h>

#include <map>
#include <optional>
#include <ostream>

#include "apiclient/endpoints.h"
#include "commands/common/apifetch.h"
#include "commands/common/transforms.h"
#include "commands/ds/ds.h"
#include "commands/ds/format_warning.h"
#include "commands/resource/resource.h"
#include "filter/filter.h"
#include "render/format.h"
#include "render/tabular.h"
#include "support/encoding.h"
#include "support/endpoint.h"
#include "support/terminal.h"
#include "support/textfmt.h"
#include "support/unicode.h"

namespace tessvar::commands::ds {

using support::Error;
using support::Json;

namespace {

// The limit and the combine type repeat the defaults given to the flags in makeDsPreviewCmd, so a
// new default has to be set in both places.
struct DsPreviewOptions {
  int limit = 50;
  std::vector<std::string> filters;
  std::string combineType = "AND";
  std::string sortAsc;
  std::string sortDesc;
  std::vector<std::string> columns;
};

using SortFactor = std::map<std::string, std::string>;

// previewFilterBody uses this map twice: to find the column name in each filter text and then to
// build the body.
support::Result<filter::FieldMap> fetchFieldInfo(const Context& ctx, const std::string& datasetID) {
  auto client = getAPIClient(ctx);
  if (!client.ok()) return client.error();
  return apiclient::GetDatasetFieldInfo(**client, datasetID);
}

// An empty optional stands for no filter or no sort; runDsPreview leaves both empty unless a flag
// asks for them.
support::Result<std::string> fetchDatasetPreview(const Context& ctx, const std::string& datasetID, int64_t limit,
                                                 const std::optional<Json>& filterBody,
                                                 const std::optional<SortFactor>& sort) {
  auto client = getAPIClient(ctx);
  if (!client.ok()) return client.error();
  return apiclient::PreviewDataset(**client, datasetID, limit, filterBody, sort);
}

// The filter body of the --filter texts, the columns resolved through the
// dataset's fields (so that names with blanks split right).
support::Result<Json> previewFilterBody(const Context& ctx, const DsPreviewOptions& o, const std::string& datasetID) {
  // Blanks around the word and its letter case do not matter: " or " is taken as OR.
  const std::string combine = support::ToUpper(support::TrimSpace(o.combineType));
  if (combine != "AND" && combine != "OR") return support::NewError("--combine-type 仅支持 AND 或 OR");
  // Checked ahead of the field request below. runDsPreview makes the same check before its own
  // request, since it calls this function only when there are filters.
  if (auto id = support::PathSegmentID(datasetID); !id.ok()) return id.error();
  auto fields = fetchFieldInfo(ctx, datasetID);
  if (!fields.ok()) {
    return support::Wrap(fields.error(), "获取字段类型失败，无法构建筛选条件: " + fields.error().Message());
  }
  auto conditions = filter::ParseFilterFlagsWithColumns(o.filters, *fields);
  if (!conditions.ok()) return conditions.error();
  return filter::BuildFilterBody(*conditions, combine, *fields);
}

// Contradictory sort flags are refused before anything is sent. A filter costs an extra request
// for the fields, made before the preview itself, so a bad filter ends the command without
// fetching rows. Warnings are written before the table.
Error runDsPreview(const Context& ctx, cli::Command& cmd, const DsPreviewOptions& o, const std::string& datasetID) {
  if (!o.sortAsc.empty() && !o.sortDesc.empty()) {
    return support::NewError("--sort-asc 和 --sort-desc 互斥，只能指定一个");
  }
  std::optional<Json> filterBody;
  // The combine type is read only on this branch; without a --filter its value has no effect.
  if (!o.filters.empty()) {
    auto body = previewFilterBody(ctx, o, datasetID);
    if (!body.ok()) return body.error();
    filterBody = std::move(*body);
  }
  std::optional<SortFactor> sort;
  if (!o.sortAsc.empty()) {
    // The map holds two texts: --sort-asc amount gives sortType "asc" and name "amount". Only one
    // direction can be set, as the check at the top has refused both together.
    sort = SortFactor{{"sortType", "asc"}, {"name", o.sortAsc}};
  } else if (!o.sortDesc.empty()) {
    sort = SortFactor{{"sortType", "desc"}, {"name", o.sortDesc}};
  }
  if (auto id = support::PathSegmentID(datasetID); !id.ok()) return id.error();

  auto body = fetchDatasetPreview(ctx, datasetID, o.limit, filterBody, sort);
  if (!body.ok()) return support::Wrap(body.error(), "获取数据集预览失败: " + body.error().Message());
  auto obj = resource::readOrPrintBody(ctx, cmd, *body);
  // With no parsed answer there is no table to build, and the command ends without an error.
  if (!obj) return {};
  const Json& preview = support::unwrapAPIResponse(*obj);

  render::TabularData table = buildDatasetTabular(preview, datasetID, ctx.flags().verbose);
  // The hints are drawn from the server's answer and not from the table, so a column left out by
  // --columns can still be warned about. They go to the error stream, which keeps output such as
  // `-f json | jq .` parseable.
  for (const std::string& warning : buildDatasetPreviewFormatWarnings(preview)) {
    cmd.Err() << support::ForTerminal(cmd.Err(), "警告: " + warning) << "\n";
  }
  // The server has sorted and limited the rows already.
  if (Error err = applyTransforms(table, "", "", 0, o.columns, cmd.Err())) return err;
  // Rendered after the transforms, so the chosen columns are already in place.
  cmd.Out() << render::RenderTabular(table, ctx.flags().format.name(), support::IsTerminal(cmd.Out()));
  return {};
}

// The formats and operators are listed here as plain text, so a change to either has to be
// repeated by hand.
std::string dsPreviewLongHelp() {
  const std::vector<std::string> lines = {
      "预览数据集的数据。",
      "",
      "输出格式 (--format/-f):",
      "  auto      自动选择 (默认)",
      "  csv       CSV 格式",
      "  excel     Excel 格式",
      "  expanded  展开格式 (每条记录纵向显示)",
      "  table     表格格式",
      "  json      JSON 格式",
      "",
      "筛选条件 (--filter，可多次指定；每次一个完整条件):",
      "  格式: \"列名 操作符 [值]\"",
      "  操作符: EQ, NE, LT, LE, GT, GE, BT, IN, IS_NULL, NOT_NULL, CONTAINS, NOT_CONTAINS,",
      "          STARTSWITH, NOT_STARTSWITH, ENDSWITH, NOT_ENDSWITH",
      "  多值用英文逗号分隔 (IN, BT)",
      "  多个条件默认以 AND 组合，--combine-type OR 改为 OR。",
      "",
      "排序 (--sort-asc / --sort-desc，二者互斥):",
      "  ds preview 的排序通过 API 在数据库层面执行。",
      "",
      "列选择 (--columns):",
      "  只显示指定列，逗号分隔，可多次指定。",
      "",
      "原始 API JSON 请用 --raw。",
      "",
      "示例:",
      "  tessvar ds preview <ds_id>",
      "  tessvar ds preview <ds_id> --limit 20",
      "  tessvar ds preview <ds_id> --filter \"城市 EQ 北京\"",
      "  tessvar ds preview <ds_id> --filter \"城市 IN 北京,上海\" --filter \"金额 GT 100\"",
      "  tessvar ds preview <ds_id> --filter \"城市 EQ 北京\" --filter \"城市 EQ 上海\" --combine-type OR",
      "  tessvar ds preview <ds_id> --sort-desc id",
      "  tessvar ds preview <ds_id> --sort-asc name --columns id,name,amount",
      "  tessvar ds preview <ds_id> -f json | jq .",
  };
  return support::Join(lines, "\n");
}

}  // namespace

// Headers are settled before any row is read, because their number fixes the width of the rows.
// Cells are matched to headers by position, not by name.
render::TabularData buildDatasetTabular(const Json& preview, const std::string& datasetID, bool verbose) {
  render::TabularData table;
  const std::string displayType = support::JsonTextMember(preview, "displayType");
  table.Title = "数据集: " + support::JsonTextMember(preview, "name");
  if (!displayType.empty()) table.Title += " (" + displayType + ")";

  // A count that is missing or cannot be read as an integer shows as 0.
  const auto count = [&preview](std::string_view key) {
    const Json* v = support::JsonMember(preview, key);
    return std::to_string(v != nullptr ? support::JsonTruncInt64(*v).value_or(0) : 0);
  };
  const Json* rows = support::JsonMember(preview, "preview");
  // Greater than zero only when rows is a non-null array; the row loop below relies on that when
  // it dereferences the pointer. The number is what came back, say 50, while "总行数" is the server's
  // figure for the dataset, say 1200.
  const size_t returned = rows != nullptr && rows->is_array() ? rows->size() : 0;
  table.Summary = {{"dsId", datasetID},
                   {"总行数", count("rowCount")},
                   {"总列数", count("colCount")},
                   {"返回行", std::to_string(returned)}};

  if (const Json* columns = support::JsonMember(preview, "columns"); columns != nullptr && columns->is_array()) {
    for (const Json& column : *columns) {
      if (!column.is_object()) continue;
      std::string header = support::JsonTextMember(column, "name");
      // A nameless column still gets a header, so the columns after it keep their place over the
      // right cells.
      if (header.empty()) header = "Unknown";
      // With verbose, "amount" of type DOUBLE becomes "amount(DOUBLE)"; a column without a type
      // keeps its bare name.
      if (const std::string type = support::JsonTextMember(column, "fdType"); verbose && !type.empty()) {
        header += "(" + type + ")";
      }
      table.Headers.push_back(std::move(header));
    }
  }
  // Two columns of one name would be two members of one key in a JSON
  // record, and a reader keeps only the last.
  table.Headers = render::allocateUniqueHeaderNames(table.Headers);
  if (returned > 0) {
    for (const Json& row : *rows) {
      // Rows that are not arrays are left out of the table, so the footer can name fewer rows than
      // "返回行", which counts the whole list.
      if (!row.is_array()) continue;
      // Starts with one empty text per header. With 3 headers, a row of 2 values keeps an empty
      // third cell and a row of 5 loses its last two.
      std::vector<std::string> cells(table.Headers.size());
      for (size_t i = 0; i < cells.size() && i < row.size(); ++i) {
        // A null leaves the cell empty instead of being written out as a value.
        if (!row[i].is_null()) cells[i] = support::FormatValue(row[i]);
      }
      table.Rows.push_back(std::move(cells));
    }
  }
  table.Footer = fmt::format("共 {} 行 x {} 列", table.Rows.size(), table.Headers.size());
  return table;
}

std::unique_ptr<cli::Command> makeDsPreviewCmd(const Context& ctx) {
  auto cmd = std::make_unique<cli::Command>("preview <ds_id>", "预览数据集数据");
  cmd->SetSilenceUsage(true);
  cmd->longHelp = dsPreviewLongHelp();
  cmd->args = cli::ExactArgs(1);
  // Held by the handler as well, since the flags store raw pointers to its members and are parsed
  // after this function has returned.
  auto o = std::make_shared<DsPreviewOptions>();
  cli::FlagSet& f = cmd->Flags();
  f.Int(&o->limit, "limit", "", 50, "数据行数限制");
  // A StringArray keeps each value whole, which a filter such as "城市 IN 北京,上海" needs for its
  // comma. --columns is a StringSlice, where the comma separates the names.
  f.StringArray(&o->filters, "filter", "", {}, "筛选条件，格式: \"列名 操作符 值\"，可多次指定");
  f.String(&o->combineType, "combine-type", "", "AND", "多条件组合方式: AND 或 OR");
  f.String(&o->sortAsc, "sort-asc", "", "", "按列升序排序 (与 --sort-desc 互斥)");
  f.String(&o->sortDesc, "sort-desc", "", "", "按列降序排序 (与 --sort-asc 互斥)");
  f.StringSlice(&o->columns, "columns", "", {}, "只显示指定列，逗号分隔");
  // ctx is captured by copy, so the handler does not depend on the caller's object. ExactArgs(1)
  // above is what makes args[0] valid here.
  cmd->run = [ctx, o](cli::Command& self, const std::vector<std::string>& args) -> Error {
    return runDsPreview(ctx, self, *o, args[0]);
  };
  return cmd;
}

}  // namespace tessvar::commands::ds
