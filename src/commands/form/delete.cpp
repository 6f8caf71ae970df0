// `form delete <fmId> [rowId...]`: one row, several rows, or with
// --all --yes every row of the form.
#include <fmt/format.h>

#include "apiclient/form_endpoints.h"
#include "commands/form/internal.h"
#include "support/unicode.h"

namespace tessvar::commands::form {

using support::Error;

namespace {

// The yes flag is read only when all is set, so giving it beside row ids changes nothing.
struct formDeleteOptions {
  bool all = false;
  bool yes = false;
};

// The answer's numeric "deleted", cut to an integer.
std::optional<int64_t> deletedCount(const support::Json& data) {
  // An answer without the member, or with one that is not a number, gives nullopt rather than 0,
  // so a caller can tell "not reported" from "none deleted" and pick its own fallback.
  const support::Json* deleted = support::JsonMember(data, "deleted");
  if (deleted == nullptr || !deleted->is_number()) return std::nullopt;
  return support::JsonTruncInt64(*deleted);
}

// Picks one of three requests from the flags and the number of ids. The branches only fill in the
// result; the single print at the end is reached after a success, since each failure returns
// before it.
Error runFormDelete(const Context& ctx, cli::Command& cmd, const formDeleteOptions& o, const std::string& fmID,
                    const std::vector<std::string>& rowIDs) {
  // The form id and the whole list of row ids are checked before a client is obtained, so one bad
  // id at the end of the list stops the command before a row is deleted.
  if (Error err = checkPathParam("fmId", fmID)) return err;
  for (const std::string& id : rowIDs) {
    if (Error err = checkPathParam("rowId", id)) return err;
  }
  auto client = getAPIClient(ctx);
  if (!client.ok()) return client.error();

  render::MutationResult result;
  result.OK = true;
  result.Action = "delete";
  // Both refusals come before the request: without yes nothing is sent, and row ids beside all are
  // turned down rather than ignored, since the request would go far beyond the rows named.
  if (o.all) {
    if (!o.yes) return support::NewError("删除全部数据需要 --yes 确认");
    if (!rowIDs.empty()) return support::NewError("--all 与 rowId 参数互斥");
    auto body = apiclient::FormDeleteAll(**client, fmID);
    if (!body.ok()) return support::WrapPrefix(body.error(), "删除全部数据失败");
    auto data = apiclient::UnwrapSurveyResponse(*body);
    if (!data.ok()) return data.error();
    result.Message = "✓ 已删除全部数据";
    // Without a reported number the general message stands and Count is not set here.
    if (auto n = deletedCount(*data)) {
      result.Count = *n;
      result.Message = fmt::format("✓ 已删除 {} 行", *n);
    }
  } else if (rowIDs.empty()) {
    return support::NewError("请指定 rowId 或使用 --all --yes 删除全部");
  } else if (rowIDs.size() == 1) {
    auto body = apiclient::FormDeleteData(**client, fmID, rowIDs[0]);
    if (!body.ok()) return support::WrapPrefix(body.error(), "删除数据失败");
    // The answer is unwrapped only to find an error; the count for a single id is 1 by definition
    // of the request.
    if (auto data = apiclient::UnwrapSurveyResponse(*body); !data.ok()) return data.error();
    result.RowID = rowIDs[0];
    result.Count = 1;
    result.Message = fmt::format("✓ 已删除 1 行 (rowId: {})", rowIDs[0]);
  } else {
    auto body = apiclient::FormDeleteDataBatch(**client, fmID, rowIDs);
    if (!body.ok()) return support::WrapPrefix(body.error(), "批量删除数据失败");
    auto data = apiclient::UnwrapSurveyResponse(*body);
    if (!data.ok()) return data.error();
    // What the server says it removed, when it says so; else what was asked.
    result.Count = deletedCount(*data).value_or(static_cast<int64_t>(rowIDs.size()));
    result.Message = fmt::format("✓ 已删除 {} 行", result.Count);
  }
  printFormMutation(ctx, cmd.Out(), result);
  return {};
}

}  // namespace

std::unique_ptr<cli::Command> newFormDeleteCmd(ContextPtr ctx) {
  auto cmd = std::make_unique<cli::Command>("delete <fmId> [rowId...]", "删除数据");
  cmd->longHelp = support::Join(
      {
          "删除表单中的数据行。",
          "",
          "示例:",
          "  tessvar form delete <fmId> <rowId>",
          "  tessvar form delete <fmId> <rowId1> <rowId2>",
          "  tessvar form delete <fmId> --all --yes",
      },
      "\n");
  // At least one argument is required, which makes args[0] and the range from args.begin() + 1
  // valid in the run callback below.
  cmd->args = cli::MinimumNArgs(1);
  // Shared ownership keeps the options alive in the callback after this function returns, while
  // the flags hold plain pointers into them.
  auto o = std::make_shared<formDeleteOptions>();
  cli::FlagSet& f = cmd->Flags();
  f.Bool(&o->all, "all", "", false, "删除全部数据");
  f.Bool(&o->yes, "yes", "", false, "确认删除（与 --all 配合）");
  cmd->run = [ctx, o](cli::Command& c, const std::vector<std::string>& args) -> Error {
    return runFormDelete(*ctx, c, *o, args[0], std::vector<std::string>(args.begin() + 1, args.end()));
  };
  return cmd;
}

}  // namespace tessvar::commands::form
