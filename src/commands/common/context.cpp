#include "commands/common/context.h"

#include <iostream>

namespace tessvar::commands {

Context NewContext(const GlobalOptions* globals) {
  Context ctx;
  ctx.globals = globals;
  ctx.loadConfig = [] { return config::Load(); };
  ctx.client = [globals]() -> support::Result<std::shared_ptr<apiclient::Client>> {
    auto cfg = config::Load();
    if (!cfg.ok()) return cfg.error();
    auto client = apiclient::Client::New(std::make_shared<config::Config>(std::move(*cfg)), globals->profile);
    if (!client.ok()) return client;
    (*client)->ShareNotFoundHint(globals->notFoundHint);
    if (globals->verbose) (*client)->SetVerboseWriter(&std::cerr);
    return client;
  };
  ctx.lockFile = [](std::string_view name) { return config::LockInConfigDir(name); };
  ctx.in = &std::cin;
  return ctx;
}

support::Result<std::shared_ptr<apiclient::Client>> getAPIClient(const Context& ctx) { return ctx.client(); }

}  // namespace tessvar::commands
