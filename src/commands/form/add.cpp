// `form add <fmId>`: one row from --data/--set, many rows from a JSON array
// on standard input, or one row of a sub-form under a parent row.
#include <algorithm>
#include <iterator>
#include <ostream>
#include <set>

#include <fmt/format.h>

#include "apiclient/form_endpoints.h"
#include "commands/form/internal.h"
#include "support/encoding.h"
#include "support/textfmt.h"
#include "support/unicode.h"

namespace tessvar::commands::form {

using support::Error;
using support::LiteralValue;
using support::Result;

namespace {

// The rows of a sub-form are read in pages of this size.
constexpr int64_t kSubRowPageSize = 10000;

struct formAddOptions {
  formDataFlags values;
  bool stdinRows = false;
  std::string parentRow;
};

// Field types whose values are no cells of a sub-row and are never sent
// back: nested tables, decorations and views of other forms.
bool skippedSubRowType(const std::string& type) {
  for (const char* t : {"TABLE", "MATRIX_TABLE", "LABEL", "IMAGE_SHEET", "RELATED_VIEW", "RELATED_TABLE"}) {
    if (type == t) return true;
  }
  return false;
}

// A sub-row of a query answer as the update takes it back: {"rowId": its
// sub id} and one field value per writable field, in schema order. A
// member that is absent or null becomes [].
LiteralValue rebuildSubRow(const LiteralValue& row, const LiteralValue& subID, const formparser::SchemaInfo& schema) {
  std::vector<LiteralValue> cells;
  cells.push_back(LiteralValue::Object({{"rowId", subID}}));
  for (const formparser::FieldDef& field : schema.Fields) {
    if (field.BuildIn || skippedSubRowType(field.Type)) continue;
    const LiteralValue* member = row.find(field.FdID);
    LiteralValue list =
        member == nullptr || member->isNull() ? LiteralValue::Array() : formparser::FieldValueList(*member);
    cells.push_back(formparser::FieldValueObject(field, std::move(list)));
  }
  return LiteralValue::Array(std::move(cells));
}

// Whether an id of a query answer is text or a number: a server may spell
// its ids either way, and a number keeps the digits it came with.
bool textOrNumber(const LiteralValue* v) {
  return v != nullptr && (v->kind() == LiteralValue::Kind::String || v->kind() == LiteralValue::Kind::Number);
}

// Whether a row of the sub-form lies under the parent row: its "rowId" is
// the parent's id, as text or as a number spelled the same.
bool underParentRow(const LiteralValue& item, const std::string& parentRow) {
  const LiteralValue* rowID = item.find("rowId");
  return textOrNumber(rowID) && rowID->text() == parentRow;
}

// The sub-row's own id ("subId"), as it came; nullptr when it has none.
const LiteralValue* ownSubRowID(const LiteralValue& item) {
  const LiteralValue* subID = item.find("subId");
  return textOrNumber(subID) && !subID->text().empty() ? subID : nullptr;
}

// Every sub-row of the parent row, rebuilt, in the order the pages return
// them. The whole sub-form is read: another page is asked for while the
// last one was not empty and either was full or the rows read so far are
// fewer than the answer's "count" (a server may cap its pages lower).
Result<std::vector<LiteralValue>> fetchExistingSubRows(apiclient::Client& client, const std::string& subFmID,
                                                       const std::string& parentRow,
                                                       const formparser::SchemaInfo& schema) {
  std::vector<LiteralValue> rows;
  int64_t offset = 0;
  for (;;) {
    auto body = apiclient::FormQueryData(client, subFmID, kSubRowPageSize, offset, std::nullopt);
    if (!body.ok()) return body.error();
    auto data = apiclient::UnwrapSurveyResponse(*body);
    if (!data.ok()) return data.error();
    // A page that cannot be read must not turn into a rewrite that drops
    // the rows not read.
    if (!data->is_object()) return support::NewError(fmt::format("子表分页响应格式异常 (offset={})", offset));
    // The same answer once more, keeping the server's number literals, so
    // the rows go back with the digits they came with.
    auto literal = support::ParseJsonLiteral(*body);
    if (!literal.ok()) return literal.error();
    const LiteralValue* pageData = literal->find("data");
    const LiteralValue* list = pageData != nullptr ? pageData->find("data") : nullptr;
    int64_t page = 0;
    if (list != nullptr && list->kind() == LiteralValue::Kind::Array) {
      page = static_cast<int64_t>(list->items().size());
      for (const LiteralValue& item : list->items()) {
        if (item.kind() != LiteralValue::Kind::Object || !underParentRow(item, parentRow)) continue;
        const LiteralValue* subID = ownSubRowID(item);
        if (subID == nullptr) continue;
        rows.push_back(rebuildSubRow(item, *subID, schema));
      }
    }
    offset += page;
    const support::Json* count = support::JsonMember(*data, "count");
    const bool fewerThanCount = count != nullptr && count->is_number() && offset < *support::JsonNumber(*count);
    if (page == 0 || (page < kSubRowPageSize && !fewerThanCount)) return rows;
  }
}

// The compact texts of rebuilt sub-rows, to tell two reads apart.
std::vector<std::string> subRowTexts(const std::vector<LiteralValue>& rows) {
  std::vector<std::string> texts;
  texts.reserve(rows.size());
  for (const LiteralValue& row : rows) texts.push_back(row.Write());
  return texts;
}

// The id of a rebuilt sub-row (its leading {"rowId"} object), as text.
std::string rebuiltSubRowID(const LiteralValue& row) {
  const LiteralValue* id = row.items().empty() ? nullptr : row.items().front().find("rowId");
  return id != nullptr ? id->Write() : std::string();
}

// Whether a value a server kept is the value sent, once stored: texts with
// white space trimmed from both ends, numbers by value (2 and 2.0 agree),
// lists and objects member by member.
bool sameStoredValue(const support::Json& sent, const support::Json& kept) {
  if (sent.is_string() && kept.is_string()) {
    return support::TrimSpace(sent.get_ref<const std::string&>()) ==
           support::TrimSpace(kept.get_ref<const std::string&>());
  }
  if (sent.is_array() && kept.is_array()) {
    if (sent.size() != kept.size()) return false;
    for (size_t i = 0; i < sent.size(); ++i) {
      if (!sameStoredValue(sent[i], kept[i])) return false;
    }
    return true;
  }
  if (sent.is_object() && kept.is_object()) {
    if (sent.size() != kept.size()) return false;
    for (const auto& [key, value] : sent.items()) {
      auto other = kept.find(key);
      if (other == kept.end() || !sameStoredValue(value, *other)) return false;
    }
    return true;
  }
  return sent == kept;
}

// Whether a rebuilt sub-row holds the values of the new row: every field of
// the new row that the rebuilt row carries has the same stored value.
bool holdsNewRowValues(const LiteralValue& row, const std::vector<LiteralValue>& newRow) {
  for (const LiteralValue& cell : newRow) {
    const LiteralValue* fdID = cell.find("fdId");
    if (fdID == nullptr) continue;
    for (const LiteralValue& kept : row.items()) {
      const LiteralValue* keptID = kept.find("fdId");
      if (keptID == nullptr || keptID->text() != fdID->text()) continue;
      const LiteralValue* want = cell.find("value");
      const LiteralValue* have = kept.find("value");
      if (want == nullptr || have == nullptr || !sameStoredValue(want->ToJson(), have->ToJson())) return false;
    }
  }
  return true;
}

// Whether the sub-rows read after the write hold the new row. A row whose
// id was not among the rows written back is the new row when it is the only
// such row, whatever its values: a server may store a row otherwise than it
// was sent (texts trimmed, say). Only when several such rows are there
// (another client added rows too) do the values pick it.
bool newRowWasKept(const std::vector<LiteralValue>& after, const std::vector<LiteralValue>& written,
                   const std::vector<LiteralValue>& newRow) {
  std::set<std::string> writtenIDs;
  for (const LiteralValue& row : written) writtenIDs.insert(rebuiltSubRowID(row));
  std::vector<const LiteralValue*> added;
  for (const LiteralValue& row : after) {
    if (writtenIDs.count(rebuiltSubRowID(row)) == 0) added.push_back(&row);
  }
  if (added.size() == 1) return true;
  return std::any_of(added.begin(), added.end(),
                     [&newRow](const LiteralValue* row) { return holdsNewRowValues(*row, newRow); });
}

// The new row as the user gave it: "名称=值" per field, a single text value
// as it is, anything else as JSON.
std::string describeNewRow(const std::vector<LiteralValue>& newRow, const formparser::SchemaInfo& schema) {
  std::vector<std::string> parts;
  for (const LiteralValue& cell : newRow) {
    const LiteralValue* fdID = cell.find("fdId");
    const LiteralValue* value = cell.find("value");
    if (fdID == nullptr || value == nullptr) continue;
    const formparser::FieldDef* field = schema.ByID(fdID->text());
    std::string shown = value->Write();
    if (value->kind() == LiteralValue::Kind::Array && value->items().size() == 1) {
      const LiteralValue& only = value->items().front();
      shown = only.kind() == LiteralValue::Kind::String ? only.text() : only.Write();
    }
    parts.push_back((field != nullptr ? field->Name : fdID->text()) + "=" + shown);
  }
  return support::Join(parts, ", ");
}

// The lock that puts the sub-row inserts of one machine into one parent
// row's sub-table after one another: a file in the configuration directory
// named by a digest of the sub-form and the parent row.
std::string subRowLockName(const std::string& subFmID, const std::string& parentRow) {
  return ".form-subrow-" + support::HexEncode(support::Sha256(subFmID + std::string(1, '\0') + parentRow)) + ".lock";
}

// The new row is appended to the sub-table field of the parent row, which
// is rewritten whole with every existing sub-row kept. The read, the write
// and the check after it run under a lock shared by the runs on this
// machine; a client elsewhere that writes the sub-table between our read
// and our write is caught by the check when it leaves no new row, or new
// rows of which none holds our values. One that leaves a single new row in
// place of ours cannot be told from a server that stored ours otherwise.
Error formAddSubRow(const Context& ctx, cli::Command& cmd, apiclient::Client& client, const std::string& subFmID,
                    const std::string& parentRow, const formparser::SchemaInfo& schema,
                    std::vector<LiteralValue> newRow) {
  if (schema.ParentID.empty()) {
    return support::NewError(fmt::format("表单 {} 不是子表（缺少 parentId），不能使用 --parent-row", subFmID));
  }
  if (Error err = checkPathParam("parentId", schema.ParentID)) return err;
  auto parent = fetchFormSchema(ctx, schema.ParentID);
  if (!parent.ok()) return support::WrapPrefix(parent.error(), "获取主表结构失败");
  const formparser::FieldDef* tableField = parent->ByID(subFmID);
  if (tableField == nullptr) return support::NewError("主表中未找到子表字段 " + subFmID);

  if (!ctx.lockFile) return support::NewError("锁定子表失败: 没有可用的锁");
  auto lock = ctx.lockFile(subRowLockName(subFmID, parentRow));
  if (!lock.ok()) return support::WrapPrefix(lock.error(), "锁定子表失败");

  auto existing = fetchExistingSubRows(client, subFmID, parentRow, schema);
  if (!existing.ok()) return support::WrapPrefix(existing.error(), "查询现有子行失败");
  // Read once more just before the write: what another client wrote while
  // the pages were being read goes back too instead of being written over.
  auto latest = fetchExistingSubRows(client, subFmID, parentRow, schema);
  if (!latest.ok()) return support::WrapPrefix(latest.error(), "查询现有子行失败");
  if (subRowTexts(*latest) != subRowTexts(*existing)) existing = std::move(latest);

  const std::vector<LiteralValue>& written = *existing;
  std::vector<LiteralValue> subRows = written;
  subRows.push_back(LiteralValue::Array(newRow));
  LiteralValue field = formparser::FieldValueObject(*tableField, LiteralValue::Array(std::move(subRows)), true);

  auto body = apiclient::FormUpdateDataRaw(client, schema.ParentID, parentRow, LiteralValue::Array({std::move(field)}));
  if (!body.ok()) return support::WrapPrefix(body.error(), "插入子行失败");
  if (auto data = apiclient::UnwrapSurveyResponse(*body); !data.ok()) return data.error();

  // The whole sub-table was replaced: a write of another client in between
  // would have taken the new row away again.
  auto after = fetchExistingSubRows(client, subFmID, parentRow, schema);
  if (!after.ok()) return support::WrapPrefix(after.error(), "核对已插入的子行失败");
  if (!newRowWasKept(*after, written, newRow)) {
    return support::NewError(
        fmt::format("插入子行失败: 子表在写入期间被其他操作修改，新子行 ({}) 不在主表行 {} 中，请重新执行",
                    describeNewRow(newRow, schema), parentRow));
  }

  render::MutationResult result;
  result.OK = true;
  result.Action = "add";
  result.RowID = parentRow;
  result.Message = fmt::format("✓ 子行已插入 (parentRow: {})", parentRow);
  printFormMutation(ctx, cmd.Out(), result);
  return {};
}

// The elements of the array on standard input: objects, or null for an
// empty row; the whole text null is no rows.
Result<std::vector<LiteralValue>> readStdinRows(const Context& ctx) {
  std::string text;
  if (ctx.in != nullptr) {
    text.assign(std::istreambuf_iterator<char>(*ctx.in), std::istreambuf_iterator<char>());
    if (ctx.in->bad()) return support::NewError("读取 stdin 失败: 读取出错");
  }
  auto parsed = support::ParseJsonLiteral(text);
  if (!parsed.ok()) return support::WrapPrefix(parsed.error(), "解析 stdin JSON 数组失败");
  if (parsed->isNull()) return std::vector<LiteralValue>();
  if (parsed->kind() != LiteralValue::Kind::Array) {
    return support::NewError("解析 stdin JSON 数组失败: JSON 值不是数组");
  }
  for (size_t i = 0; i < parsed->items().size(); ++i) {
    const LiteralValue& item = parsed->items()[i];
    if (!item.isNull() && item.kind() != LiteralValue::Kind::Object) {
      return support::NewError(fmt::format("解析 stdin JSON 数组失败: 第 {} 个元素不是 JSON 对象", i + 1));
    }
  }
  return std::move(parsed->items());
}

// One row per element, each sent on its own; a row that fails is reported
// on standard error and the others go on.
Error formAddFromStdin(const Context& ctx, cli::Command& cmd, const std::string& fmID,
                       const formparser::SchemaInfo& schema) {
  auto elements = readStdinRows(ctx);
  if (!elements.ok()) return elements.error();
  auto client = getAPIClient(ctx);
  if (!client.ok()) return client.error();

  const int64_t total = static_cast<int64_t>(elements->size());
  int64_t ok = 0;
  for (int64_t i = 0; i < total; ++i) {
    const int64_t n = i + 1;
    const LiteralValue& element = (*elements)[static_cast<size_t>(i)];
    // An empty row would be sent as no data at all.
    if (element.isNull() || element.members().empty()) {
      printFormText(cmd.Err(), fmt::format("行 {} 跳过: 未提供任何数据字段\n", n));
      continue;
    }
    formparser::FieldValues values;
    for (const auto& [key, value] : element.members()) values[key] = value;
    auto row = schema.ResolveFieldValues(values);
    if (!row.ok()) {
      printFormText(cmd.Err(), fmt::format("行 {} 跳过: {}\n", n, row.error().Message()));
      continue;
    }
    Error sendErr;
    auto body = apiclient::FormAddData(**client, fmID, LiteralValue::Array(std::move(*row)));
    if (!body.ok()) {
      sendErr = body.error();
    } else if (auto data = apiclient::UnwrapSurveyResponse(*body); !data.ok()) {
      sendErr = data.error();
    }
    if (sendErr) {
      printFormText(cmd.Err(), fmt::format("行 {} 插入失败: {}\n", n, sendErr.Message()));
      continue;
    }
    ++ok;
  }

  const int64_t failed = total - ok;
  render::MutationResult result;
  result.OK = failed == 0;
  result.Action = "add";
  result.Count = ok;
  result.Total = total;
  result.Failed = failed;
  result.Message = fmt::format("✓ 批量插入完成: {}/{} 行成功", ok, total);
  printFormMutation(ctx, cmd.Out(), result);
  if (failed > 0) return support::NewError(fmt::format("部分行插入失败: {}/{} 行失败", failed, total));
  return {};
}

Error runFormAdd(const Context& ctx, cli::Command& cmd, const formAddOptions& o, const std::string& fmID) {
  if (Error err = checkPathParam("fmId", fmID)) return err;
  if (!o.parentRow.empty()) {
    if (Error err = checkPathParam("parent-row", o.parentRow)) return err;
  }
  if (o.stdinRows) {
    if (!o.values.data.empty() || !o.values.sets.empty()) return support::NewError("--stdin 与 --data/--set 互斥");
    if (!o.parentRow.empty()) return support::NewError("--stdin 与 --parent-row 不能同时使用");
  }
  auto schema = fetchWriteSchema(ctx, fmID);
  if (!schema.ok()) return schema.error();
  if (o.stdinRows) return formAddFromStdin(ctx, cmd, fmID, *schema);

  auto values = collectDataFlags(o.values);
  if (!values.ok()) return values.error();
  auto row = schema->ResolveFieldValues(*values);
  if (!row.ok()) return row.error();
  auto client = getAPIClient(ctx);
  if (!client.ok()) return client.error();
  if (!o.parentRow.empty()) return formAddSubRow(ctx, cmd, **client, fmID, o.parentRow, *schema, std::move(*row));

  auto body = apiclient::FormAddData(**client, fmID, LiteralValue::Array(std::move(*row)));
  if (!body.ok()) return support::WrapPrefix(body.error(), "插入数据失败");
  auto data = apiclient::UnwrapSurveyResponse(*body);
  if (!data.ok()) return data.error();

  render::MutationResult result;
  result.OK = true;
  result.Action = "add";
  result.Message = "✓ 数据已插入";
  if (const std::string* rowID = support::JsonStringMember(*data, "rowId"); rowID != nullptr && !rowID->empty()) {
    result.RowID = *rowID;
    result.Message = fmt::format("✓ 数据已插入 (rowId: {})", *rowID);
  }
  printFormMutation(ctx, cmd.Out(), result);
  return {};
}

std::string formAddLongHelp() {
  return support::Join(
      {
          "向表单插入一行数据。使用字段名（非 fdId），CLI 自动映射。",
          "",
          "子表操作:",
          "  用 schema 命令查看主表结构，找到 TABLE 类型字段的 subFmId，",
          "  然后用该 subFmId 配合 --parent-row 向子表插入数据:",
          "",
          "  tessvar form add <subFmId> --parent-row <主表rowId> --set \"列名=值\"",
          "",
          "  CLI 会自动通过主表 update 接口间接插入子行，同时保留已有子行。",
          "  注意: 此操作会分页读取已有子行并通过主表 update 全量回写以保留已有行。",
          "",
          "示例:",
          "  tessvar form add <fmId> --data '{\"姓名\": \"张三\", \"年龄\": 25}'",
          "  tessvar form add <fmId> --set \"姓名=张三\" --set \"年龄=25\"",
          "  echo '[{\"姓名\":\"a\"},{\"姓名\":\"b\"}]' | tessvar form add <fmId> --stdin",
      },
      "\n");
}

}  // namespace

std::unique_ptr<cli::Command> newFormAddCmd(ContextPtr ctx) {
  auto cmd = std::make_unique<cli::Command>("add <fmId>", "插入数据");
  cmd->longHelp = formAddLongHelp();
  cmd->args = cli::ExactArgs(1);
  auto o = std::make_shared<formAddOptions>();
  cli::FlagSet& f = cmd->Flags();
  addFormDataFlags(f, &o->values);
  f.Bool(&o->stdinRows, "stdin", "", false, "从 stdin 读取 JSON 数组批量插入");
  f.String(&o->parentRow, "parent-row", "", "", "子表插入时指定主表行的 rowId (分页读取已有子行并全量回写)");
  cmd->run = [ctx, o](cli::Command& c, const std::vector<std::string>& args) -> Error {
    return runFormAdd(*ctx, c, *o, args[0]);
  };
  return cmd;
}

}  // namespace tessvar::commands::form
