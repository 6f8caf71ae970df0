// `form schema <fmId>`: a form's fields.
#include "apiclient/form_endpoints.h"
#include "commands/form/internal.h"
#include "render/form.h"

namespace tessvar::commands::form {

using support::Error;

std::unique_ptr<cli::Command> newFormSchemaCmd(ContextPtr ctx) {
  auto cmd = std::make_unique<cli::Command>("schema <fmId>", "查看表单字段结构");
  cmd->args = cli::ExactArgs(1);
  cmd->run = [ctx](cli::Command& c, const std::vector<std::string>& args) -> Error {
    const std::string& fmID = args[0];
    if (Error err = checkPathParam("fmId", fmID)) return err;
    // The raw path prints the answer of the form definition alone, with its envelope. The built-in
    // system columns come from a second request, so they appear only in the table below.
    if (ctx->flags().raw) {
      auto client = getAPIClient(*ctx);
      if (!client.ok()) return client.error();
      auto body = apiclient::FormGet(**client, fmID);
      if (!body.ok()) return body.error();
      printFormBody(c.Out(), *body);
      return {};
    }
    // Here the system columns are merged in when they can be read, so the table may list more
    // fields than the definition printed by --raw.
    auto schema = fetchFormSchema(*ctx, fmID);
    if (!schema.ok()) return schema.error();
    printFormTable(c.Out(), render::BuildFormSchemaTabular(*schema), *ctx);
    return {};
  };
  return cmd;
}

}  // namespace tessvar::commands::form
