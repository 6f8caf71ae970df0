/*
 * Builds the run's configuration and API client on demand and keeps the last pair for later calls.
 * NewContext ties a command's context to that session through functions, so nothing is loaded
 * until a handler calls one.
 */
#include "commands/common/context.h"

#include <iostream>

namespace tessvar::commands {

support::Result<RunSession::Built> RunSession::Get(const GlobalOptions& g, std::ostream& fallbackTrace) {
  // Held over the whole load and build, so threads that ask at the same time for one profile wait
  // and then share the first one's result.
  std::lock_guard lock(mu_);
  // Built for the profile asked for: one named otherwise (a caller that
  // switches profiles) gets its own.
  if (built_ && builtProfile_ == g.profile) return *built_;
  auto loaded = config::Load();
  if (!loaded.ok()) return loaded.error();
  auto cfg = std::make_shared<config::Config>(std::move(*loaded));
  auto client = apiclient::Client::New(cfg, g.profile);
  if (!client.ok()) return client.error();
  (*client)->ShareNotFoundHint(g.notFoundHint);
  (*client)->SetRequestMetadata(meta_);
  if (g.verbose) (*client)->SetVerboseWriter(&Trace(fallbackTrace));
  // Stored only after every step has succeeded, so a failure leaves the earlier pair in place.
  // There is one slot: asking for profiles A, B and A again builds three times.
  built_ = Built{std::move(cfg), std::move(*client)};
  builtProfile_ = g.profile;
  return *built_;
}

const requestmeta::Metadata& Context::requestMetadata() const { return globals->session->RequestMetadata(); }

Context NewContext(const GlobalOptions* globals) {
  Context ctx;
  ctx.globals = globals;
  ctx.loadConfig = [] { return config::Load(); };
  // Keeps the pointer and reads the session at each call, so `globals` must outlive the context,
  // and a session replaced later is the one used.
  ctx.client = [globals]() -> support::Result<std::shared_ptr<apiclient::Client>> {
    auto built = globals->session->Get(*globals, std::cerr);
    if (!built.ok()) return built.error();
    return built->client;
  };
  ctx.lockFile = [](std::string_view name) { return config::LockInConfigDir(name); };
  ctx.in = &std::cin;
  return ctx;
}

support::Result<std::shared_ptr<apiclient::Client>> getAPIClient(const Context& ctx) { return ctx.client(); }

}  // namespace tessvar::commands
