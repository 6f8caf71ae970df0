/*
 * Reads one SQL text, sends it with its dataset ids to the server and shows the answer as a table.
 * The handler in makeDsExecuteSQLCmd drives it: query, limit and ids are checked first, then the
 * body is fetched, cut to the limit if it is too long, and given to buildExecuteSQLTabular. Column
 * objects link the two halves of a table, since headers come from their Label and cells of object
 * rows are looked up by their Key. With --raw, or when the body cannot be unwrapped, no table is
 * built and the body's text is written.
 */
#include "commands/ds/execute_sql.h"

#include <fmt/format.h>

#include <cmath>
#include <iterator>
#include <map>
#include <set>

#include "apiclient/endpoints.h"
#include "commands/common/apifetch.h"
#include "render/format.h"
#include "render/tabular.h"
#include "support/encoding.h"
#include "support/endpoint.h"
#include "support/files.h"
#include "support/outfile.h"
#include "support/terminal.h"
#include "support/textfmt.h"
#include "support/unicode.h"

namespace tessvar::commands::ds {

using support::Error;
using support::Json;

namespace {

constexpr const char* kExecuteSQLLong =
    "调用 BI /api/data-source/execute-sql-query 对数据集执行只读 SQL 查询。\n"
    "\n"
    "接口仅支持查询语句，适合少量结果预览或轻量分析，不适合拉取全量数据。\n"
    "BI 侧需满足 8.2.0-hf12+ 版本，并在 BI 管理后台 - 域设置打开高级 SQL 查询开关。\n"
    "SQL 中请使用数据集名称作为临时表名；名称包含中文、空格或特殊字符时，请使用反引号包裹。\n"
    "可先执行 tessvar ds get <dsId> --brief 查看数据集名称和字段列表。\n"
    "旧版 public-api fallback 不支持 disable-cache；limit 会在 CLI 渲染前做本地截断，--raw 保持后端原始响应。\n"
    "\n"
    "示例:\n"
    "  tessvar ds execute-sql -inputs <dsId> -sql 'SELECT * FROM `订单明细` LIMIT 20'\n"
    "  tessvar ds execute-sql -inputs <dsId> --sql-file query.sql\n"
    "  tessvar ds execute-sql -inputs <dsId> --sql-file - < query.sql\n"
    "  tessvar ds execute-sql -inputs <dsId> --sql-file query.sql -f csv -o result.csv\n"
    "  tessvar ds execute-sql -inputs ds1,ds2 -sql 'SELECT a.*, b.* FROM `订单` a JOIN `客户` b ON a.cid = b.id' "
    "--limit 100";

// Ends in a colon and a blank because the message of the underlying error is appended to it.
constexpr const char* kUnsupportedEndpoint =
    "执行 SQL 查询失败: 当前 BI 不支持该接口。目标 BI 需满足 8.2.0-hf12+ 版本，并在 BI 管理后台 - 域设置打开高级 SQL "
    "查询开关: ";

// The limit and the cache switch repeat the defaults given to the flags in makeDsExecuteSQLCmd;
// change both places together.
struct DsExecuteSQLOptions {
  std::string sql;
  std::string sqlFile;
  std::string inputs;
  int64_t limit = 1000;
  bool disableCache = true;
  std::string output;
};

// A cell of a result row: empty for a missing or null value, a text as it
// is, anything else in the generic text form.
std::string executeSQLCell(const Json* v) {
  if (v == nullptr || v->is_null()) return {};
  if (v->is_string()) return v->get<std::string>();
  return support::FormatValue(*v);
}

// The order of the keys is their priority: the search stops at the first one that yields a list,
// and nullptr means that none did.
const Json* firstListMember(const Json& obj, std::initializer_list<const char*> keys) {
  for (const char* key : keys) {
    if (const Json* v = support::JsonListMember(obj, key)) return v;
  }
  return nullptr;
}

// An empty path and "-" both mean standard output. The CSV default and the choice of destination
// use this same test, so they agree on what counts as a file.
bool isOutputFile(std::string_view output) { return !output.empty() && output != "-"; }

}  // namespace

// A blank sql, such as two spaces, counts as not given and falls through to sqlFile. The stream is
// read only for "-", and then to its end. An empty file or an empty stream is an error, so a
// successful result is not blank on any road.
support::Result<std::string> readExecuteSQLQuery(const std::string& sql, const std::string& sqlFile, std::istream& in) {
  if (!support::IsBlank(sql)) return sql;
  const std::string file = support::TrimmedCopy(sqlFile);
  if (file.empty()) return support::NewError("-sql 或 --sql-file 不能为空");
  if (file == "-") {
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return support::NewError("读取 stdin SQL 失败: 读取标准输入出错");
    std::string trimmed = support::TrimmedCopy(text);
    if (trimmed.empty()) return support::NewError("stdin 中的 SQL 不能为空");
    return trimmed;
  }
  auto text = support::ReadFile(file);
  if (!text.ok()) {
    return support::Wrap(text.error(),
                         fmt::format("读取 SQL 文件 {} 失败: {}", support::Quote(file), text.error().Message()));
  }
  std::string trimmed = support::TrimmedCopy(*text);
  if (trimmed.empty()) return support::NewError(fmt::format("SQL 文件 {} 为空", support::Quote(file)));
  return trimmed;
}

std::vector<std::string> splitExecuteSQLInputs(std::string_view text) {
  // Without this test a blank text would go to the split instead of giving an empty list.
  if (support::IsBlank(text)) return {};
  return support::Split(text, ",");
}

// Works on the pieces of splitExecuteSQLInputs: " ds1, ,ds2" arrives as " ds1", " " and "ds2" and
// leaves as "ds1" and "ds2". Repeated ids stay, and an input of commas alone ends up empty, which
// the handler reports as missing inputs.
std::vector<std::string> cleanExecuteSQLInputs(const std::vector<std::string>& items) {
  std::vector<std::string> out;
  for (const std::string& item : items) {
    std::string t = support::TrimmedCopy(item);
    if (!t.empty()) out.push_back(std::move(t));
  }
  return out;
}

// 2.5 gives "2" and 3.5 gives "4". The value passes through a double, so whole numbers are exact
// only up to 2^53. Text is neither parsed nor trimmed: "abc" counts as number-like too, and only
// the empty string is turned away.
std::pair<std::string, bool> numberLike(const Json& v) {
  if (v.is_number()) {
    // Whole numbers, an exact half to the even neighbour (the default
    // rounding mode of nearbyint).
    double d = std::nearbyint(support::JsonNumber(v).value_or(0));
    return {fmt::format("{:.0f}", d), true};
  }
  if (v.is_string() && !v.get<std::string>().empty()) return {v.get<std::string>(), true};
  return {{}, false};
}

std::vector<executeSQLColumn> executeSQLColumnsFromColumns(const Json& columns) {
  std::vector<executeSQLColumn> out;
  if (!columns.is_array()) return out;
  size_t n = 0;
  for (const Json& c : columns) {
    // Counts skipped entries as well, so a made-up name tells the position in the server's list:
    // an object named "a", the number 5 and an empty object give "a" and "col3".
    ++n;
    std::string name;
    if (c.is_object()) {
      for (const char* key : {"name", "columnName", "key", "fdId"}) {
        // Only non-empty strings count as a name; a number under "name" is passed over and the
        // next key is tried.
        const std::string* s = support::JsonStringMember(c, key);
        if (s != nullptr && !s->empty()) {
          name = *s;
          break;
        }
      }
      if (name.empty()) name = fmt::format("col{}", n);
    } else if (c.is_string()) {
      name = support::TrimmedCopy(c.get<std::string>());
      if (name.empty()) continue;
    } else {
      continue;
    }
    out.push_back({name, name});
  }
  return out;
}

// The fallback when the answer brings no usable column list. It takes the union of the member
// names over all object rows, so rows {"b":1} and {"a":2} give the columns a and b, each row
// leaving one cell empty. Array rows carry no names and add nothing.
std::vector<executeSQLColumn> executeSQLColumnsFromRows(const Json& rows) {
  std::set<std::string> names;  // byte order
  if (rows.is_array()) {
    for (const Json& r : rows) {
      if (!r.is_object()) continue;
      for (auto it = r.begin(); it != r.end(); ++it) names.insert(it.key());
    }
  }
  std::vector<executeSQLColumn> out;
  for (const std::string& n : names) out.push_back({n, n});
  return out;
}

// Labels "a", "a", "b" become "a", "a_2", "b". Only Label changes: Key must keep the name from the
// server, or executeSQLRowToCells would no longer find the member in object rows.
void dedupeExecuteSQLColumnLabels(std::vector<executeSQLColumn>& columns) {
  std::map<std::string, int> seen;
  for (executeSQLColumn& c : columns) {
    std::string base = !c.Label.empty() ? c.Label : (!c.Key.empty() ? c.Key : "col");
    int k = ++seen[base];
    c.Label = k == 1 ? base : fmt::format("{}_{}", base, k);
  }
}

// Object rows are read by Key and array rows by position. With two columns, a one-item array gets
// an empty second cell and a three-item array loses its last item. A plain value becomes a cell
// only when there are no columns; otherwise its row stays empty.
std::vector<std::string> executeSQLRowToCells(const Json& row, const std::vector<executeSQLColumn>& columns) {
  std::vector<std::string> cells;
  if (row.is_object()) {
    for (const executeSQLColumn& c : columns) cells.push_back(executeSQLCell(support::JsonMember(row, c.Key)));
  } else if (row.is_array()) {
    for (size_t i = 0; i < columns.size(); ++i) cells.push_back(executeSQLCell(i < row.size() ? &row[i] : nullptr));
  } else if (columns.empty()) {
    cells.push_back(executeSQLCell(&row));
  }
  return cells;
}

render::TabularData buildExecuteSQLTabular(const Json& result) {
  render::TabularData t;
  t.Title = "SQL 查询结果";
  const Json* meta = support::JsonMember(result, "columns");
  const Json* rows = firstListMember(result, {"preview", "rows", "data"});
  std::vector<executeSQLColumn> columns;
  if (meta != nullptr && meta->is_array()) columns = executeSQLColumnsFromColumns(*meta);
  // Also taken when "columns" is an array but none of its entries gave a column.
  if (columns.empty() && rows != nullptr) columns = executeSQLColumnsFromRows(*rows);
  // Has to come before the headers are copied, as they take the Label at that moment.
  dedupeExecuteSQLColumnLabels(columns);

  for (const executeSQLColumn& c : columns) t.Headers.push_back(c.Label);
  if (rows != nullptr) {
    for (const Json& r : *rows) t.Rows.push_back(executeSQLRowToCells(r, columns));
  }
  // Counts the rows held here, after the handler's cut, while "total" and "count" are shown as the
  // server reported them.
  t.Summary.push_back({"返回行", std::to_string(t.Rows.size())});
  for (const char* key : {"total", "count"}) {
    if (const Json* v = support::JsonMember(result, key)) {
      if (auto [text, ok] = numberLike(*v); ok) t.Summary.push_back({key, text});
    }
  }
  if (const std::string* status = support::JsonStringMember(result, "status"); status != nullptr && !status->empty()) {
    t.Summary.push_back({"status", *status});
  }
  // The member comes from the server or from the handler, which sets it after cutting the rows.
  if (const Json* v = support::JsonMember(result, "isTruncated"); v != nullptr && v->is_boolean()) {
    t.Summary.push_back({"isTruncated", v->get<bool>() ? "true" : "false"});
  }
  t.Footer = fmt::format("共 {} 行 x {} 列", t.Rows.size(), t.Headers.size());
  return t;
}

support::Result<std::string> fetchDatasetExecuteSQL(const Context& ctx, std::string_view sql,
                                                    const std::vector<std::string>& inputs, int64_t limit,
                                                    bool disableCache) {
  auto client = getAPIClient(ctx);
  if (!client.ok()) return client.error();
  return apiclient::ExecuteDatasetSQLQuery(**client, sql, inputs, limit, disableCache);
}

std::unique_ptr<cli::Command> makeDsExecuteSQLCmd(const Context& ctx) {
  auto cmd = std::make_unique<cli::Command>("execute-sql", "执行 SQL 查询数据集");
  cmd->SetSilenceUsage(true);
  cmd->longHelp = kExecuteSQLLong;
  cmd->args = cli::NoArgs();
  // The flags write into this object and the handler reads it later, so both need it beyond the
  // end of this function.
  auto o = std::make_shared<DsExecuteSQLOptions>();
  auto& f = cmd->Flags();
  f.String(&o->sql, "sql", "", "", "SQL 查询语句（与 --sql-file 二选一，仅支持查询语句）");
  f.String(&o->sqlFile, "sql-file", "", "", "从文件读取 SQL；使用 - 从 stdin 读取（与 --sql 二选一）");
  f.String(&o->inputs, "inputs", "", "", "SQL 依赖的数据集 ID 列表（逗号分隔）");
  f.Int64(&o->limit, "limit", "", 1000,
          "返回行数限制；新接口由 BI 侧截取，旧接口 fallback 由 CLI 渲染前截取，默认 1000");
  f.Bool(&o->disableCache, "disable-cache", "", true, "是否禁用缓存（默认 true，可用 --disable-cache=false 启用缓存）");
  f.String(&o->output, "output", "o", "",
           "输出文件路径；默认 CSV，可用 -f 指定格式；省略或使用 - 时写入 stdout，--raw 保持原始 JSON");
  cmd->MarkFlagsMutuallyExclusive({"sql", "sql-file"});
  cmd->run = [ctx, o](cli::Command& self, const std::vector<std::string>&) -> Error {
    // Comes first, so with --sql-file - the input stream is used up even when the limit or the ids
    // are then refused.
    auto sql = readExecuteSQLQuery(o->sql, o->sqlFile, *ctx.in);
    if (!sql.ok()) return sql.error();
    // The cut below relies on this: a negative limit cast to unsigned would be larger than any
    // list.
    if (o->limit <= 0) return support::NewError("--limit 必须大于 0");
    std::vector<std::string> inputs = cleanExecuteSQLInputs(splitExecuteSQLInputs(o->inputs));
    if (inputs.empty()) return support::NewError("-inputs 不能为空");

    auto body = fetchDatasetExecuteSQL(ctx, *sql, inputs, o->limit, o->disableCache);
    if (!body.ok()) {
      const Error& e = body.error();
      if (apiclient::IsExecuteSQLUnsupportedEndpointError(e))
        return support::Wrap(e, kUnsupportedEndpoint + e.Message());
      return support::WrapPrefix(e, "执行 SQL 查询失败");
    }

    // The text for a file when no table is made; line by line rendering replaces it further down
    // once a table exists.
    std::string text = unwrapEvalString(*body) + "\n";
    bool table = false;
    std::string format;
    render::TabularData tabular;
    if (!ctx.flags().raw) {
      if (auto obj = unwrapEvalResult(*body); obj.ok()) {
        Json result = support::unwrapAPIResponse(std::move(*obj));
        // The newer endpoint applies the limit itself; an older server's
        // answer is cut here, and says so.
        for (const char* key : {"preview", "rows", "data"}) {
          // Tested with contains first, because operator[] on a non-const object would add a null
          // member for a missing key.
          Json* list = result.contains(key) ? &result[key] : nullptr;
          if (list != nullptr && list->is_array() && list->size() > static_cast<uint64_t>(o->limit)) {
            // With a limit of 2 and 5 rows this erases the items at 2, 3 and 4. The loop stops
            // after the first list it cuts.
            list->erase(list->begin() + static_cast<std::ptrdiff_t>(o->limit), list->end());
            result["isTruncated"] = true;
            break;
          }
        }
        // Built after the cut, so the row count, the footer and isTruncated describe the rows that
        // are shown.
        tabular = buildExecuteSQLTabular(result);
        format = ctx.flags().format.name();
        // Only a file turns "auto" into CSV. On standard output "auto" is passed on to the
        // renderer together with whether the stream is a terminal.
        if (isOutputFile(o->output) && format == "auto") format = "csv";
        table = true;
      }
    }

    if (!isOutputFile(o->output)) {
      std::ostream& out = self.Out();
      if (table) {
        out << render::RenderTabular(tabular, format, support::IsTerminal(out));
      } else {
        out << unwrapEvalStringFor(out, *body) << "\n";
      }
      out.flush();
      return {};
    }
    if (table) text = render::RenderTabular(tabular, format);
    if (Error e = support::WriteOutputFile(o->output, text)) return support::WrapPrefix(e, "写入输出文件失败");
    // Goes to the error stream, which leaves standard output empty when the result is in a file.
    self.Err() << "结果已写入 " << o->output << "\n";
    return {};
  };
  return cmd;
}

}  // namespace tessvar::commands::ds
