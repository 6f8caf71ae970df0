// `form update <fmId> <rowId>`: the given fields of one row, and only those.
#include <fmt/format.h>

#include "apiclient/form_endpoints.h"
#include "commands/form/internal.h"
#include "support/unicode.h"

namespace tessvar::commands::form {

using support::Error;

namespace {

// Turns field names into the form's row values and sends them as one update. Each step returns its
// error at once, so nothing is written unless the ids, the schema, the flags and the field names
// have all been accepted.
Error runFormUpdate(const Context& ctx, cli::Command& cmd, const formDataFlags& o, const std::string& fmID,
                    const std::string& rowID) {
  if (Error err = checkPathParam("fmId", fmID)) return err;
  if (Error err = checkPathParam("rowId", rowID)) return err;
  auto schema = fetchWriteSchema(ctx, fmID);
  if (!schema.ok()) return schema.error();
  auto values = collectDataFlags(o);
  if (!values.ok()) return values.error();
  // Needs the schema fetched above, because the user gives field names and the request needs the
  // form's own fields.
  auto row = schema->ResolveFieldValues(*values);
  if (!row.ok()) return row.error();
  auto client = getAPIClient(ctx);
  if (!client.ok()) return client.error();

  auto body = apiclient::FormUpdateData(**client, fmID, rowID, support::LiteralValue::Array(std::move(*row)));
  if (!body.ok()) return support::WrapPrefix(body.error(), "更新数据失败");
  // A request that went through can still carry an error in its envelope, so the answer is
  // unwrapped for that check alone and its data is dropped. Success must not be reported before
  // this point.
  if (auto data = apiclient::UnwrapSurveyResponse(*body); !data.ok()) return data.error();

  render::MutationResult result;
  result.OK = true;
  result.Action = "update";
  // The id is the one given on the command line, not one read from the answer.
  result.RowID = rowID;
  result.Message = fmt::format("✓ 数据已更新 (rowId: {})", rowID);
  printFormMutation(ctx, cmd.Out(), result);
  return {};
}

}  // namespace

std::unique_ptr<cli::Command> newFormUpdateCmd(ContextPtr ctx) {
  auto cmd = std::make_unique<cli::Command>("update <fmId> <rowId>", "更新数据");
  cmd->longHelp = support::Join(
      {
          "更新表单中指定行的数据。使用字段名，CLI 自动映射。",
          "更新载荷必须包含表单配置的全部业务主键字段（内置 c_uid 除外）；CLI 不读取当前行或补齐主键。",
          "",
          "示例:",
          "  tessvar form update <fmId> <rowId> --data '{\"名称\": \"电商Agent\", \"年龄\": 30}'",
          "  tessvar form update <fmId> <rowId> --set \"名称=电商Agent\" --set \"年龄=30\"",
      },
      "\n");
  cmd->args = cli::ExactArgs(2);
  // The closure shares ownership because addFormDataFlags binds the flags to a raw pointer into
  // this object.
  auto o = std::make_shared<formDataFlags>();
  addFormDataFlags(cmd->Flags(), o.get());
  cmd->run = [ctx, o](cli::Command& c, const std::vector<std::string>& args) -> Error {
    return runFormUpdate(*ctx, c, *o, args[0], args[1]);
  };
  return cmd;
}

}  // namespace tessvar::commands::form
