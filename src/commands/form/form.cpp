/*
 * Checks id arguments, loads form schemas, merges row values from flags, prints results and
 * assembles the command group for the form subcommands. Ids go through checkPathParam before a
 * request is built from them. Answers are unwrapped from their envelope before use, except under
 * --raw, where the body is printed untouched. The subcommands hold one shared, read-only Context,
 * from which the helpers take the API client, the raw flag and the output format.
 */
#include "commands/form/form.h"

#include <ostream>

#include <fmt/format.h>

#include "apiclient/form_endpoints.h"
#include "commands/form/internal.h"
#include "render/format.h"
#include "support/encoding.h"
#include "support/terminal.h"

namespace tessvar::commands::form {

using support::Error;
using support::Result;

// The empty Error returned at the end tests false, so callers can write `if (Error err = ...)
// return err;` and go on when the id is fine.
Error validatePathParam(std::string_view name, std::string_view value) {
  if (value.empty()) return support::NewError(fmt::format("{} 不能为空", name));
  if (value.find_first_of("/?&#") != std::string_view::npos) {
    return support::NewError(fmt::format("{} 包含非法字符: {}", name, value));
  }
  return {};
}

Error checkPathParam(std::string_view name, std::string_view value) {
  if (Error err = validatePathParam(name, value)) return err;
  // The segment itself is not used here; the call is made for its error.
  auto segment = support::PathSegmentID(value);
  if (!segment.ok()) return segment.error();
  return {};
}

Result<formparser::SchemaInfo> fetchFormSchema(const Context& ctx, std::string_view fmID) {
  auto client = getAPIClient(ctx);
  if (!client.ok()) return client.error();
  auto body = apiclient::FormGet(**client, fmID);
  if (!body.ok()) return support::Wrap(body.error(), "获取表单详情失败: " + body.error().Message());
  auto data = apiclient::UnwrapSurveyResponse(*body);
  if (!data.ok()) return data.error();
  // The parser below expects the form's definition as an object, so an answer that unwraps to a
  // list or null stops here with a plain message.
  if (!data->is_object()) return support::NewError("表单详情格式异常");
  formparser::SchemaInfo schema = formparser::ParseSchemaFromFormGet(*data);

  // The built-in system columns are a best-effort extra: a form whose
  // columns cannot be read still has its defined fields.
  auto columnsBody = apiclient::FormSchema(**client, fmID);
  // From here on a failure returns the schema parsed so far instead of an error, so a caller
  // cannot tell from the result that the system columns are absent.
  if (!columnsBody.ok()) return schema;
  auto columns = apiclient::UnwrapSurveyResponse(*columnsBody);
  if (!columns.ok()) return schema;
  schema.MergeBuiltIns(formparser::ParseSchemaFromColumns(*columns));
  return schema;
}

void printFormText(std::ostream& out, std::string_view text) { out << support::ForTerminal(out, text); }

void printFormTable(std::ostream& out, const render::TabularData& table, const Context& ctx) {
  render::RenderTabularTo(out, table, formFormat(ctx));
}

void printFormBody(std::ostream& out, std::string_view body) { out << body << "\n"; }

// Has three outcomes: an error, a data object to render, or an empty optional. The empty optional
// means the output is already written, so the caller must return success without printing more.
Result<std::optional<support::Json>> formObjectData(const Context& ctx, std::ostream& out, std::string_view body) {
  // This test comes before the unwrapping, so with --raw an envelope that carries an error is
  // printed as well and is not turned into a command error.
  if (ctx.flags().raw) {
    printFormBody(out, body);
    return std::optional<support::Json>();
  }
  auto data = apiclient::UnwrapSurveyResponse(body);
  if (!data.ok()) return data.error();
  if (!data->is_object()) {
    printFormBody(out, body);
    return std::optional<support::Json>();
  }
  return std::optional<support::Json>(std::move(*data));
}

std::string formFormat(const Context& ctx) { return ctx.flags().format.name(); }

void addFormDataFlags(cli::FlagSet& f, formDataFlags* o) {
  f.String(&o->data, "data", "", "", "数据 JSON，如 '{\"字段名\": \"值\"}'");
  f.StringArray(&o->sets, "set", "", {}, "字段赋值，如 \"字段名=值\"");
}

Result<formparser::FieldValues> collectDataFlags(const formDataFlags& o) {
  if (o.data.empty() && o.sets.empty()) return support::NewError("请指定 --data 或 --set");
  formparser::FieldValues values;
  if (!o.data.empty()) {
    auto data = formparser::ParseDataJSON(o.data);
    if (!data.ok()) return data.error();
    values = std::move(*data);
  }
  if (!o.sets.empty()) {
    auto sets = formparser::ParseSetFlags(o.sets);
    if (!sets.ok()) return sets.error();
    // Assignment overwrites, so --set wins per key: --data '{"a": 1}' with --set a=2 yields a=2,
    // while keys given only in --data stay.
    for (auto& [key, value] : *sets) values[key] = std::move(value);
  }
  // Catches input that passes the first check but names no field, such as --data '{}'.
  if (values.empty()) return support::NewError("未提供任何数据字段");
  return values;
}

Result<formparser::SchemaInfo> fetchWriteSchema(const Context& ctx, std::string_view fmID) {
  auto schema = fetchFormSchema(ctx, fmID);
  if (!schema.ok()) return support::WrapPrefix(schema.error(), "获取表单结构失败");
  return schema;
}

void printFormMutation(const Context& ctx, std::ostream& out, const render::MutationResult& result) {
  const std::string format = formFormat(ctx);
  const std::string text = render::RenderMutation(result, format);
  // The json line is for programs: the same bytes on a terminal.
  if (format == render::kFormatJSON) {
    out << text;
  } else {
    printFormText(out, text);
  }
}

std::unique_ptr<cli::Command> NewFormCmd(Context ctx) {
  // Each subcommand receives a copy of this shared pointer and keeps it in its run closure, so the
  // Context lives as long as any command that needs it.
  auto shared = std::make_shared<const Context>(std::move(ctx));
  auto cmd = cli::NewGroupCommand("form", "表单填报操作", "");
  cmd->AddCommand(newFormListCmd(shared));
  cmd->AddCommand(newFormSchemaCmd(shared));
  cmd->AddCommand(newFormQueryCmd(shared));
  cmd->AddCommand(newFormAddCmd(shared));
  cmd->AddCommand(newFormUpdateCmd(shared));
  cmd->AddCommand(newFormDeleteCmd(shared));
  return cmd;
}

}  // namespace tessvar::commands::form
