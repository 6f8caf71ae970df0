// What the subcommands of the `form` group share.
#pragma once

#include <cstddef>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/command.h"
#include "commands/common/context.h"
#include "formparser/schema.h"
#include "render/tabular.h"
#include "support/error.h"
#include "support/json.h"

namespace tessvar::commands::form {

using ContextPtr = std::shared_ptr<const Context>;

// An id argument of a form command (`name` is "fmId", "rowId" or
// "parent-row"): "%s 不能为空" when empty, "%s 包含非法字符: %s" when it holds
// "/", "?", "&" or "#".
support::Error validatePathParam(std::string_view name, std::string_view value);
// validatePathParam, then the refusal of ids that cannot be one path
// segment ("." and ".."), before anything is sent.
support::Error checkPathParam(std::string_view name, std::string_view value);

// The schema of a form: its definition, with the built-in system columns of
// its all-columns answer merged in when that answer can be had.
support::Result<formparser::SchemaInfo> fetchFormSchema(const Context& ctx, std::string_view fmID);

// Text the command prints on a writer: escaped when the writer is a
// terminal, as it is otherwise.
void printFormText(std::ostream& out, std::string_view text);
// A table in the run's format (render::RenderTabularTo: escaped and measured
// for a terminal, the machine formats the same bytes everywhere).
void printFormTable(std::ostream& out, const render::TabularData& table, const Context& ctx);
// A body as it came, byte for byte, with a line break.
void printFormBody(std::ostream& out, std::string_view body);

// The data object of an answer that is to become text. With --raw the body
// is printed as it came and there is none; an envelope whose data is no
// object prints the body too, and there is none either. Envelope errors
// come back unchanged.
support::Result<std::optional<support::Json>> formObjectData(const Context& ctx, std::ostream& out,
                                                             std::string_view body);

// The canonical --format of the run.
std::string formFormat(const Context& ctx);

// The row values of `form add` and `form update`: --data and --set.
struct formDataFlags {
  std::string data;
  std::vector<std::string> sets;
};
// Registers --data and --set on `f`, bound to `o`.
void addFormDataFlags(cli::FlagSet& f, formDataFlags* o);
// The values of --data with those of --set over them: "请指定 --data 或
// --set" when neither is given, "未提供任何数据字段" when they hold nothing.
support::Result<formparser::FieldValues> collectDataFlags(const formDataFlags& o);

// The schema of the form a write goes to ("获取表单结构失败: %w").
support::Result<formparser::SchemaInfo> fetchWriteSchema(const Context& ctx, std::string_view fmID);

// Prints the outcome of a write in the run's format.
void printFormMutation(const Context& ctx, std::ostream& out, const render::MutationResult& result);

std::unique_ptr<cli::Command> newFormListCmd(ContextPtr ctx);
std::unique_ptr<cli::Command> newFormSchemaCmd(ContextPtr ctx);
std::unique_ptr<cli::Command> newFormQueryCmd(ContextPtr ctx);
std::unique_ptr<cli::Command> newFormAddCmd(ContextPtr ctx);
std::unique_ptr<cli::Command> newFormUpdateCmd(ContextPtr ctx);
std::unique_ptr<cli::Command> newFormDeleteCmd(ContextPtr ctx);

// The long help of `form query`, with the operator lines of the filter
// grammar.
std::string formQueryLongHelp();

// The warning that a sort only orders the fetched page, written to `w` when
// a sort column is given and the answer's "count" says more rows matched
// than were fetched.
void warnPageLocalSort(std::ostream& w, std::string_view asc, std::string_view desc, size_t rowsFetched,
                       const support::Json& data);

// Appends the lines of a level of the form folder tree, and of everything
// below it, to `text`: folders always, forms only when their name contains
// the keyword (in lower case).
void printFormTree(std::string& text, const support::Json& nodes, const std::string& prefix, std::string_view keyword);

}  // namespace tessvar::commands::form
