// `form query <fmId>`: one page of a form's rows, filtered on the server,
// then sorted and cut to the chosen columns locally.
#include <ostream>

#include <fmt/format.h>

#include "apiclient/form_endpoints.h"
#include "commands/common/transforms.h"
#include "commands/form/filter.h"
#include "commands/form/internal.h"
#include "render/form.h"
#include "support/textfmt.h"
#include "support/unicode.h"

namespace tessvar::commands::form {

using support::Error;
using support::Json;

namespace {

struct formQueryOptions {
  int limit = 50;
  int offset = 0;
  std::vector<std::string> filters;
  // Read only together with `filters`; without them it reaches neither buildFormFilter nor the
  // request.
  std::string combineType;
  std::string sortAsc;
  std::string sortDesc;
  std::vector<std::string> columns;
};

// Checks the arguments, turns the filters into a payload, fetches one page, then sorts and trims
// that page before printing. The id and the sort flags are checked first so that a bad call fails
// before any request is sent.
Error runFormQuery(const Context& ctx, cli::Command& cmd, const formQueryOptions& o, const std::string& fmID) {
  if (Error err = checkPathParam("fmId", fmID)) return err;
  if (!o.sortAsc.empty() && !o.sortDesc.empty()) {
    return support::NewError("--sort-asc 和 --sort-desc 互斥，只能指定一个");
  }

  // The schema is read only to resolve filter columns.
  std::optional<support::OrderedJson> filter;
  if (!o.filters.empty()) {
    auto schema = fetchFormSchema(ctx, fmID);
    if (!schema.ok()) {
      return support::Wrap(schema.error(), "获取表单结构失败 (需要解析筛选条件): " + schema.error().Message());
    }
    auto payload = buildFormFilter(o.filters, o.combineType, *schema);
    if (!payload.ok()) return payload.error();
    // `filter` stays unset when there is no payload, and the query is then sent without a
    // condition.
    if (*payload) filter = (*payload)->ToJson();
  }

  auto client = getAPIClient(ctx);
  if (!client.ok()) return client.error();
  auto body = apiclient::FormQueryData(**client, fmID, o.limit, o.offset, filter);
  if (!body.ok()) return support::Wrap(body.error(), "查询数据失败: " + body.error().Message());
  auto data = formObjectData(ctx, cmd.Out(), *body);
  if (!data.ok()) return data.error();
  // The body has already been printed in this case, so sorting, column choice and the page warning
  // do not apply to --raw output.
  if (!*data) return {};

  render::TabularData table = render::BuildFormDataTabular(**data, fmID);
  // Runs before applyTransforms so that the count is the number of rows as fetched. The warning
  // goes to the error stream, which keeps the table on standard output parseable.
  warnPageLocalSort(cmd.Err(), o.sortAsc, o.sortDesc, table.Rows.size(), **data);
  if (Error err = applyTransforms(table, o.sortAsc, o.sortDesc, 0, o.columns, cmd.Err())) return err;
  printFormTable(cmd.Out(), table, ctx);
  return {};
}

}  // namespace

void warnPageLocalSort(std::ostream& w, std::string_view asc, std::string_view desc, size_t rowsFetched,
                       const Json& data) {
  // The ascending column is taken if both are given; runFormQuery has refused that combination
  // before it gets here.
  const std::string_view column = !asc.empty() ? asc : desc;
  if (column.empty()) return;
  const Json* count = support::JsonMember(data, "count");
  // Without a numeric "count" there is nothing to compare with, so the function stays silent
  // rather than guess.
  if (count == nullptr || !count->is_number()) return;
  const int64_t total = *support::JsonTruncInt64(*count);
  const int64_t fetched = static_cast<int64_t>(rowsFetched);
  // Compares this page with the whole match count, whatever the offset. With count 120, a page of
  // 50 rows warns, and so does a last page of 20 rows at offset 100; with count 50 and 50 rows
  // fetched nothing is printed.
  if (fetched >= total) return;
  // The row count fills two places in the text, hence `fetched` twice. The column name comes from
  // the command line, so it is quoted and the message goes through printFormText, which escapes it
  // for a terminal.
  printFormText(w, fmt::format("警告: --sort-* 只对当前页排序（后端不支持排序参数）。本次筛选共命中 {} 行，仅取回 {} "
                               "行，按 {} 的排序结果只在这 {} 行内有效，不是全表 Top-N。如需全表排序，请先用 "
                               "--limit/--offset 取回全部数据再排序。\n",
                               total, fetched, support::Quote(column), fetched));
}

std::string formQueryLongHelp() {
  std::vector<std::string> lines = {
      "查询表单数据，支持分页和筛选。",
      "",
      "筛选条件 (--filter，可重复；服务端执行):",
      "  格式: \"列名 操作符 [值]\"",
      "  多值操作符（IN、BT 系列、CONTAIN_ALL/CONTAIN_ANY）的值用逗号分隔；",
      "  单值操作符的值原样保留其中的空格。",
      "  多个 --filter 默认以 AND 组合，可用 --combine-type OR 改成 OR。",
      "",
      "  操作符:",
      formFilterOpHelp(),
      "",
      "  比较与区间操作符（GT/GE/LT/LE/BT 系列）只支持 NUMBER 和 DATE_TIME 字段；",
      "  CONTAIN_ALL/CONTAIN_ANY 只支持多选字段。用错字段类型会直接报错，不会静默返回",
      "  未筛选的数据。DATE_TIME 的比较由后端按“天”截断（忽略时分秒）。",
      "",
      "排序 (--sort-asc / --sort-desc):",
      "  后端不接受排序参数（固定按更新时间倒序），因此排序在 客户端对「当前页已取回的",
      "  行」执行，不是全表排序。命中总行数超过本页时 CLI 会在 stderr 给出警告——",
      "  \"--limit 50 --sort-desc 金额\" 得到的是\"这 50 行里最大的\"，不是\"全表最大的 50 行\"。",
      "",
      "示例:",
      "  tessvar form query <fmId>",
      "  tessvar form query <fmId> --limit 20",
      "  tessvar form query <fmId> --filter \"姓名 EQ 张三\"",
      "  tessvar form query <fmId> --filter \"姓名 CONTAINS 张\"",
      "  tessvar form query <fmId> --filter \"金额 BT 100,200\"",
      "  tessvar form query <fmId> --filter \"创建时间 GE 2026-01-01\" --filter \"金额 GT 100\"",
      "  tessvar form query <fmId> --filter \"标签 CONTAIN_ANY 红,黄\"",
      "  tessvar form query <fmId> --filter \"备注 IS_NULL\"",
      "  tessvar form query <fmId> -f json",
  };
  // formFilterOpHelp() is one element holding several lines without a final break, so the join
  // gives it the same single line break as its neighbours.
  return support::Join(lines, "\n");
}

std::unique_ptr<cli::Command> newFormQueryCmd(ContextPtr ctx) {
  auto cmd = std::make_unique<cli::Command>("query <fmId>", "查询表单数据");
  cmd->longHelp = formQueryLongHelp();
  cmd->args = cli::ExactArgs(1);
  // Shared by the flag bindings below and the run closure: the flags fill it during parsing, and
  // the closure keeps it alive until the query runs.
  auto o = std::make_shared<formQueryOptions>();
  cli::FlagSet& f = cmd->Flags();
  f.Int(&o->limit, "limit", "", 50, "数据行数限制");
  f.Int(&o->offset, "offset", "", 0, "分页偏移");
  // A filter text may itself contain commas, as in "金额 BT 100,200", so each occurrence has to stay
  // one string; --columns, by contrast, takes a comma-separated list.
  f.StringArray(&o->filters, "filter", "", {}, "筛选条件（服务端执行），格式: \"列名 操作符 [值]\"，可重复");
  f.String(&o->combineType, "combine-type", "", "AND", "多条件组合方式: AND 或 OR");
  f.String(&o->sortAsc, "sort-asc", "", "", "按列升序排序（客户端，仅对当前页取回的行排序，非全表排序）");
  f.String(&o->sortDesc, "sort-desc", "", "", "按列降序排序（客户端，仅对当前页取回的行排序，非全表排序）");
  f.StringSlice(&o->columns, "columns", "", {}, "只显示指定列，逗号分隔");
  cmd->run = [ctx, o](cli::Command& c, const std::vector<std::string>& args) -> Error {
    // ExactArgs(1) above guarantees that args[0] exists.
    return runFormQuery(*ctx, c, *o, args[0]);
  };
  return cmd;
}

}  // namespace tessvar::commands::form
